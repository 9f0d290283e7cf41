// The entitlements every executable is signed with: exactly the three
// exceptions to the hardened runtime that the application runtime needs,
// each granted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Character data between children is appended to text, including white space, so callers check it
// with blank.
struct Element {
    std::string name;
    std::string text;  // character data directly inside, as written
    std::vector<Element> children;
};

// Just enough XML for a property list: a declaration, a document type
// without an internal subset, comments, elements with attributes, and text
// without entity or character references. Anything else is refused rather
// than guessed at.
class Reader {
public:
    explicit Reader(std::string_view text) : rest_(text) {}

    // The root element, or an empty name and error() set.
    Element document()
    {
        skip_misc();
        Element root = element();
        skip_misc();
        if (!rest_.empty())
            fail("text after the root element");
        return error_.empty() ? root : Element{};
    }

    const std::string &error() const { return error_; }

private:
    std::string_view rest_;
    std::string error_;

    // Only the first error is kept. Emptying rest_ makes every later take and find see nothing, so
    // the recursion winds down without checks of its own.
    void fail(const std::string &why)
    {
        if (error_.empty())
            error_ = why;
        rest_ = {};
    }

    // substr on a shorter rest_ returns what is left, so a prefix longer than the input simply
    // does not match.
    bool take(std::string_view prefix)
    {
        if (rest_.substr(0, prefix.size()) != prefix)
            return false;
        rest_.remove_prefix(prefix.size());
        return true;
    }

    void skip_past(std::string_view end)
    {
        size_t at = rest_.find(end);
        if (at == std::string_view::npos)
            return fail("unclosed markup, missing " + std::string(end));
        rest_.remove_prefix(at + end.size());
    }

    void skip_space()
    {
        while (!rest_.empty() && std::isspace(static_cast<unsigned char>(rest_[0])))
            rest_.remove_prefix(1);
    }

    // Space, comments, the declaration and the document type around the root.
    void skip_misc()
    {
        for (;;) {
            skip_space();
            if (take("<?"))
                skip_past("?>");
            else if (take("<!--"))
                skip_past("-->");
            else if (take("<!DOCTYPE")) {
                // A '[' before the first '>' is taken as an internal subset. With no '>' at all,
                // the whole rest is searched and skip_past then fails.
                size_t end = rest_.find('>');
                if (rest_.substr(0, end).find('[') != std::string_view::npos)
                    return fail("document type with an internal subset");
                skip_past(">");
            } else
                return;
        }
    }

    std::string name()
    {
        size_t length = 0;
        // Names take letters, digits and "_.:-". An empty name fails but still returns an empty
        // string.
        while (length < rest_.size() &&
               (std::isalnum(static_cast<unsigned char>(rest_[length])) || std::string_view("_.:-").find(rest_[length]) != std::string_view::npos))
            ++length;
        if (length == 0)
            fail("element name expected");
        std::string result(rest_.substr(0, length));
        rest_.remove_prefix(length);
        return result;
    }

    Element element()
    {
        Element result;
        if (!take("<")) {
            fail("element expected");
            return result;
        }
        result.name = name();

        // Attributes are passed over: a property list's say nothing here.
        char quote = 0;
        // A '>' or "/>" inside a quoted attribute value does not end the tag.
        while (!rest_.empty() && (quote || (rest_[0] != '>' && rest_.substr(0, 2) != "/>"))) {
            if (quote == 0 && (rest_[0] == '"' || rest_[0] == '\''))
                quote = rest_[0];
            else if (rest_[0] == quote)
                quote = 0;
            rest_.remove_prefix(1);
        }
        // A tag like <true/> gives an element with empty text and no children, the same as
        // <true></true>.
        if (take("/>"))
            return result;
        if (!take(">")) {
            fail("unclosed start tag <" + result.name);
            return result;
        }

        // Each pass takes the text up to the next '<', then an end tag, a comment or a child
        // element.
        while (error_.empty()) {
            size_t markup = rest_.find('<');
            if (markup == std::string_view::npos) {
                fail("unclosed element <" + result.name + ">");
                break;
            }
            std::string_view text = rest_.substr(0, markup);
            // Any '&' is refused, since entity and character references are not expanded, e.g.
            // "&#101;".
            if (text.find('&') != std::string_view::npos) {
                fail("references in text");
                break;
            }
            result.text.append(text);
            rest_.remove_prefix(markup);

            // The end tag must name this element; space before its '>' is allowed, as in "</dict
            // >".
            if (take("</")) {
                if (name() != result.name)
                    fail("<" + result.name + "> closed by another element");
                skip_space();
                if (!take(">"))
                    fail("unclosed end tag </" + result.name);
                break;
            }
            // Text on both sides of a comment is joined into one text. Any other "<!" or "<?"
            // inside an element, such as CDATA, is refused.
            if (take("<!--"))
                skip_past("-->");
            else if (rest_.substr(0, 2) == "<!" || rest_.substr(0, 2) == "<?")
                fail("markup inside <" + result.name + ">");
            else
                result.children.push_back(element());
        }
        return result;
    }
};

