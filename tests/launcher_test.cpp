// The command launchers: each hands its own launch entry, its arguments and
// its canonical path to run, however it is started, and reports a failed
// self-location.
#include "bundle.h"
#include "cases.h"
#include "launch_entries.h"
#include "own_path.h"
#include "process.h"
#include "report.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

// One instance per row of launch_entries, so adding a row adds a test.
class EveryLauncher : public testing::TestWithParam<LaunchEntry> {};

TEST_P(EveryLauncher, HandsItsEntryArgumentsAndCanonicalPathToRun)
{
    const LaunchEntry &entry = GetParam();
    std::string path = built_command(entry.command_name);
    std::vector<std::string> argv = {path};
    // argv[0] is the path itself, followed by odd_arguments, so the report must echo every one
    // unchanged and count them all in argc.
    argv.insert(argv.end(), odd_arguments.begin(), odd_arguments.end());

    // With this variable set to 7, the status check below still expects 0, so a nonzero value from
    // run must not reach the exit status.
    Finished finished = start({.file = path, .argv = argv, .env = {"QUIREON_STAND_IN_RETURN=7"}});

    EXPECT_TRUE(finished.exited);
    EXPECT_EQ(finished.status, 0) << "run's result must not become the status";
    EXPECT_EQ(finished.err, "");
    auto report = parse_report(finished.out);
    ASSERT_TRUE(report) << finished.out;
    EXPECT_EQ(report->command_name, entry.command_name);
    EXPECT_EQ(report->module_path, entry.module_path);
    EXPECT_EQ(report->function_name, entry.function_name);
    EXPECT_EQ(report->gui, entry.gui);
    EXPECT_EQ(report->argc, static_cast<int>(argv.size()));
    EXPECT_EQ(report->argv, argv);
    // The file is started by the path as given, but the report must hold canonical(path), so the
    // command resolves itself.
    EXPECT_EQ(report->canonical_path, canonical(path));
    // The pid must be the forked child's own, so the report comes from the started process rather
    // than from some other process it starts.
    EXPECT_EQ(report->pid, finished.pid);
}

INSTANTIATE_TEST_SUITE_P(LaunchTable, EveryLauncher, testing::ValuesIn(launch_entries()),
                         [](const auto &info) { return test_name(info.param.command_name); });

// Each command starts with argv {"x"}, an argv[0] unrelated to its file, and the gui names are
// collected in table order, so the expected list also fixes that order.
TEST(LaunchTable, OnlyTheViewerTheLrfReaderAndTheEditorAreGui)
{
    std::vector<std::string> gui;
    for (const auto &entry : launch_entries()) {
        Finished finished = start({.file = built_command(entry.command_name), .argv = {"x"}});
        auto report = parse_report(finished.out);
        ASSERT_TRUE(report) << entry.command_name;
        if (report->gui != 0)
            gui.push_back(report->command_name);
    }
    EXPECT_EQ(gui, (std::vector<std::string>{"tome-viewer", "lrf-reader", "tome-edit"}));
}

// A direct launcher started the ways a user or a packager may start it.
struct Road {
    std::string name;
    // Lays out the road in a throwaway copy of the bundle and says how to
    // start it and which file really runs.
    std::function<std::pair<Start, std::string>(const std::string &bundle, const std::string &scratch)> lay;
};

void PrintTo(const Road &road, std::ostream *out)
{
    *out << road.name;
}

// Each Road starts tome-viewer a different way and returns the file that really runs, whose
// canonical path the report must hold.
class DirectLauncherRoad : public testing::TestWithParam<Road> {};

TEST_P(DirectLauncherRoad, ReportsItsCompiledInNameAndTheFileThatRuns)
{
    TempDir scratch;
    // Each run works in its own copy, so symlinks and extra copies never touch the built bundle,
    // and TempDir removes it afterwards.
    std::string bundle = copy_bundle(scratch.path());
    auto [how, runs] = GetParam().lay(bundle, scratch.path());
    // It is appended after lay returns, so the argv compared below includes it too.
    how.argv.push_back("book.epub");

    Finished finished = start(how);

    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.err, "");
    auto report = parse_report(finished.out);
    ASSERT_TRUE(report) << finished.out << finished.err;
    EXPECT_EQ(report->command_name, "tome-viewer");
    // For the symbolic link, runs is the link's target inside the bundle; for the copy, it is the
    // copy itself.
    EXPECT_EQ(report->canonical_path, canonical(runs));
    // argv is compared whole, so argv[0] exactly as given ("my-viewer", "./MacOS/tome-viewer" or
    // the link path) must be reported unmodified.
    EXPECT_EQ(report->argv, how.argv) << "argv[0] stays as it was started";
    EXPECT_EQ(report->pid, finished.pid);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, DirectLauncherRoad,
    testing::Values(
        Road{"SymbolicLinkFromElsewhere",
             [](const std::string &bundle, const std::string &scratch) {
                 // The link lives in scratch, outside the bundle, so the command must follow it to
                 // the bundle's file.
                 std::string link = scratch + "/viewer";
                 std::filesystem::create_symlink(macos_dir(bundle) + "/tome-viewer", link);
                 return std::pair{Start{.file = link, .argv = {link}}, macos_dir(bundle) + "/tome-viewer"};
             }},
        Road{"RelativePath",
             [](const std::string &bundle, const std::string &) {
                 // The working directory is bundle/Contents, so "./MacOS/tome-viewer" only names
                 // the file relative to it; runs gives the absolute path.
                 return std::pair{Start{.file = "./MacOS/tome-viewer", .argv = {"./MacOS/tome-viewer"},
                                        .cwd = bundle + "/Contents"},
                                  macos_dir(bundle) + "/tome-viewer"};
             }},
        Road{"CopyUnderAnotherName",
             [](const std::string &bundle, const std::string &) {
                 // The copy has tome-viewer's contents under another file name, and the report
                 // must still say "tome-viewer", so the name comes from the binary, not from its
                 // file.
                 std::string copy = macos_dir(bundle) + "/my-viewer";
                 std::filesystem::copy_file(macos_dir(bundle) + "/tome-viewer", copy);
                 return std::pair{Start{.file = copy, .argv = {"my-viewer"}}, copy};
             }}),
    [](const auto &info) { return info.param.name; });

