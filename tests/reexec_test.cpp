// Re-execution under the canonical path: a re-executing launcher started by
// any other name becomes itself under its canonical path, once, in the same
// process, before it hands over; a direct launcher never does.
#include "bundle.h"
#include "cases.h"
#include "launch_entries.h"
#include "process.h"
#include "report.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace {

// Puts argv0 first and further after it; with_further("x", {"a", "b"}) gives {"x", "a", "b"}.
std::vector<std::string> with_further(std::string argv0, const std::vector<std::string> &further)
{
    std::vector<std::string> argv = {std::move(argv0)};
    argv.insert(argv.end(), further.begin(), further.end());
    return argv;
}

// Yields arg-1 through arg-count; 3 gives arg-1, arg-2, arg-3, and a count of zero or less gives
// none.
std::vector<std::string> numbered_arguments(int count)
{
    std::vector<std::string> arguments;
    for (int i = 1; i <= count; ++i)
        arguments.push_back("arg-" + std::to_string(i));
    return arguments;
}

// Every execv the started process and its later images made, as logged by
// the preloaded fault-injection library.
class Reexecution : public testing::Test {
protected:
    // Reads this test's log only: scratch is a new directory for each test object, so calls made
    // in other tests never show up.
    std::vector<ExecvCall> execs() const { return logged_execv_calls(log_path()); }

    // The expected log when exactly one execv was made, to path, with argc counting argv[0].
    static std::vector<ExecvCall> one_execv(const std::string &path, size_t argc)
    {
        return {{path, static_cast<int>(argc)}};
    }

    // Logging, and any faults asked for, reach every image of the process.
    std::vector<std::string> traced(std::vector<std::string> env = {}) const
    {
        env.push_back(preload_fault_injection());
        env.push_back("FAULT_EXEC_LOG=" + log_path());
        return env;
    }

    std::string log_path() const { return scratch.path() + "/exec.log"; }

    TempDir scratch;
    // Members are initialized in declaration order, so macos is ready before quireondb is built
    // from it.
    const std::string macos = macos_dir(built_bundle());
    const std::string quireondb = macos + "/quireondb";
};

struct Road {
    std::string name;
    Start how;
};

// Lets gtest print a parameter by its name in failure messages.
void PrintTo(const Road &road, std::ostream *out)
{
    *out << road.name;
}

class ReexecutingRoad : public Reexecution, public testing::WithParamInterface<Road> {};

TEST_P(ReexecutingRoad, ReexecutesOnceAndHandsOverUnderTheCanonicalPath)
{
    // A copy, because the "@link" road fills in a path known only once this test's scratch exists.
    Start how = GetParam().how;
    // The arguments after argv[0]; an empty argv gives none, so EmptyVector expects a single execv
    // with argc 1.
    std::vector<std::string> further(how.argv.begin() + (how.argv.empty() ? 0 : 1), how.argv.end());
    // "@link" marks a road whose link must live in this test's scratch: a symlink to quireondb is
    // made there and used as both the file and argv[0].
    if (how.file == "@link") {
        how.file = scratch.path() + "/db";
        std::filesystem::create_symlink(quireondb, how.file);
        how.argv[0] = how.file;
    }
    int inherited[2];
    ASSERT_EQ(pipe(inherited), 0);
    how.inherited_fd = inherited[1];
    how.env.insert(how.env.end(), {"QUIREON_STAND_IN_ENV=QUIREON_TEST_MARK", "QUIREON_TEST_MARK=kept across exec",
                                   "QUIREON_STAND_IN_FD=3"});
    how.env = traced(how.env);

    Finished finished = start(how);
    // Closing the test's own write end leaves no writer open here, so the read below cannot block
    // waiting for more.
    close(inherited[1]);
    char reached[64] = {};
    // One byte is kept for the terminator; a failed read (got -1) compares as an empty string
    // below.
    ssize_t got = read(inherited[0], reached, sizeof reached - 1);
    close(inherited[0]);

    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.err, "");
    // Exactly one execv, to the canonical path, carrying every original argument: two further
    // arguments give argc 3.
    EXPECT_EQ(execs(), one_execv(quireondb, further.size() + 1));
    auto report = parse_report(finished.out);
    ASSERT_TRUE(report) << finished.out;
    EXPECT_EQ(report->argv, with_further(quireondb, further));
    EXPECT_EQ(report->canonical_path, quireondb);
    EXPECT_EQ(report->pid, finished.pid) << "the same process reaches run";
    EXPECT_EQ(report->extra["env QUIREON_TEST_MARK"], "kept across exec");
    EXPECT_EQ(std::string(reached, got > 0 ? static_cast<size_t>(got) : 0), "reached run\n") << "open streams are inherited";
}

