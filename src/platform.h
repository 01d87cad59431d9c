// What the process does with its standard streams, its signals, its console,
// its frames and its window's identity: the only part of velmora that differs
// between systems. One file per system defines these (platform_posix.cpp,
// platform_windows.cpp, platform_web.cpp for a browser), and platform_x11.cpp
// the window's identity where the display is X11. In a browser the toolkit
// (platform_web.js) and the fixed-function GL (platform_web_gl.cpp) are the
// page's own too.
#pragma once

#include <cstddef>
#include <string>

namespace velmora {

// Puts a harmless stand-in (the null device) behind any standard stream that
// is closed, so that the next file opened, the display connection, cannot
// take its place; on Windows also writes standard output in binary mode, so
// that the trace is the same characters everywhere.
void prepareStandardStreams();

// Makes standard output the trace's stream: fully buffered in blocks of size
// characters, each written out only once it is full and a further character
// arrives, and the rest at a normal exit. In a browser the page holds the
// blocks, as the C library there writes its buffer out at line ends.
void bufferTrace(char* buffer, std::size_t size);

// Calls onFrame(value) once for the next frame: intervalMs from now on the
// toolkit's timer, or in a browser at its next animation frame, which follows
// the screen's refresh and pauses in a hidden tab.
void armFrame(unsigned int intervalMs, void (*onFrame)(int), int value);

// Ctrl+C, a kill, a closed terminal or console end the program without losing
// the end of the trace: the handlers only note the request, and
// stopIfSignalled, run from the frame timer, writes the trace out and ends
// the process as that request would have. A second request while the first
// is still waiting ends the process at once, in case the first is stuck
// behind a display that does not answer. A request ignored at start (nohup)
// stays ignored, and a reader that goes away (velmora | head) ends nothing.
void watchStopSignals();
void stopIfSignalled();

// Gives the window what a desktop ties it to the program's menu entry by,
// draws its icon from and applies its rules by: on X11, WM_CLASS (the
// instance name from RESOURCE_NAME or the program's file name, the class
// "Velmora"), _NET_WM_PID and _NET_WM_ICON. Called before the window is
// made: the window manager finds them there when it first takes the window
// on. ensureWindowNamed, called once the window is made, sets them where the
// toolkit mapped the window some other way. Elsewhere the system takes these
// from the program file itself, and these do nothing. A failure here changes
// nothing else.
void nameWindow(const char* programPath);
void ensureWindowNamed();

// Whether the desktop has the window maximized both ways, which is also how
// a tiling window manager (sway, i3) marks a window in its tile: the window's
// size and place are then the desktop's, not the program's. False where the
// desktop does not say.
bool maximizedByDesktop();

// The instance name of WM_CLASS, as X programs choose it.
std::string resourceName(const char* programPath, const char* fromEnvironment);

}  // namespace velmora
