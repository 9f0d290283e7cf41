// The bundle trampolines: each turns its own process into the direct
// launcher of its role in the main bundle, found from the real location of
// its own file, with its arguments and environment as they came; and ends
// with status 1 when it cannot.
#include "bundle.h"
#include "cases.h"
#include "launch_entries.h"
#include "process.h"
#include "report.h"
#include "trampolines.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// The size of the buffer in which a trampoline builds its target path.
constexpr size_t path_buffer_size = 20480;

// Looks up the table entry a trampoline targets by its command name. A target with no entry
// throws, which fails the test instead of comparing against nothing.
const LaunchEntry &launch_entry(const std::string &command)
{
    const auto &entries = launch_entries();
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const LaunchEntry &entry) { return entry.command_name == command; });
    if (found == entries.end())
        throw std::runtime_error("no launch entry " + command);
    return *found;
}

// What a trampoline appends to its own directory.
std::string target_suffix(const Trampoline &trampoline)
{
    // relative_dir is appended verbatim, so the result keeps any ".." steps and is never
    // normalized.
    return trampoline.relative_dir + "/" + trampoline.target;
}

// The target path a trampoline whose file lies in a directory builds,
// ".." steps and all.
std::string target_built_in(const std::string &directory, const Trampoline &trampoline)
{
    // directory must end in '/'; with "/" the result is "/" followed by the suffix, as the
    // RootDirectory case expects.
    return directory + target_suffix(trampoline);
}

// The main bundle's launcher a trampoline in a bundle must become.
std::string launcher_of(const std::string &bundle, const Trampoline &trampoline)
{
    return macos_dir(bundle) + "/" + trampoline.target;
}

std::string execv_log_in(const TempDir &scratch)
{
    // Each test passes its own scratch, so the log holds only that test's calls.
    return scratch.path() + "/execv.log";
}

class EveryTrampoline : public testing::TestWithParam<Trampoline> {};

TEST_P(EveryTrampoline, BecomesItsLauncherWithItsArgumentsEnvironmentAndProcess)
{
    const Trampoline &trampoline = GetParam();
    // As a file manager may start a bundle: argv[0] is no path at all.
    std::vector<std::string> argv = {trampoline.bundle_name};
    argv.insert(argv.end(), odd_arguments.begin(), odd_arguments.end());
    // A tab, equals signs and escaped high bytes check that the environment passes byte for byte.
    const std::string passed = "a value\twith = signs and \xc3\xa9";

    Finished finished = start({.file = trampoline_path(built_bundle(), trampoline),
                               .argv = argv,
                               .env = {"QUIREON_STAND_IN_EXIT=42", "QUIREON_STAND_IN_ENV=QUIREON_TEST_PASSED",
                                       "QUIREON_TEST_PASSED=" + passed}});

    EXPECT_TRUE(finished.exited);
    EXPECT_EQ(finished.status, 42) << "the launcher's own status";
    EXPECT_EQ(finished.err, "");
    auto report = parse_report(finished.out);
    ASSERT_TRUE(report) << finished.out << finished.err;
    // Every reported field must match the table entry of the trampoline's target.
    const LaunchEntry &entry = launch_entry(trampoline.target);
    EXPECT_EQ(report->command_name, entry.command_name);
    EXPECT_EQ(report->module_path, entry.module_path);
    EXPECT_EQ(report->function_name, entry.function_name);
    EXPECT_EQ(report->gui, entry.gui);
    EXPECT_EQ(report->argv, argv) << "argv[0] as the trampoline was started";
    // The built bundle's launcher, because this trampoline runs from the built bundle.
    EXPECT_EQ(report->canonical_path, built_command(trampoline.target));
    EXPECT_EQ(report->pid, finished.pid) << "the launcher runs in the trampoline's process";
    EXPECT_EQ(report->extra["env QUIREON_TEST_PASSED"], passed);
}

TEST_P(EveryTrampoline, DeletedWhileItStartsCannotLocateItself)
{
    TempDir scratch;
    // A copy, so unlinking the trampoline spares the built bundle.
    std::string path = trampoline_path(copy_bundle(scratch.path()), GetParam());

    // The unlink lands after exec and before the first instruction, so realpath on the
    // trampoline's own file finds nothing.
    Finished finished = start({.file = path, .argv = {path}, .after_exec = [&](pid_t) { unlink(path.c_str()); }});

    EXPECT_TRUE(finished.exited);
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.err, "failed to get realpath for executable path with error: No such file or directory\n");
    EXPECT_EQ(finished.out, "");
}

