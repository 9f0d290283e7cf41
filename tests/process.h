// Starting an entry point as a real process and collecting what it did.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct Start {
    // A path to execute, or a bare name looked up in PATH as a shell would.
    std::string file = {};
    // The exact argument vector, argv[0] included; it may be empty.
    std::vector<std::string> argv = {};
    // NAME=value entries laid over the test's own environment.
    std::vector<std::string> env = {};
    // Working directory; empty keeps the test's.
    std::string cwd = {};
    // Runs once the new image is loaded but before its first instruction,
    // with the process stopped: the window in which a user could delete or
    // change the file while the command starts.
    std::function<void(pid_t)> after_exec = {};
    // A descriptor the process inherits as its descriptor 3.
    int inherited_fd = -1;
};

struct Finished {
    pid_t pid = -1;
    bool exited = false;
    int status = -1;  // exit status when exited
    int signal = 0;   // terminating signal otherwise
    std::string out;
    std::string err;
};

Finished start(const Start &how);

// A temporary directory removed with everything in it when it goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

std::string read_file(const std::string &path);
