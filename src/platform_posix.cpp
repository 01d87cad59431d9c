// Streams and signals on POSIX systems.
#include "platform.h"

#include "glut.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <initializer_list>

namespace velmora {
namespace {

// Written by a signal handler and read by the frame timer; only a lock-free
// atomic is safe to share that way.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void setAction(int sig, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
}

extern "C" void noteStopSignal(int sig)
{
    if (g_stopSignal.exchange(sig) != 0) {
        // Still waiting for the first one: end now. The signal is blocked
        // while its handler runs, so it lands, with its default action, the
        // moment this returns.
        setAction(sig, SIG_DFL);
        raise(sig);
    }
}

}  // namespace

void prepareStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open takes the lowest free descriptor, which is this one.
            open("/dev/null", O_RDWR);
        }
    }
}

void bufferTrace(char* buffer, std::size_t size) { std::setvbuf(stdout, buffer, _IOFBF, size); }

void armFrame(unsigned int intervalMs, void (*onFrame)(int), int value) { glutTimerFunc(intervalMs, onFrame, value); }

void watchStopSignals()
{
    // sigaction throughout: the C library's signal is unspecified in a
    // process with threads, and the renderer starts some.
    setAction(SIGPIPE, SIG_IGN);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;
        }
        setAction(sig, noteStopSignal);
    }
}

void stopIfSignalled()
{
    const int sig = g_stopSignal.load();
    if (sig == 0) {
        return;
    }
    std::fflush(stdout);
    setAction(sig, SIG_DFL);
    raise(sig);
}

#if !defined(VELMORA_X11)
// A system without X11 (macOS) takes the window's identity from the
// application itself.
void nameWindow(const char* /*programPath*/) {}
void ensureWindowNamed() {}
bool maximizedByDesktop() { return false; }
#endif

}  // namespace velmora