// The key and string pairs of a property list's dictionary.
std::map<std::string, std::string> plist_strings(const std::string &plist)
{
    // Only a key directly followed by a string counts; keys with other values are skipped, and a
    // repeated key keeps its last string. The static regex is compiled once and reused.
    static const std::regex pair(R"(<key>([^<]*)</key>\s*<string>([^<]*)</string>)");
    std::map<std::string, std::string> strings;
    for (auto match = std::sregex_iterator(plist.begin(), plist.end(), pair); match != std::sregex_iterator();
         ++match)
        strings[(*match)[1]] = (*match)[2];
    return strings;
}

TEST_P(EveryTrampoline, IsTheExecutableItsNestedBundleNames)
{
    const Trampoline &trampoline = GetParam();
    std::string plist = read_file(nested_contents(built_bundle(), trampoline) + "/Info.plist");

    // rfind from position 0 checks that the file begins with this declaration.
    EXPECT_EQ(plist.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << plist;
    EXPECT_NE(plist.find("<plist version=\"1.0\">\n<dict>\n"), std::string::npos) << plist;
    // Compared as a whole map, so any extra or missing string key fails.
    EXPECT_EQ(plist_strings(plist), (std::map<std::string, std::string>{
                                        {"CFBundleExecutable", trampoline.name},
                                        {"CFBundleIdentifier", QUIREON_BUNDLE_ID_PREFIX "." + trampoline.target},
                                        {"CFBundleInfoDictionaryVersion", "6.0"},
                                        {"CFBundleName", trampoline.bundle_name},
                                        {"CFBundlePackageType", "APPL"},
                                    }));
}

// One instance per trampoline, named through test_name.
INSTANTIATE_TEST_SUITE_P(Bundle, EveryTrampoline, testing::ValuesIn(trampolines()),
                         [](const auto &info) { return test_name(info.param.name); });

// A trampoline started the ways a user, a packager or a script may start it.
struct Road {
    std::string name;
    // Lays out the road to the trampoline of a throwaway copy of the bundle
    // and says how to start it.
    std::function<Start(const std::string &bundle, const std::string &scratch, const Trampoline &)> lay;
};

void PrintTo(const Road &road, std::ostream *out)
{
    *out << road.name;
}

class TrampolineRoad : public testing::TestWithParam<std::tuple<Road, Trampoline>> {};

TEST_P(TrampolineRoad, LeadsToTheLauncherOfTheBundleItsFileLiesIn)
{
    const auto &[road, trampoline] = GetParam();
    TempDir scratch;
    // A new copy per test lets roads add links and files freely and fixes which bundle's launcher
    // must be reached.
    std::string bundle = copy_bundle(scratch.path());
    Start how = road.lay(bundle, scratch.path(), trampoline);
    // Added after the road is laid, so every road passes one argument and the report must echo the
    // full vector.
    how.argv.push_back("book.epub");

    Finished finished = start(how);

    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.err, "");
    auto report = parse_report(finished.out);
    ASSERT_TRUE(report) << finished.out << finished.err;
    EXPECT_EQ(report->command_name, trampoline.target);
    // The copy's launcher, not the built one: the trampoline goes by where its file really is.
    EXPECT_EQ(report->canonical_path, launcher_of(bundle, trampoline));
    EXPECT_EQ(report->argv, how.argv);
    EXPECT_EQ(report->pid, finished.pid);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, TrampolineRoad,
    testing::Combine(
        testing::Values(
            Road{"SymbolicLinkFromElsewhere",
                 [](const std::string &bundle, const std::string &scratch, const Trampoline &trampoline) {
                     std::string link = scratch + "/" + trampoline.bundle_name;
                     // The link lives outside any bundle and carries the nested bundle's name.
                     fs::create_symlink(trampoline_path(bundle, trampoline), link);
                     return Start{.file = link, .argv = {link}};
                 }},
            Road{"LinkedDirectory",
                 [](const std::string &bundle, const std::string &scratch, const Trampoline &trampoline) {
                     std::string link = scratch + "/bin";
                     // The trampoline's directory is reached through a linked directory, and
                     // argv[0] is only the bare name.
                     fs::create_directory_symlink(nested_contents(bundle, trampoline) + "/MacOS", link);
                     return Start{.file = link + "/" + trampoline.name, .argv = {trampoline.name}};
                 }},
            // Climbing from the link would find the other bundle's own
            // launcher, which runs as well as the right one.
            Road{"LinkInAnotherBundle",
                 [](const std::string &bundle, const std::string &scratch, const Trampoline &trampoline) {
                     fs::create_directory(scratch + "/other");
                     // A second copy under other/ whose trampoline is replaced by a link to the
                     // first copy's trampoline.
                     std::string link = trampoline_path(copy_bundle(scratch + "/other"), trampoline);
                     fs::remove(link);
                     fs::create_symlink(trampoline_path(bundle, trampoline), link);
                     return Start{.file = link, .argv = {link}};
                 }},
            Road{"RelativePath",
                 [](const std::string &bundle, const std::string &, const Trampoline &trampoline) {
                     std::string relative = "./" + trampoline.nested_bundle + "/Contents/MacOS/" + trampoline.name;
                     // Relative to Contents, so the path has no absolute part.
                     return Start{.file = relative, .argv = {relative}, .cwd = bundle + "/Contents"};
                 }},
            Road{"DotsAndDoubledSlashes",
                 [](const std::string &bundle, const std::string &, const Trampoline &trampoline) {
                     // Doubled slashes, a /./ step and a MacOS/../MacOS detour all name the same
                     // file.
                     std::string odd = bundle + "/Contents//" + trampoline.nested_bundle + "/./Contents/MacOS/../MacOS/" +
                                       trampoline.name;
                     return Start{.file = odd, .argv = {odd}};
                 }}),
        testing::ValuesIn(trampolines())),
    [](const auto &info) { return std::get<0>(info.param).name + "_" + test_name(std::get<1>(info.param).name); });

