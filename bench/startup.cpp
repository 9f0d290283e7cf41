// Start-up benchmark: the wall time from spawning an entry point to its exit,
// for each road a command can be started by, set against the floor.
//
//   startup-bench [--rounds N] [--smoke]
//
// All roads are laid out in one throwaway copy of the built bundle, so they
// start from the same file system. After a warm-up, rounds interleave the
// roads, each round taking every road once, so a slow spell of the machine
// falls on all of them alike; each road is judged by its median over the
// rounds. The launcher library's report goes to /dev/null: the time a
// terminal or a pipe takes to take it in is not start-up.
#include "bundle.h"
#include "process.h"
#include "trampolines.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

constexpr int default_rounds = 3000;
constexpr int smoke_rounds = 3;

// A launcher re-executes with at most this many arguments after argv[0]; past
// it the start is handed over as it came.
constexpr int most_reexecuted_arguments = 1022;

struct Road {
    std::string label;
    std::string file;
    std::vector<std::string> argv;
    // The most this road may take, in multiples of the floor; 0 for none.
    double target = 0;
    std::vector<long long> nanoseconds = {};
    std::vector<char *> argv_pointers = {};
};

struct Roads {
    std::vector<Road> list;
    size_t floor = 0, reexecution = 0, trampoline = 0, shell_script = 0;
    size_t growth_from = 0;  // roads from here on show how the cost grows
};

std::vector<std::string> with_arguments(const std::string &argv0, int count)
{
    std::vector<std::string> argv = {argv0};
    for (int i = 1; i <= count; ++i) {
        char argument[32];
        snprintf(argument, sizeof argument, "book-%05d.epub", i);
        argv.emplace_back(argument);
    }
    return argv;
}

// A chain of links, each naming the one before it, the first the target;
// returns the last.
std::string link_chain(const std::string &target, const std::string &directory, int links)
{
    fs::create_directories(directory);
    std::string previous = target;
    for (int i = 1; i <= links; ++i) {
        std::string link = directory + "/link-" + std::to_string(i);
        fs::create_symlink(previous, link);
        previous = link;
    }
    return previous;
}

// What a packager writes when there is no trampoline: a nested bundle whose
// executable is a shell script that finds its own directory and execs the
// command launcher of the main bundle.
std::string shell_script_trampoline(const std::string &bundle)
{
    std::string macos = bundle + "/Contents/Tome Viewer Script.app/Contents/MacOS";
    fs::create_directories(macos);
    std::string script = macos + "/tome-viewer";
    std::ofstream(script) << "#!/bin/sh\n"
                             "dir=$(cd \"$(dirname \"$0\")\" && pwd -P)\n"
                             "exec \"$dir/../../../MacOS/tome-viewer\" \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    return script;
}

Roads lay_out_roads(const std::string &bundle, const std::string &scratch)
{
    const std::string macos = macos_dir(bundle);
    const std::string reexecuting = macos + "/quireondb";
    const std::string direct = macos + "/tome-viewer";
    const std::string link = scratch + "/quireondb";
    fs::create_symlink(reexecuting, link);

    Roads roads;
    auto add = [&](std::string label, std::string file, std::vector<std::string> argv, double target = 0) {
        roads.list.push_back({std::move(label), std::move(file), std::move(argv), target});
        return roads.list.size() - 1;
    };

    roads.floor = add("floor: bench-floor", macos + "/bench-floor", {macos + "/bench-floor"});
    add("direct launcher: tome-viewer", direct, {direct}, 1.03);
    add("re-executing launcher, canonical path: quireondb", reexecuting, {reexecuting}, 1.03);
    roads.reexecution = add("re-execution: symbolic link to quireondb", link, {link}, 2.05);

    std::string trampoline = trampoline_path(bundle, trampolines().front());
    roads.trampoline = add("trampoline: tome-viewer-trampoline", trampoline, {trampoline}, 2.05);

    std::string script = shell_script_trampoline(bundle);
    roads.shell_script = add("shell-script trampoline: /bin/sh", script, {script});

    roads.growth_from = roads.list.size();
    for (int count : {1, 100, most_reexecuted_arguments, most_reexecuted_arguments + 1, 5000}) {
        add("re-execution, " + std::to_string(count) + (count == 1 ? " argument" : " arguments"), link,
            with_arguments(link, count));
    }
    for (int links : {1, 8, 32}) {
        std::string last = link_chain(reexecuting, scratch + "/chain-" + std::to_string(links), links);
        add("quireondb through " + std::to_string(links) + (links == 1 ? " link" : " chained links"), last,
            {last});
    }

    for (Road &road : roads.list) {
        for (std::string &argument : road.argv)
            road.argv_pointers.push_back(argument.data());
        road.argv_pointers.push_back(nullptr);
    }
    return roads;
}

