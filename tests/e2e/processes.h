// Child processes for the end-to-end tests, and waiting with a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// Calls done() every few milliseconds until it is true or the time is up.
bool pollUntil(const std::function<bool()>& done, Ms timeout);

// A child process, killed when the object goes if it is still running.
class Child {
public:
    struct Options {
        std::vector<std::string> env;  // NAME=VALUE, added to or replacing ours
        std::vector<std::string> unset;
        int stdoutFd = -1;  // -1: inherit, -2: closed
        std::vector<int> ignoredSignals;
        int stderrFd = -1;
        int fd3 = -1;        // becomes descriptor 3 in the child
        bool group = false;  // its own process group, signalled whole
    };
    Child(const std::vector<std::string>& argv, const Options& options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // The raw wait status once the child has ended within timeout.
    std::optional<int> waitFor(Ms timeout);
    void signal(int sig);

private:
    pid_t pid_ = -1;
    bool group_ = false;
    std::optional<int> status_;
};

// Waits for the child and says how it ended, "exited 0" or "killed by signal 15".
std::string describeStatus(std::optional<int> status);

// Ends the test with what went wrong in the harness itself.
[[noreturn]] void fail(const std::string& what);

// A fresh folder, or file, under /tmp, for the tests' own use; and a
// folder's removal with everything in it.
std::string makeTempDir();
std::string makeTempFile();
void removeTree(const std::string& path);

}  // namespace e2e