bool blank(const std::string &text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The entries of a property list whose top dictionary holds booleans, as
// "name = true" or "name = false" in the order written. Anything else ends
// the list with a line saying what was found, so a mismatch shows why.
std::vector<std::string> entitlements(std::string_view property_list)
{
    Reader reader(property_list);
    Element plist = reader.document();
    if (!reader.error().empty())
        return {"unreadable: " + reader.error()};
    // The plist must hold exactly one dict and only white space besides, so "<dict/><dict/>"
    // fails.
    if (plist.name != "plist" || !blank(plist.text) || plist.children.size() != 1 ||
        plist.children[0].name != "dict")
        return {"not a property list holding one dictionary"};

    const Element &dict = plist.children[0];
    if (!blank(dict.text))
        return {"text in the dictionary"};
    std::vector<std::string> entries;
    for (size_t i = 0; i < dict.children.size(); i += 2) {
        const Element &key = dict.children[i];
        // Children are read in pairs. A key that is the last child has no value. Key text is taken
        // as written, so a leading space makes it differ from the granted name.
        if (key.name != "key" || !key.children.empty() || i + 1 == dict.children.size()) {
            entries.push_back("<" + key.name + "> where a key and its value belong");
            break;
        }
        const Element &value = dict.children[i + 1];
        // Only an empty true or false counts. <true>no</true>, <true> </true> and <string> are
        // reported.
        if ((value.name != "true" && value.name != "false") || !value.text.empty() || !value.children.empty()) {
            entries.push_back(key.text + " = <" + value.name + "> with content");
            break;
        }
        // A false entry is still listed, so a denied entitlement differs from granted rather than
        // vanishing.
        entries.push_back(key.text + " = " + value.name);
    }
    return entries;
}

// Sorting copies ignores order but not count: jit listed twice gives four entries against three.
bool same_entries(std::vector<std::string> a, std::vector<std::string> b)
{
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

// The three lines in the "name = value" form that entitlements produces.
const std::vector<std::string> granted = {
    "com.apple.security.cs.allow-jit = true",
    "com.apple.security.cs.allow-unsigned-executable-memory = true",
    "com.apple.security.cs.allow-dyld-environment-variables = true",
};

// A file that cannot be opened reads as an empty string, which the test asserts against.
std::string read_file(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Entitlements, GrantExactlyTheThreeTheRuntimeNeeds)
{
    std::string text = read_file(QUIREON_ENTITLEMENTS_FILE);
    ASSERT_FALSE(text.empty()) << QUIREON_ENTITLEMENTS_FILE;

    // On failure the found entries are printed, and their last line says what went wrong.
    std::vector<std::string> found = entitlements(text);
    EXPECT_TRUE(same_entries(found, granted)) << testing::PrintToString(found);
}

// The reading above would notice each way the file could go wrong.
std::string property_list(const std::string &dict)
{
    // Builds a whole document, with declaration, document type, plist and dict, around the given
    // pairs.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" + dict + "</dict>\n</plist>\n";
}

const std::string jit = "<key>com.apple.security.cs.allow-jit</key><true/>\n";
const std::string memory = "<key>com.apple.security.cs.allow-unsigned-executable-memory</key><true/>\n";
// The newline and tab between key and value check that white space between children is allowed.
const std::string dyld = "<key>com.apple.security.cs.allow-dyld-environment-variables</key>\n\t<true/>\n";

TEST(EntitlementsReading, AcceptsTheThreeInAnyOrderAndLayout)
{
    EXPECT_TRUE(same_entries(entitlements(property_list(dyld + jit + memory)), granted));
    // A comment inside the dict and the <true></true> form must read the same as <true/>.
    EXPECT_TRUE(same_entries(entitlements(property_list("<!-- comment -->" + memory + dyld +
                                                        "<key>com.apple.security.cs.allow-jit</key><true></true>")),
                             granted));
}

TEST(EntitlementsReading, RejectsAMissingADuplicatedAnExtraOrADeniedEntitlement)
{
    EXPECT_FALSE(same_entries(entitlements(property_list(jit + memory)), granted));
    EXPECT_FALSE(same_entries(entitlements(property_list(jit + memory + dyld + jit)), granted));
    EXPECT_FALSE(same_entries(
        entitlements(property_list(jit + memory + dyld +
                                   "<key>com.apple.security.cs.disable-library-validation</key><true/>")),
        granted));
    EXPECT_FALSE(same_entries(
        entitlements(property_list(jit + memory +
                                   "<key>com.apple.security.cs.allow-dyld-environment-variables</key><false/>")),
        granted));
}

TEST(EntitlementsReading, RejectsWhatIsNotAPlainDictionaryOfBooleans)
{
    // The cases are, in order: a key without a value, a string value, a true holding text, a
    // character reference, a stray end tag, a missing end tag, a key with a leading space, an
    // array, a second dict, and crossed end tags.
    const std::vector<std::string> broken = {
        property_list(jit + memory + "<key>com.apple.security.cs.allow-dyld-environment-variables</key>"),
        property_list(jit + memory + "<key>com.apple.security.cs.allow-dyld-environment-variables</key><string>true</string>"),
        property_list(jit + memory + "<key>com.apple.security.cs.allow-dyld-environment-variables</key><true>no</true>"),
        property_list(jit + memory + "<key>com.apple.security.cs.allow-dyld-&#101;nvironment-variables</key><true/>"),
        property_list(jit + memory + dyld + "</dict>"),
        "<plist version=\"1.0\"><dict>" + jit + memory + dyld + "</dict>",
        "<plist version=\"1.0\"><dict>" + jit + memory + "<key> com.apple.security.cs.allow-dyld-environment-variables</key><true/></dict></plist>",
        "<plist version=\"1.0\"><array>" + jit + memory + dyld + "</array></plist>",
        "<plist version=\"1.0\"><dict>" + jit + memory + dyld + "</dict><dict/></plist>",
        "<plist><dict>" + jit + memory + dyld + "</plist></dict>",
    };
    // The failing text is printed, so a case that is wrongly accepted can be told apart from the
    // others.
    for (const auto &text : broken)
        EXPECT_FALSE(same_entries(entitlements(text), granted)) << text;
}

} // namespace