// The launcher a trampoline should become cannot be started.
struct TargetFault {
    std::string name;
    // Breaks the launcher file in place before the trampoline starts.
    std::function<void(const std::string &launcher)> spoil;
};

void PrintTo(const TargetFault &fault, std::ostream *out)
{
    *out << fault.name;
}

class UnusableTarget : public testing::TestWithParam<std::tuple<TargetFault, Trampoline>> {};

TEST_P(UnusableTarget, EndsTheTrampolineWithStatusOneAndNothingWritten)
{
    const auto &[fault, trampoline] = GetParam();
    TempDir scratch;
    std::string bundle = copy_bundle(scratch.path());
    // Spoils only this test's copy; the trampoline itself stays intact.
    fault.spoil(launcher_of(bundle, trampoline));
    std::string path = trampoline_path(bundle, trampoline);

    // Preloading only logs the trampoline's execv; no fault is injected, so the failure comes from
    // the spoiled file.
    Finished finished = start({.file = path,
                               .argv = {path, "book.epub"},
                               .env = {preload_fault_injection(), "FAULT_EXEC_LOG=" + execv_log_in(scratch)}});

    EXPECT_TRUE(finished.exited);
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.err, "");
    EXPECT_EQ(finished.out, "");
    // One attempt with two arguments, at the target as built from the MacOS directory with its
    // trailing slash and not normalized; no fallback follows.
    std::vector<ExecvCall> one_try = {{target_built_in(nested_contents(bundle, trampoline) + "/MacOS/", trampoline), 2}};
    EXPECT_EQ(logged_execv_calls(execv_log_in(scratch)), one_try) << "with the target path as built";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnusableTarget,
    testing::Combine(testing::Values(TargetFault{"Missing", [](const std::string &launcher) { fs::remove(launcher); }},
                                     TargetFault{"NotExecutable",
                                                 [](const std::string &launcher) {
                                                     // Drops every execute bit while the file stays in
                                                     // place.
                                                     fs::permissions(launcher, fs::perms(0644));
                                                 }},
                                     TargetFault{"NotAProgram",
                                                 [](const std::string &launcher) {
                                                     // Overwrites the launcher with plain text, keeping
                                                     // the file and its mode, so it exists but holds no
                                                     // program.
                                                     std::ofstream(launcher, std::ios::trunc) << "not a program\n";
                                                 }}),
                     testing::ValuesIn(trampolines())),
    [](const auto &info) { return std::get<0>(info.param).name + "_" + test_name(std::get<1>(info.param).name); });

// Self-location fails at either of its two steps.
struct SelfLocationFault {
    // Names the test instance.
    std::string name;
    // The environment entry that injects the failure.
    std::string fault;
    // The text perror must leave on stderr.
    std::string report;
};

void PrintTo(const SelfLocationFault &fault, std::ostream *out)
{
    *out << fault.fault;
}

