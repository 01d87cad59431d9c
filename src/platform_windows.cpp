// Streams and console events on Windows.
#include "platform.h"

#include "glut.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace velmora {
namespace {

// Set by the console's handler thread and read by the frame timer.
std::atomic<bool> g_stopRequested{false};

// What Windows reports for a console program ended by Ctrl+C.
constexpr UINT kInterruptedStatus = 0xC000013AU;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        // TRUE: handled here, the frame timer ends the process. FALSE on a
        // second press: the default handler ends it at once.
        return g_stopRequested.exchange(true) ? FALSE : TRUE;
    default:
        // The console is closing, or the session ending: Windows ends the
        // process as soon as this returns, whatever the main thread is
        // doing, so the trace is written out from here. Nothing else writes
        // to standard output once the window is open.
        std::fflush(stdout);
        return FALSE;
    }
}

bool isOpen(int fd) { return _get_osfhandle(fd) != -1 && _get_osfhandle(fd) != -2; }

}  // namespace

void prepareStandardStreams()
{
    // A program started without a console, or with its handles closed, gets
    // the null device: writes then go nowhere instead of failing or blocking.
    if (!isOpen(0)) {
        std::freopen("NUL", "r", stdin);
    }
    if (!isOpen(1)) {
        std::freopen("NUL", "w", stdout);
    }
    if (!isOpen(2)) {
        std::freopen("NUL", "w", stderr);
    }
    // Text mode would write CR LF for each line end, after the buffer has
    // counted the characters: the trace is LF-terminated here as elsewhere.
    _setmode(_fileno(stdout), _O_BINARY);
}

void bufferTrace(char* buffer, std::size_t size) { std::setvbuf(stdout, buffer, _IOFBF, size); }

void armFrame(unsigned int intervalMs, void (*onFrame)(int), int value) { glutTimerFunc(intervalMs, onFrame, value); }

void watchStopSignals() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void stopIfSignalled()
{
    if (!g_stopRequested.load()) {
        return;
    }
    std::fflush(stdout);
    ExitProcess(kInterruptedStatus);
}

// Windows takes the window's icon and name from the executable itself.
void nameWindow(const char* /*programPath*/) {}
void ensureWindowNamed() {}

bool maximizedByDesktop() { return false; }

}  // namespace velmora
