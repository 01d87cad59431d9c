// What the end-to-end tests read off windows on an X server: the program's
// window by its title, properties of 32-bit values, whether a window manager
// has taken a window on.
#pragma once

#include <X11/Xlib.h>

#include <vector>

namespace e2e {

// The program may end while we still talk about its window; an X error then is
// expected and must not end the test process as Xlib's default handler would.
int ignoreXError(Display* display, XErrorEvent* event);

bool isViewable(Display* display, Window w);

// A property of 32-bit values of the given type, empty where the window has
// none. Xlib hands such values over as longs, sign-extended.
std::vector<unsigned long> property32(Display* display, Window w, Atom name, Atom type);

// Whether a window manager has taken the window on: WM_STATE, NormalState.
bool takenOn(Display* display, Window w);

// The program's window, titled "Velmora for Oruna (pelkadi 2001)", anywhere
// below under; only a viewable one if asked.
Window findTitled(Display* display, Window under, bool viewable = true);

}  // namespace e2e