class TrampolineSelfLocationFailure : public testing::TestWithParam<std::tuple<SelfLocationFault, Trampoline>> {};

TEST_P(TrampolineSelfLocationFailure, IsReportedThroughPerrorAndEndsWithStatusOne)
{
    const auto &[fault, trampoline] = GetParam();
    TempDir scratch;

    // Each injected errno is the one whose message ends the expected report, and the exec log
    // proves that nothing is started afterwards.
    Finished finished =
        start({.file = trampoline_path(built_bundle(), trampoline),
               .argv = {trampoline.name, "book.epub"},
               .env = {preload_fault_injection(), fault.fault, "FAULT_EXEC_LOG=" + execv_log_in(scratch)}});

    EXPECT_TRUE(finished.exited);
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.err, fault.report);
    EXPECT_EQ(finished.out, "");
    EXPECT_TRUE(logged_execv_calls(execv_log_in(scratch)).empty()) << "nothing may be started";
}

// Every self-location fault is combined with every trampoline.
INSTANTIATE_TEST_SUITE_P(
    Faults, TrampolineSelfLocationFailure,
    testing::Combine(
        testing::Values(
            SelfLocationFault{"OwnPath", "FAULT_READLINK_ERRNO=13",
                              "failed to get executable path for current pid with error: Permission denied\n"},
            SelfLocationFault{"Realpath", "FAULT_REALPATH_ERRNO=2",
                              "failed to get realpath for executable path with error: No such file or directory\n"},
            SelfLocationFault{"RealpathLoop", "FAULT_REALPATH_ERRNO=40",
                              "failed to get realpath for executable path with error: "
                              "Too many levels of symbolic links\n"}),
        testing::ValuesIn(trampolines())),
    [](const auto &info) { return std::get<0>(info.param).name + "_" + test_name(std::get<1>(info.param).name); });

// Canonical paths that realpath may hand a trampoline on some platform, but
// that no file system here yields, injected as realpath's result.
struct Outcome {
    // What stderr must hold.
    std::string err;
    // The execv calls the log must show, in order.
    std::vector<ExecvCall> execv;
};

struct CanonicalPathCase {
    std::string name;
    // The path injected as realpath's result.
    std::function<std::string(const Trampoline &)> canonical_path;
    // The expected result, worked out from the trampoline and the injected path.
    std::function<Outcome(const Trampoline &, const std::string &canonical_path)> outcome;
};

void PrintTo(const CanonicalPathCase &given, std::ostream *out)
{
    *out << given.name;
}

// "/ddd.../", exactly length bytes long.
std::string directory_of_length(size_t length)
{
    // Assumes a length of at least 2; directory_of_length(5) is "/ddd/".
    std::string directory(length, 'd');
    directory.front() = '/';
    directory.back() = '/';
    return directory;
}

// The trampoline's own file in a directory whose length leaves the target
// path the given length.
std::string canonical_path_for_target_of_length(const Trampoline &trampoline, size_t length)
{
    // The directory takes what the suffix leaves: for a 20-byte suffix and a length of 20479 it is
    // 20459 bytes long, and the built target is then 20479 bytes plus its NUL.
    return directory_of_length(length - target_suffix(trampoline).size()) + trampoline.name;
}

std::string directory_of(const std::string &path)
{
    // Keeps the trailing slash; a path with no slash yields "" because npos + 1 wraps to 0.
    return path.substr(0, path.rfind('/') + 1);
}

class GivenCanonicalPath : public testing::TestWithParam<std::tuple<CanonicalPathCase, Trampoline>> {};

TEST_P(GivenCanonicalPath, BuildsTheTargetWithinThePathBufferOrStartsNothing)
{
    const auto &[given, trampoline] = GetParam();
    TempDir scratch;
    // Every case expects status 1, either because nothing is started or because the execv fails on
    // a path that does not exist.
    std::string canonical_path = given.canonical_path(trampoline);
#ifdef QUIREON_SANITIZED
    if (canonical_path.size() >= PATH_MAX)
        GTEST_SKIP() << "unfortified, realpath is not told the size of its buffer, so the seam can hand over "
                        "no path longer than PATH_MAX";
#endif

    Finished finished = start({.file = trampoline_path(built_bundle(), trampoline),
                               .argv = {trampoline.name, "book.epub"},
                               .env = {preload_fault_injection(), "FAULT_REALPATH_RESULT=" + canonical_path,
                                       "FAULT_EXEC_LOG=" + execv_log_in(scratch)}});

    // Worked out from the injected path, so the expected execv names exactly the target the
    // trampoline should build.
    Outcome expected = given.outcome(trampoline, canonical_path);
    EXPECT_TRUE(finished.exited) << "ended by signal " << finished.signal;
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.err, expected.err);
    EXPECT_EQ(finished.out, "");
    EXPECT_EQ(logged_execv_calls(execv_log_in(scratch)), expected.execv);
}