long long now_nanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Starts the road once and waits for it to end. Returns the nanoseconds from
// spawn to exit, or -1 when it did not exit with status 0.
long long take(const Road &road, const posix_spawn_file_actions_t &output_to_null)
{
    pid_t pid;
    long long started = now_nanoseconds();
    int error = posix_spawn(&pid, road.file.c_str(), &output_to_null, nullptr, road.argv_pointers.data(), environ);
    if (error != 0) {
        fprintf(stderr, "%s: cannot start %s: %s\n", road.label.c_str(), road.file.c_str(), strerror(error));
        return -1;
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            perror("waitpid");
            return -1;
        }
    }
    long long ended = now_nanoseconds();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (WIFEXITED(status))
            fprintf(stderr, "%s: exited with status %d\n", road.label.c_str(), WEXITSTATUS(status));
        else
            fprintf(stderr, "%s: ended by signal %d\n", road.label.c_str(), WTERMSIG(status));
        return -1;
    }
    return ended - started;
}

// The median of the samples the rounds pick, in microseconds.
double median_microseconds(const std::vector<long long> &nanoseconds, const std::vector<size_t> &rounds)
{
    std::vector<long long> samples;
    samples.reserve(rounds.size());
    for (size_t round : rounds)
        samples.push_back(nanoseconds[round]);
    std::sort(samples.begin(), samples.end());
    size_t middle = samples.size() / 2;
    long long twice = samples.size() % 2 == 1 ? 2 * samples[middle] : samples[middle - 1] + samples[middle];
    return static_cast<double>(twice) / 2000.0;
}

std::vector<size_t> every_round(size_t count)
{
    std::vector<size_t> rounds(count);
    for (size_t i = 0; i < count; ++i)
        rounds[i] = i;
    return rounds;
}

struct Ratio {
    double value;
    double low, high;  // where 95% of the rounds' resamplings put it
};

// How much slower the one road is than the other, the ratio of their
// medians, and how far that ratio moves when the rounds are drawn again with
// replacement: start times spread widely here, and a target a few per cent
// above the floor is only met if the spread says so too. A drawn round
// brings both roads' times from it, as they ran side by side.
Ratio ratio_of_medians(const Road &slower, const Road &faster)
{
    size_t count = slower.nanoseconds.size();
    std::vector<size_t> rounds = every_round(count);
    Ratio ratio = {median_microseconds(slower.nanoseconds, rounds) / median_microseconds(faster.nanoseconds, rounds),
                   0, 0};

    constexpr size_t resamplings = 400;
    std::mt19937 draw(20261216);
    std::uniform_int_distribution<size_t> any_round(0, count - 1);
    std::vector<double> drawn;
    for (size_t i = 0; i < resamplings; ++i) {
        for (size_t &round : rounds)
            round = any_round(draw);
        drawn.push_back(median_microseconds(slower.nanoseconds, rounds) /
                        median_microseconds(faster.nanoseconds, rounds));
    }
    std::sort(drawn.begin(), drawn.end());
    ratio.low = drawn[resamplings * 25 / 1000];
    ratio.high = drawn[resamplings * 975 / 1000 - 1];
    return ratio;
}

// Pads to a width in characters, not bytes: labels and verdicts use UTF-8.
std::string padded(const std::string &text, size_t width)
{
    size_t characters = 0;
    for (unsigned char c : text)
        if ((c & 0xc0) != 0x80)
            ++characters;
    return text + std::string(characters < width ? width - characters : 0, ' ');
}

std::string formatted(const char *format, double value)
{
    char text[64];
    snprintf(text, sizeof text, format, value);
    return text;
}

std::string interval(const Ratio &ratio)
{
    return formatted("%.3f", ratio.low) + "–" + formatted("%.3f", ratio.high);
}

// A verdict on the ratio, and on its whole 95% interval when that disagrees.
std::string verdict(bool met, bool low_met, bool high_met)
{
    if (low_met && high_met)
        return "met";
    if (!low_met && !high_met)
        return "MISSED";
    return met ? "met, within the noise" : "MISSED, within the noise";
}

void print_line(std::string line)
{
    line.erase(line.find_last_not_of(' ') + 1);
    printf("%s\n", line.c_str());
}

constexpr size_t label_width = 50;

void print_header(const char *first, const char *median, const char *ratio)
{
    printf("%s%s%s%s%s\n", padded(first, label_width).c_str(), padded(median, 12).c_str(), padded(ratio, 9).c_str(),
           padded("95% interval", 15).c_str(), "target");
}

