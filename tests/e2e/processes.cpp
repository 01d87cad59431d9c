/*
 * Runs the program under test and its helpers as child processes, and waits on them with
 * deadlines. Child forks, sets up the environment, signals and descriptors in the new process,
 * then execs. Its running() reaps the child without blocking and keeps the raw wait status, which
 * waitFor() and describeStatus() then read. pollUntil() is the shared waiting loop, and fail()
 * turns an error in the harness into an exception that ends the test.
 */
#include "processes.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace e2e {

void fail(const std::string& what) { throw std::runtime_error(what); }

// A desktop's home folder, with whatever the desktop left in it.
void removeTree(const std::string& path)
{
    const std::string command = "rm -rf '" + path + "'";
    // A nonzero exit only prints a warning, so a cleanup that fails does not fail the test.
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "could not remove %s\n", path.c_str());
    }
}

std::string makeTempDir()
{
    // mkdtemp replaces the six X characters in place, so the name must be a writable array, not a
    // pointer to a literal.
    char name[] = "/tmp/velmora-e2e-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        fail("mkdtemp failed");
    }
    return name;
}

std::string makeTempFile()
{
    char name[] = "/tmp/velmora-e2e-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
        fail("mkstemp failed");
    }
    // Only the name is wanted: the descriptor is closed, and whoever uses the file opens it again.
    close(fd);
    return name;
}

bool pollUntil(const std::function<bool()>& done, Ms timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // done() runs before the deadline is checked, so even a zero timeout tries it once;
        // waitFor(Ms(0)) relies on this to pick up a status without waiting.
        if (done()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(Ms(5));
    }
}

// ---- Child -------------------------------------------------------------------

Child::Child(const std::vector<std::string>& argv, const Options& options)
{
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    group_ = options.group;
    pid_ = fork();
    if (pid_ < 0) {
        fail("fork failed");
    }
    if (pid_ == 0) {
        if (options.group) {
            // setpgid(0, 0) makes the child lead a group whose id is its own pid, which is what
            // lets the destructor reach the group with kill(-pid_).
            setpgid(0, 0);
        }
        for (const std::string& name : options.unset) {
            unsetenv(name.c_str());
        }
        for (const std::string& pair : options.env) {
            // putenv keeps the pointer it is given rather than a copy; the strings in options stay
            // alive in the forked copy until exec replaces it.
            putenv(const_cast<char*>(pair.c_str()));
        }
        for (const int sig : options.ignoredSignals) {
            std::signal(sig, SIG_IGN);
        }
        if (options.stdoutFd >= 0) {
            dup2(options.stdoutFd, 1);
        } else if (options.stdoutFd == -2) {
            close(1);
        }
        if (options.stderrFd >= 0) {
            dup2(options.stderrFd, 2);
        }
        if (options.fd3 >= 0) {
            dup2(options.fd3, 3);
        }
        // Descriptors from 3 up to 1023 are closed, or from 4 when fd3 was given, so the program
        // inherits none of the harness's descriptors.
        const int keep = options.fd3 >= 0 ? 4 : 3;
        for (int fd = keep; fd < 1024; ++fd) {
            close(fd);
        }
        execvp(args[0], args.data());
        std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
        // _exit skips the atexit handlers and stdio buffers that the forked copy shares with the
        // test; 127 is the shell's status for a command that cannot be run.
        _exit(127);
    }
}

Child::~Child()
{
    if (group_) {
        // Whatever it started too, such as a session bus.
        ::kill(-pid_, SIGKILL);
    }
    if (running()) {
        ::kill(pid_, SIGKILL);
        waitFor(Ms(5000));
    }
}

bool Child::running()
{
    if (status_) {
        return false;
    }
    int status = 0;
    // WNOHANG returns at once. The status is kept only when this pid is reported, so later calls
    // answer from status_ and never wait on a pid that is already reaped.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return false;
    }
    return true;
}

std::optional<int> Child::waitFor(Ms timeout)
{
    // The result of pollUntil is not needed: an empty status_ already says that the child outlived
    // the timeout.
    pollUntil([this] { return !running(); }, timeout);
    return status_;
}

void Child::signal(int sig)
{
    if (running()) {
        ::kill(pid_, sig);
    }
}

std::string describeStatus(std::optional<int> status)
{
    if (!status) {
        return "still running";
    }
    if (WIFEXITED(*status)) {
        return "exited " + std::to_string(WEXITSTATUS(*status));
    }
    if (WIFSIGNALED(*status)) {
        return "killed by signal " + std::to_string(WTERMSIG(*status));
    }
    return "ended with wait status " + std::to_string(*status);
}

}  // namespace e2e
