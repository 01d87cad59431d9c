// What the process does with its standard streams, its signals and its
// console: the only part of velmora that differs between systems. One file
// per system defines these (platform_posix.cpp, platform_windows.cpp).
#pragma once

namespace velmora {

// Puts a harmless stand-in (the null device) behind any standard stream that
// is closed, so that the next file opened, the display connection, cannot
// take its place; on Windows also writes standard output in binary mode, so
// that the trace is the same characters everywhere.
void prepareStandardStreams();

// Ctrl+C, a kill, a closed terminal or console end the program without losing
// the end of the trace: the handlers only note the request, and
// stopIfSignalled, run from the frame timer, writes the trace out and ends
// the process as that request would have. A second request while the first
// is still waiting ends the process at once, in case the first is stuck
// behind a display that does not answer. A request ignored at start (nohup)
// stays ignored, and a reader that goes away (velmora | head) ends nothing.
void watchStopSignals();
void stopIfSignalled();

}  // namespace velmora