std::vector<Road> reexecuting_roads()
{
    // Worked out here rather than taken from the fixture, because parameters are built before any
    // test object exists.
    std::string macos = macos_dir(built_bundle());
    // The bundle's MacOS directory comes first, so the bare name resolves there.
    std::string path_env = "PATH=" + macos + ":/usr/bin:/bin";
    return {
        {"BareNameThroughPath", {.file = "quireondb", .argv = with_further("quireondb", odd_arguments),
                                 .env = {path_env}}},
        {"DotSlash", {.file = "./quireondb", .argv = with_further("./quireondb", odd_arguments), .cwd = macos}},
        {"DotDot", {.file = "../MacOS/quireondb", .argv = with_further("../MacOS/quireondb", odd_arguments),
                    .cwd = macos}},
        {"SymbolicLinkFromElsewhere", {.file = "@link", .argv = with_further("", odd_arguments)}},
        {"DoubledSlash", {.file = macos + "//quireondb", .argv = with_further(macos + "//quireondb", odd_arguments)}},
        {"DotComponent", {.file = macos + "/./quireondb", .argv = with_further(macos + "/./quireondb", odd_arguments)}},
        {"EmptyArgv0", {.file = macos + "/quireondb", .argv = with_further("", odd_arguments)}},
        // The kernel turns an empty vector into one empty argv[0].
        {"EmptyVector", {.file = macos + "/quireondb", .argv = {}}},
    };
}

INSTANTIATE_TEST_SUITE_P(Roads, ReexecutingRoad, testing::ValuesIn(reexecuting_roads()),
                         [](const auto &info) { return info.param.name; });

TEST_F(Reexecution, UnderTheCanonicalPathHandsOverWithoutReexecuting)
{
    std::vector<std::string> argv = with_further(quireondb, odd_arguments);
    // Started under its canonical path, quireondb must hand over without any execv and keep its
    // argv exactly.
    Finished finished = start({.file = quireondb, .argv = argv, .env = traced()});

    EXPECT_EQ(finished.status, 0);
    EXPECT_TRUE(execs().empty());
    auto report = parse_report(finished.out);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->argv, argv);
}

// Started by bare name, as from a shell: only the re-executing kind re-executes.
class EveryKindThroughPath : public Reexecution, public testing::WithParamInterface<LaunchEntry> {};

TEST_P(EveryKindThroughPath, ReexecutesOnlyWhenItsKindSaysSo)
{
    const LaunchEntry &entry = GetParam();
    // Where a re-executing launcher is expected to land.
    std::string canonical_path = macos + "/" + entry.command_name;

    Finished finished = start({.file = entry.command_name,
                               .argv = {entry.command_name, "book.epub"},
                               .env = traced({"PATH=" + macos + ":/usr/bin:/bin"})});

    EXPECT_EQ(finished.status, 0);
    auto report = parse_report(finished.out);
    ASSERT_TRUE(report) << finished.out << finished.err;
    // Re-executing kinds make one execv with argc 2 and report the canonical path as argv[0];
    // direct kinds report the bare name they were started under.
    if (entry.reexecutes) {
        EXPECT_EQ(execs(), one_execv(canonical_path, 2));
        EXPECT_EQ(report->argv, (std::vector<std::string>{canonical_path, "book.epub"}));
    } else {
        EXPECT_TRUE(execs().empty());
        EXPECT_EQ(report->argv, (std::vector<std::string>{entry.command_name, "book.epub"}));
    }
}

INSTANTIATE_TEST_SUITE_P(LaunchTable, EveryKindThroughPath, testing::ValuesIn(launch_entries()),
                         [](const auto &info) { return test_name(info.param.command_name); });

TEST_F(Reexecution, DirectLauncherThroughALinkNeverReexecutes)
{
    // All direct entries share this test's one log, so the single empty check after the loop
    // covers every one of them.
    for (const auto &entry : entries_of_kind(false)) {
        // A link name per command keeps the links from colliding in scratch.
        std::string link = scratch.path() + "/" + entry.command_name + "-link";
        std::filesystem::create_symlink(macos + "/" + entry.command_name, link);
        Finished finished = start({.file = link, .argv = {link, "x"}, .env = traced()});
        auto report = parse_report(finished.out);
        ASSERT_TRUE(report) << entry.command_name;
        EXPECT_EQ(report->argv, (std::vector<std::string>{link, "x"})) << entry.command_name;
    }
    EXPECT_TRUE(execs().empty());
}