// DirectoryFillsThePathBuffer injects a 20478-byte directory and a one-byte name, so the directory
// and its terminator already take 20479 of the 20480 bytes and no target fits.
INSTANTIATE_TEST_SUITE_P(
    Seams, GivenCanonicalPath,
    testing::Combine(
        testing::Values(
            CanonicalPathCase{"NoSlash", [](const Trampoline &trampoline) { return trampoline.name; },
                              [](const Trampoline &, const std::string &canonical_path) {
                                  // With no slash there is no directory to build from, and the
                                  // injected path is echoed in the message.
                                  return Outcome{"No / in executable path: " + canonical_path + "\n", {}};
                              }},
            CanonicalPathCase{"RootDirectory", [](const Trampoline &trampoline) { return "/" + trampoline.name; },
                              [](const Trampoline &trampoline, const std::string &) {
                                  // A file in / yields "/" followed by the suffix; that execv
                                  // fails, and the trampoline ends with 1 without writing.
                                  return Outcome{"", {{target_built_in("/", trampoline), 2}}};
                              }},
            // The longest target path there is room for, its NUL the
            // buffer's last byte; the system refuses a path that long.
            CanonicalPathCase{"TargetFillsThePathBuffer",
                              [](const Trampoline &trampoline) {
                                  // 20479 bytes, which leaves exactly the buffer's last byte for
                                  // the terminator.
                                  return canonical_path_for_target_of_length(trampoline, path_buffer_size - 1);
                              },
                              [](const Trampoline &trampoline, const std::string &canonical_path) {
                                  // The whole target is built and tried once, and the execv on
                                  // that long path fails.
                                  return Outcome{"", {{target_built_in(directory_of(canonical_path), trampoline), 2}}};
                              }},
            // One byte more would be cut off, and a cut-off path might name
            // another file: nothing is started.
            CanonicalPathCase{"TargetOneByteTooLong",
                              [](const Trampoline &trampoline) {
                                  // 20480 bytes plus a NUL no longer fit, so neither an execv nor
                                  // a message is expected.
                                  return canonical_path_for_target_of_length(trampoline, path_buffer_size);
                              },
                              [](const Trampoline &, const std::string &) { return Outcome{"", {}}; }},
            CanonicalPathCase{"DirectoryFillsThePathBuffer",
                              [](const Trampoline &) { return directory_of_length(path_buffer_size - 2) + "t"; },
                              [](const Trampoline &, const std::string &) { return Outcome{"", {}}; }}),
        testing::ValuesIn(trampolines())),
    [](const auto &info) { return std::get<0>(info.param).name + "_" + test_name(std::get<1>(info.param).name); });

TEST(InstalledBundle, NestedBundlesStartTheInstalledLaunchers)
{
    // The install prefix is a temporary directory removed with the test.
    TempDir prefix;
    // Installs the build tree into that prefix before any trampoline runs.
    Finished install =
        start({.file = CMAKE_COMMAND, .argv = {"cmake", "--install", QUIREON_BUILD_DIR, "--prefix", prefix.path()}});
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    std::string bundle = canonical(prefix.path() + "/Quireon.app");
    for (const auto &trampoline : trampolines()) {
        // Labels each failure with the trampoline under test.
        SCOPED_TRACE(trampoline.name);
        // The installed nested plist must match the built one byte for byte.
        EXPECT_EQ(read_file(nested_contents(bundle, trampoline) + "/Info.plist"),
                  read_file(nested_contents(built_bundle(), trampoline) + "/Info.plist"));

        Finished finished = start({.file = trampoline_path(bundle, trampoline), .argv = {trampoline.name}});

        EXPECT_EQ(finished.status, 0);
        auto report = parse_report(finished.out);
        // The ASSERT ends the whole test at the first unparsable report, so later trampolines go
        // unchecked.
        ASSERT_TRUE(report) << finished.out << finished.err;
        EXPECT_EQ(report->canonical_path, launcher_of(bundle, trampoline));
    }
}

} // namespace
