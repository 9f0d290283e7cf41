/*
 * Runs a child process for the tests and collects its output and exit state. start copies argv,
 * builds the child's environment from the parent's plus overrides, and forks. The child points
 * stdout and stderr at pipes, optionally duplicates an inherited descriptor onto 3, changes
 * directory when asked, and execs through execvp. When after_exec is set, the child asks to be
 * traced, so the parent sees it stop at the exec, runs the hook and detaches. The parent then
 * reads both pipes until each closes and reaps the child, while TempDir makes a unique directory
 * and removes it with all its contents when destroyed.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace {

// An override replaces every inherited variable of the same name (the text before '='), and
// overrides go last in their given order; with PATH=/bin inherited and PATH=/x overridden, only
// PATH=/x remains.
std::vector<std::string> environment_with(const std::vector<std::string> &overrides)
{
    std::vector<std::string> result;
    auto overridden = [&](const std::string &entry) {
        std::string name = entry.substr(0, entry.find('='));
        for (const auto &o : overrides)
            if (o.substr(0, o.find('=')) == name)
                return true;
        return false;
    };
    for (char **e = environ; *e != nullptr; ++e)
        if (!overridden(*e))
            result.emplace_back(*e);
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

// Points into each string's own buffer and ends with nullptr, as execvp expects; the strings must
// outlive the pointers and must not be resized.
std::vector<char *> pointers_to(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    for (auto &s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Runs only in the forked child: a failed chdir exits with 126 and a returning execvp with 127,
// and the parent sees these as exit statuses.
[[noreturn]] void exec_child(const Start &how, std::vector<char *> &argv, std::vector<char *> &env,
                             int out, int err)
{
    // dup2 clears close-on-exec on the new descriptor, so 1 and 2 survive the exec while the
    // original O_CLOEXEC pipe ends close.
    dup2(out, 1);
    dup2(err, 2);
    if (how.inherited_fd >= 0)
        dup2(how.inherited_fd, 3);
    if (!how.cwd.empty() && chdir(how.cwd.c_str()) != 0)
        _exit(126);
    if (how.after_exec)
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    // execvp searches the PATH of the calling process, so take the new
    // environment first.
    environ = env.data();
    execvp(how.file.c_str(), argv.data());
    _exit(127);
}

void drain(int out, int err, std::string &out_text, std::string &err_text)
{
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string *texts[2] = {&out_text, &err_text};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0)
            throw std::runtime_error("poll failed");
        for (int i = 0; i < 2; ++i) {
            // A slot set to -1 is ignored by poll, and revents of 0 means nothing happened on that
            // pipe.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

} // namespace

Finished start(const Start &how)
{
    std::vector<std::string> argv_strings = how.argv;
    std::vector<std::string> env_strings = environment_with(how.env);
    std::vector<char *> argv = pointers_to(argv_strings);
    std::vector<char *> env = pointers_to(env_strings);

    int out[2], err[2];
    // O_CLOEXEC keeps these descriptors out of the exec'd image; only the copies dup2 makes in the
    // child survive.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    Finished finished;
    finished.pid = fork();
    if (finished.pid < 0)
        throw std::runtime_error("fork failed");
    if (finished.pid == 0)
        exec_child(how, argv, env, out[1], err[1]);
    // The parent must drop its write ends, or drain would never see end of file.
    close(out[1]);
    close(err[1]);

    int status = 0;
    bool reaped = false;
    if (how.after_exec) {
        // The first wait returns the exec stop; if the child exited instead (for example, 126 from
        // chdir), it is already reaped and no second wait follows.
        waitpid(finished.pid, &status, 0);
        reaped = !WIFSTOPPED(status);
        if (!reaped) {
            how.after_exec(finished.pid);
            // Detaching lets the stopped child run on untraced.
            ptrace(PTRACE_DETACH, finished.pid, nullptr, nullptr);
        }
    }

    // Reading comes before the final wait, so a child that fills a pipe is not left blocked while
    // the parent waits.
    drain(out[0], err[0], finished.out, finished.err);
    if (!reaped)
        waitpid(finished.pid, &status, 0);
    finished.exited = WIFEXITED(status);
    // The status is -1 when the child did not exit normally, and the signal is 0 when no signal
    // ended it.
    finished.status = finished.exited ? WEXITSTATUS(status) : -1;
    finished.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return finished;
}

TempDir::TempDir()
{
    // mkdtemp rewrites the XXXXXX in place, so pattern holds the created directory's path
    // afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "quireon-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing, and any failure is ignored.
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string &path)
{
    // A file that cannot be opened yields an empty string rather than an error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