// Self-location fails at either of its two steps.
struct SelfLocationFault {
    std::string name;
    // An environment assignment for the preloaded fault library.
    std::string fault;
    // The exact stderr text expected, with no line end.
    std::string report;
};

void PrintTo(const SelfLocationFault &fault, std::ostream *out)
{
    *out << fault.fault;
}

// Combine crosses the three faults with two commands, six instances: quireondb reexecutes and
// tome-viewer does not.
class SelfLocationFailure : public testing::TestWithParam<std::tuple<SelfLocationFault, std::string>> {};

TEST_P(SelfLocationFailure, IsReportedExactlyAndEndsWithStatusOne)
{
    const auto &[fault, command] = GetParam();
    std::string path = built_command(command);

    Finished finished = start({.file = path, .argv = {"cmd", "arg"}, .env = {preload_fault_injection(), fault.fault}});

    EXPECT_TRUE(finished.exited);
    EXPECT_EQ(finished.status, 1);
    // Matched byte for byte; stdout must stay empty as well, so run is never reached.
    EXPECT_EQ(finished.err, fault.report) << "exact text, no line end";
    EXPECT_EQ(finished.out, "") << "run must not be called";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SelfLocationFailure,
    testing::Combine(
        testing::Values(
            SelfLocationFault{"OwnPath", "FAULT_READLINK_ERRNO=13",
                              "failed to get executable path for current pid with error: Permission denied"},
            SelfLocationFault{"Realpath", "FAULT_REALPATH_ERRNO=2",
                              "failed to get realpath for executable path with error: No such file or directory"},
            SelfLocationFault{"RealpathLoop", "FAULT_REALPATH_ERRNO=40",
                              "failed to get realpath for executable path with error: "
                              "Too many levels of symbolic links"}),
        testing::Values("quireondb", "tome-viewer")),
    [](const auto &info) { return std::get<0>(info.param).name + "_" + test_name(std::get<1>(info.param)); });

// after_exec runs while the traced child is stopped at its exec, so the file is unlinked after the
// image is loaded but before the command resolves itself, and the realpath step then fails.
TEST(SelfLocation, ExecutableDeletedWhileItStartsCannotBeResolved)
{
    TempDir scratch;
    std::string path = macos_dir(copy_bundle(scratch.path())) + "/quireondb";

    Finished finished = start({.file = path, .argv = {path}, .after_exec = [&](pid_t) { unlink(path.c_str()); }});

    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.err, "failed to get realpath for executable path with error: No such file or directory");
    EXPECT_EQ(finished.out, "");
}

TEST(SelfLocation, UnderItsCanonicalPathFindsExactlyThatPath)
{
    // No canonical() is applied below, so this built path must already be canonical for the report
    // to equal it.
    std::string path = built_command("lrf-reader");
    Finished finished = start({.file = path, .argv = {path}});
    auto report = parse_report(finished.out);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->canonical_path, path);
}

// With a buffer exactly the path's length there is no room for the NUL, so the call must fail with
// ENAMETOOLONG rather than return a cut-off path; for a path of 20 bytes, size 20 fails and 21
// succeeds.
TEST(OwnPath, APathThatDoesNotFitIsAFailureNotACutOffPath)
{
    char exact[4096];
    int length = proc_pidpath(getpid(), exact, sizeof exact);
    ASSERT_GT(length, 0);
    // The first call, with 4096 bytes, must agree with the kernel's /proc/self/exe link.
    EXPECT_EQ(std::string(exact), std::filesystem::read_symlink("/proc/self/exe").string());

    char small[4096];
    auto too_small = static_cast<uint32_t>(length);  // no room for the NUL
    errno = 0;
    EXPECT_LE(proc_pidpath(getpid(), small, too_small), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_GT(proc_pidpath(getpid(), small, too_small + 1), 0);
    EXPECT_STREQ(small, exact);
}

TEST(LauncherLibrary, MissingLibraryKeepsTheCommandFromStarting)
{
    TempDir scratch;
    std::string bundle = copy_bundle(scratch.path());
    // Only the launcher library is removed from the copied Frameworks directory, so the dynamic
    // loader's error naming it is what ends the command before run.
    std::filesystem::remove(frameworks_dir(bundle) + "/quireon-launcher.so");

    Finished finished = start({.file = macos_dir(bundle) + "/quireondb", .argv = {"quireondb"}});

    EXPECT_TRUE(finished.exited);
    EXPECT_NE(finished.status, 0);
    EXPECT_EQ(finished.out, "") << "run must not be called";
    EXPECT_NE(finished.err.find("quireon-launcher.so"), std::string::npos) << finished.err;
}

} // namespace