// How many arguments survive, by how the command was started and how many
// it was given.
struct Bound {
    std::string name;
    bool through_link;
    int argc;
    bool reexecutes;
};

void PrintTo(const Bound &bound, std::ostream *out)
{
    *out << bound.name;
}

class ArgumentBound : public Reexecution, public testing::WithParamInterface<Bound> {};

TEST_P(ArgumentBound, NoArgumentIsEverLost)
{
    const Bound &bound = GetParam();
    std::string file = quireondb;
    // Only through a link is the launcher off its canonical path; started directly it has nothing
    // to re-execute for.
    if (bound.through_link) {
        file = scratch.path() + "/db";
        std::filesystem::create_symlink(quireondb, file);
    }
    // argc counts argv[0], so an argc of 1023 passes 1022 numbered arguments.
    std::vector<std::string> further = numbered_arguments(bound.argc - 1);

    Finished finished = start({.file = file, .argv = with_further(file, further), .env = traced()});

    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.err, "");
    auto report = parse_report(finished.out);
    ASSERT_TRUE(report);
    // The cases fix the bound: through a link, argc 1023 is re-executed, while 1024 and 5000 are
    // handed over as started with no execv logged.
    if (bound.reexecutes) {
        EXPECT_EQ(execs(), one_execv(quireondb, static_cast<size_t>(bound.argc)));
        EXPECT_EQ(report->argv, with_further(quireondb, further));
    } else {
        EXPECT_TRUE(execs().empty());
        EXPECT_EQ(report->argv, with_further(file, further));
    }
}

INSTANTIATE_TEST_SUITE_P(Arguments, ArgumentBound,
                         testing::Values(Bound{"AllThatFitTheNewVectorAreReexecuted", true, 1023, true},
                                         Bound{"OneMoreIsHandedOverAsStarted", true, 1024, false},
                                         Bound{"ThousandsAreHandedOverAsStarted", true, 5000, false},
                                         Bound{"ThousandsUnderTheCanonicalPath", false, 5000, false}),
                         [](const auto &info) { return info.param.name; });

TEST_F(Reexecution, FailedExecvHandsOverInTheSameProcessAsStarted)
{
    std::string link = scratch.path() + "/db";
    std::filesystem::create_symlink(quireondb, link);
    std::vector<std::string> argv = with_further(link, odd_arguments);

    // FAULT_EXECV_ERRNO makes the preloaded library fail the execv with that errno while still
    // logging the attempt.
    Finished finished = start({.file = link, .argv = argv, .env = traced({"FAULT_EXECV_ERRNO=12"})});

    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.err, "") << "nothing is written";
    EXPECT_EQ(execs(), one_execv(quireondb, argv.size())) << "one attempt, no retry";
    auto report = parse_report(finished.out);
    ASSERT_TRUE(report);
    // After the failed attempt the original argv is kept, even though the canonical path was still
    // worked out.
    EXPECT_EQ(report->argv, argv);
    EXPECT_EQ(report->canonical_path, quireondb);
    EXPECT_EQ(report->pid, finished.pid);
}

TEST_F(Reexecution, FileNoLongerExecutableWhenReexecutingHandsOverAsStarted)
{
    // A copy, because the file's mode is changed here and the built bundle must stay untouched.
    std::string copy = macos_dir(copy_bundle(scratch.path())) + "/quireondb";
    std::string link = scratch.path() + "/db";
    std::filesystem::create_symlink(copy, link);

    // after_exec runs while the process is stopped before its first instruction, so the file loses
    // its execute bits before the launcher tries to re-execute it.
    Finished finished = start({.file = link, .argv = {link, "book.epub"}, .after_exec = [&](pid_t) {
                                   chmod(copy.c_str(), 0644);
                               }});

    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.err, "");
    auto report = parse_report(finished.out);
    ASSERT_TRUE(report) << finished.out << finished.err;
    // The environment carries no tracing here, so execv calls go unchecked; argv and pid show the
    // launcher handed over in place.
    EXPECT_EQ(report->argv, (std::vector<std::string>{link, "book.epub"}));
    EXPECT_EQ(report->canonical_path, copy);
    EXPECT_EQ(report->pid, finished.pid);
}

} // namespace
