// What every entry point links and imports: the C library and, for the
// command launchers, the launcher library found beside the bundle's MacOS
// directory; nothing of the heap or the C++ runtime; hardened as a careful
// distribution builds.
#include "bundle.h"
#include "cases.h"
#include "elf.h"
#include "launch_entries.h"
#include "trampolines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

// What the shipped bundle links and how it is hardened is the release
// build's to show.
#ifdef QUIREON_SANITIZED
constexpr bool sanitized = true;
#else
// Fixed at compile time; four of the five tests below skip in the sanitized build, and only the
// library search path test runs in both.
constexpr bool sanitized = false;
#endif
constexpr char not_as_shipped[] = "the sanitizer build links the sanitizers' runtimes and is not fortified";

// links_launcher_library is true for command executables and false for trampolines; it picks the
// expected needed list and runpath, and whether run may be imported.
struct Binary {
    std::string name;
    std::string path;
    bool links_launcher_library;
};

void PrintTo(const Binary &binary, std::ostream *out)
{
    *out << binary.name;
}

// Command executables in table order, then each trampoline of the built bundle.
std::vector<Binary> entry_points()
{
    std::vector<Binary> binaries;
    for (const auto &entry : launch_entries())
        binaries.push_back({entry.command_name, built_command(entry.command_name), true});
    for (const auto &trampoline : trampolines())
        binaries.push_back({trampoline.name, trampoline_path(built_bundle(), trampoline), false});
    return binaries;
}


// Heap allocators are matched by exact name and C++ runtime symbols by prefix; for example,
// "_ZdlPv" and "__cxa_throw" are forbidden, while "__cxa_finalize" is allowed.
bool is_forbidden(const std::string &symbol)
{
    static const std::set<std::string> heap = {"malloc", "calloc", "realloc", "free", "reallocarray",
                                               "posix_memalign", "aligned_alloc", "memalign", "valloc"};
    // rfind starting at position 0 can only match at the start, so this is a prefix test.
    auto starts = [&](const char *prefix) { return symbol.rfind(prefix, 0) == 0; };
    // __cxa_finalize is the C library's, imported by every position-independent executable.
    return heap.count(symbol) > 0 || starts("_Z") || starts("_Unwind_") || starts("__gxx_") ||
           (starts("__cxa_") && symbol != "__cxa_finalize");
}

bool contains(const std::vector<std::string> &words, const std::string &word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

class EveryEntryPoint : public testing::TestWithParam<Binary> {};

TEST_P(EveryEntryPoint, LinksOnlyTheCLibraryAndItsLauncherLibrary)
{
    if (sanitized)
        GTEST_SKIP() << not_as_shipped;
    const Binary &binary = GetParam();
    // Both lists are sorted before the comparison, so the order of the needed entries does not
    // matter, but an extra or repeated entry still fails.
    std::vector<std::string> expected = {"libc.so.6"};
    if (binary.links_launcher_library)
        expected.insert(expected.begin(), "quireon-launcher.so");

    DynamicSection section = dynamic_section(binary.path);
    std::vector<std::string> needed = section.needed;
    std::sort(needed.begin(), needed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(needed, expected);
}

TEST_P(EveryEntryPoint, FindsItsLibrariesOnlyRelativeToItsOwnDirectory)
{
    const Binary &binary = GetParam();
    DynamicSection section = dynamic_section(binary.path);
    // rpath must be empty; the runpath must be exactly one entry, where $ORIGIN is expanded by the
    // dynamic loader to the executable's own directory.
    EXPECT_TRUE(section.rpath.empty());
    if (binary.links_launcher_library)
        EXPECT_EQ(section.runpath, std::vector<std::string>{"$ORIGIN/../Frameworks"});
    else
        EXPECT_TRUE(section.runpath.empty());
}

TEST_P(EveryEntryPoint, ImportsNothingOfTheHeapOrTheCxxRuntime)
{
    if (sanitized)
        GTEST_SKIP() << not_as_shipped;
    const Binary &binary = GetParam();
    std::vector<Import> all = imports(binary.path);
    // An empty import list would let the loop pass without checking anything.
    ASSERT_FALSE(all.empty());
    for (const auto &import : all) {
        EXPECT_FALSE(is_forbidden(import.name)) << import.name;
        // Strong imports come from the C library, but for run.
        if (import.name == "run") {
            // run must be a strong import and only in a binary that links the launcher library, so
            // a trampoline importing run fails.
            EXPECT_TRUE(binary.links_launcher_library && !import.weak) << "run must be a required import";
        } else if (!import.weak) {
            // Every other strong import must carry a version beginning with GLIBC_; weak imports
            // skip this check.
            EXPECT_EQ(import.version.rfind("GLIBC_", 0), 0u) << import.name << " comes from outside the C library";
        }
    }
}

TEST_P(EveryEntryPoint, IsHardened)
{
    if (sanitized)
        GTEST_SKIP() << not_as_shipped;
    const Binary &binary = GetParam();
    // A position-independent executable has ELF type DYN rather than EXEC.
    EXPECT_EQ(elf_type(binary.path), "DYN") << "position-independent executable";

    DynamicSection section = dynamic_section(binary.path);
    EXPECT_TRUE(contains(section.flags, "PIE"));
    // Either spelling of the immediate binding flag is accepted.
    EXPECT_TRUE(contains(section.flags, "BIND_NOW") || contains(section.flags, "NOW")) << "immediate binding";

    std::vector<std::string> headers = program_headers(binary.path);
    EXPECT_TRUE(std::any_of(headers.begin(), headers.end(),
                            [](const std::string &h) { return h.rfind("GNU_RELRO ", 0) == 0; }))
        << "RELRO";
    // Matched as the whole string, so a GNU_STACK entry carrying an execute flag fails.
    EXPECT_TRUE(contains(headers, "GNU_STACK RW")) << "non-executable stack";

    std::vector<Import> all = imports(binary.path);
    auto imported = [&](auto predicate) { return std::any_of(all.begin(), all.end(), predicate); };
    EXPECT_TRUE(imported([](const Import &i) { return i.name == "__stack_chk_fail"; })) << "stack protector";
    // At least one imported __..._chk function other than __stack_chk_fail must exist; the size
    // check keeps substr in range.
    EXPECT_TRUE(imported([](const Import &i) {
        return i.name.size() > 4 && i.name.rfind("__", 0) == 0 && i.name.substr(i.name.size() - 4) == "_chk" &&
               i.name != "__stack_chk_fail";
    })) << "fortified C library calls";
}

INSTANTIATE_TEST_SUITE_P(Bundle, EveryEntryPoint, testing::ValuesIn(entry_points()),
                         [](const auto &info) { return test_name(info.param.name); });

TEST(LauncherLibrary, IsNamedForTheBundleAndLinksNothingButTheCLibrary)
{
    if (sanitized)
        GTEST_SKIP() << not_as_shipped;
    // The library's SONAME must match its file name, and libc.so.6 must be its only needed entry.
    DynamicSection library = dynamic_section(frameworks_dir(built_bundle()) + "/quireon-launcher.so");
    EXPECT_EQ(library.soname, "quireon-launcher.so");
    EXPECT_EQ(library.needed, std::vector<std::string>{"libc.so.6"});
}

} // namespace
