/*
 * Answers what the tests ask of windows on an X server through plain Xlib queries. property32
 * reads a whole 32-bit property, and takenOn reads WM_STATE through it. findTitled searches the
 * window tree depth first from a given window for the first one named with the program's title,
 * optionally only a viewable one.
 */
#include "window_properties.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstring>

namespace e2e {
namespace {

const char* const kTitle = "Velmora for Oruna (pelkadi 2001)";

bool isTitled(Display* display, Window w)
{
    char* name = nullptr;
    bool match = false;
    if (XFetchName(display, w, &name) != 0 && name != nullptr) {
        match = std::strcmp(name, kTitle) == 0;
        XFree(name);
    }
    return match;
}

}  // namespace

int ignoreXError(Display* /*display*/, XErrorEvent* /*event*/) { return 0; }

bool isViewable(Display* display, Window w)
{
    XWindowAttributes attributes{};
    // A failed query, as for a window already gone, counts as not viewable.
    return XGetWindowAttributes(display, w, &attributes) != 0 && attributes.map_state == IsViewable;
}

std::vector<unsigned long> property32(Display* display, Window w, Atom name, Atom type)
{
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    // Long enough for any icon: the length is counted in 32-bit units.
    const int got =
        XGetWindowProperty(display, w, name, 0, 1L << 22, False, type, &actual, &format, &items, &after, &data);
    // A property of another type or format gives an empty vector, and any returned data is still
    // freed.
    if (got == Success && actual == type && format == 32) {
        const auto* v = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < items; ++i) {
            // The mask undoes sign extension: a stored 0xFFFFFFFF, read back as the long -1,
            // becomes 4294967295.
            values.push_back(v[i] & 0xFFFFFFFFUL);
        }
    }
    if (data != nullptr) {
        XFree(data);
    }
    return values;
}

bool takenOn(Display* display, Window w)
{
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    const std::vector<unsigned long> state = property32(display, w, wmState, wmState);
    // Withdrawn and Iconic states both count as not taken on.
    return !state.empty() && state[0] == NormalState;
}

Window findTitled(Display* display, Window under, bool viewable)
{
    if (isTitled(display, under) && (!viewable || isViewable(display, under))) {
        return under;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // A failed query, for a window gone meanwhile, ends this branch with nothing found.
    if (XQueryTree(display, under, &root, &parent, &children, &count) == 0) {
        return 0;
    }
    Window found = 0;
    // The loop stops at the first match in the order XQueryTree lists the children.
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        found = findTitled(display, children[i], viewable);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

}  // namespace e2e
