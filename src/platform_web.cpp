// Streams and frames in a browser, where velmora runs inside its own page
// (data/web/index.html) and the canvas is its window (platform_web.js).
#include "platform.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <cstdio>
#include <cstdlib>

namespace velmora {
namespace {

struct PendingFrame {
    long id = 0;
    void (*onFrame)(int) = nullptr;
    int value = 0;
};
PendingFrame g_frame;

EM_BOOL runFrame(double /*time*/, void* /*userData*/)
{
    g_frame.id = 0;
    g_frame.onFrame(g_frame.value);
    return EM_FALSE;
}

// The browser would still call a frame asked for before the exit, into a
// program that has ended.
void cancelFrame()
{
    if (g_frame.id != 0) {
        emscripten_cancel_animation_frame(g_frame.id);
        g_frame.id = 0;
    }
}

EM_JS(void, holdTraceInPage, (std::size_t size), { Module['holdTrace'](size); });

}  // namespace

// A page has no closed descriptors to stand in for.
void prepareStandardStreams() {}

void bufferTrace(char* /*buffer*/, std::size_t size)
{
    // Unbuffered here, so that every character reaches the page as it is
    // written, and the page cuts the blocks where a desktop's stream would.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    holdTraceInPage(size);
}

void armFrame(unsigned int /*intervalMs*/, void (*onFrame)(int), int value)
{
    g_frame.onFrame = onFrame;
    g_frame.value = value;
    g_frame.id = emscripten_request_animation_frame(runFrame, nullptr);
}

// A page gets no signals; closing its tab ends it without a word. What the
// exit still has to stop is the next frame.
void watchStopSignals() { std::atexit(cancelFrame); }

void stopIfSignalled() {}

// The page's title and icon are the window's identity in a browser.
void nameWindow(const char* /*programPath*/) {}
void ensureWindowNamed() {}

bool maximizedByDesktop() { return false; }

}  // namespace velmora