void print_row(const Road &road, const Road &floor)
{
    std::string line = padded(road.label, label_width);
    double median = median_microseconds(road.nanoseconds, every_round(road.nanoseconds.size()));
    line += padded(formatted("%9.1f", median), 12);
    if (&road == &floor) {
        printf("%s%7.3f\n", line.c_str(), 1.0);
        return;
    }
    Ratio ratio = ratio_of_medians(road, floor);
    line += padded(formatted("%7.3f", ratio.value), 9) + padded(interval(ratio), 15);
    if (road.target > 0) {
        line += formatted("≤ %.2f ", road.target) +
                verdict(ratio.value <= road.target, ratio.low <= road.target, ratio.high <= road.target);
    }
    print_line(line);
}

void print_comparison(const char *label, const Road &slower, const Road &faster, double at_least)
{
    std::string line = padded(label, label_width);
    Ratio ratio = ratio_of_medians(slower, faster);
    line += padded("", 12) + padded(formatted("%7.3f", ratio.value), 9) + padded(interval(ratio), 15);
    if (at_least > 0) {
        line += formatted("≥ %.2f ", at_least) +
                verdict(ratio.value >= at_least, ratio.low >= at_least, ratio.high >= at_least);
    }
    print_line(line);
}

void print_table(const Roads &roads, int rounds, int warm_up, bool smoke)
{
    const Road &floor = roads.list[roads.floor];
    printf("Spawn to exit, median of %d interleaved rounds a road after %d warm-up rounds%s\n\n", rounds, warm_up,
           smoke ? " (smoke run: the times mean nothing)" : "");
    print_header("road", "median µs", "× floor");
    for (size_t i = 0; i < roads.list.size(); ++i) {
        if (i == roads.growth_from)
            printf("\nhow the cost grows\n");
        print_row(roads.list[i], floor);
    }
    printf("\n");
    print_header("comparison", "", "ratio");
    print_comparison("shell script ÷ trampoline", roads.list[roads.shell_script], roads.list[roads.trampoline], 3.0);
    print_comparison("shell script ÷ re-execution", roads.list[roads.shell_script], roads.list[roads.reexecution],
                     0);
    printf("\nA re-executing launcher re-executes with at most %d arguments; with more it hands\n"
           "over as it was started, without the second exec.\n",
           most_reexecuted_arguments);
}

int usage(const char *program)
{
    fprintf(stderr, "usage: %s [--rounds N] [--smoke]\n", program);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = default_rounds;
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
            rounds = smoke_rounds;
        } else if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            char *end;
            long value = strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 1 || value > 1000000)
                return usage(argv[0]);
            rounds = static_cast<int>(value);
        } else {
            return usage(argv[0]);
        }
    }
    // Long enough for the page cache, the dynamic loader's caches and the
    // processor's clock to settle; the smoke run only checks the roads.
    int warm_up = smoke ? 0 : std::max(20, rounds / 20);

    TempDir scratch;
    std::string bundle = copy_bundle(scratch.path());
    Roads roads = lay_out_roads(bundle, scratch.path());
    if (!fs::exists(roads.list[roads.floor].file)) {
        fprintf(stderr, "the floor is missing from %s: build the bench-floor target\n", macos_dir(bundle).c_str());
        return 1;
    }

    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_t output_to_null;
    if (null < 0 || posix_spawn_file_actions_init(&output_to_null) != 0 ||
        posix_spawn_file_actions_adddup2(&output_to_null, null, STDOUT_FILENO) != 0) {
        perror("/dev/null");
        return 1;
    }

    for (Road &road : roads.list)
        road.nanoseconds.reserve(static_cast<size_t>(rounds));
    // Each round takes the roads in a new order: a start runs measurably
    // faster or slower after some roads than after others, and a fixed order
    // would charge that to the same road every time.
    std::vector<Road *> order;
    for (Road &road : roads.list)
        order.push_back(&road);
    std::mt19937 shuffling(20261216);
    fprintf(stderr, "Taking %zu roads %d times each after %d warm-up rounds...\n", order.size(), rounds, warm_up);
    for (int round = 0; round < warm_up + rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffling);
        for (Road *road_in_turn : order) {
            Road &road = *road_in_turn;
            long long taken = take(road, output_to_null);
            if (taken < 0)
                return 1;
            if (round >= warm_up)
                road.nanoseconds.push_back(taken);
        }
    }

    posix_spawn_file_actions_destroy(&output_to_null);
    close(null);
    print_table(roads, rounds, warm_up, smoke);
    return 0;
}
