// The window's identity on X11: what desktops tie it to the menu entry by and
// draw its icon from, and apply their rules by. The toolkit sets none of it.
#include "icon.h"
#include "platform.h"

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace velmora {

std::string resourceName(const char* programPath, const char* fromEnvironment)
{
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return fromEnvironment;
    }
    const char* base = programPath != nullptr ? programPath : "";
    if (const char* slash = std::strrchr(base, '/')) {
        base = slash + 1;
    }
    return *base != '\0' ? base : "velmora";
}

namespace {

// The instance name for WM_CLASS, and whether a window is still to get its
// identity.
std::string g_instance;
bool g_unnamed = false;

// Requests only, no replies waited for: an X error here goes to the
// toolkit's handler like any other, and the window keeps what it has.
void giveIdentity(Display* display, Window window)
{
    std::string className = "Velmora";
    XClassHint hint{g_instance.data(), className.data()};
    XSetClassHint(display, window, &hint);

    const auto pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);

    const std::vector<unsigned long> icon = packNetWmIcon(kWindowIcons.data(), kWindowIcons.size());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
    g_unnamed = false;
}

bool isTopLevel(Display* display, Window window)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
        return false;
    }
    if (children != nullptr) {
        XFree(children);
    }
    return parent == root;
}

// Gives a top-level window its identity on its way to being mapped, if the
// program's window has none yet.
void nameBeforeMap(Display* display, Window window)
{
    if (g_unnamed && isTopLevel(display, window)) {
        giveIdentity(display, window);
    }
}

}  // namespace

bool maximizedByDesktop()
{
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable window = glXGetCurrentDrawable();
    if (display == nullptr || window == 0) {
        return false;
    }
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    constexpr long kMostStates = 64;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, kMostStates, False,
                           XA_ATOM, &type, &format, &count, &after, &data) != Success ||
        data == nullptr) {
        return false;
    }
    const Atom vertical = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    const Atom horizontal = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    bool seenVertical = false;
    bool seenHorizontal = false;
    if (type == XA_ATOM && format == 32) {
        // Xlib hands 32-bit values over as longs.
        const auto* states = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            seenVertical = seenVertical || states[i] == vertical;
            seenHorizontal = seenHorizontal || states[i] == horizontal;
        }
    }
    XFree(data);
    return seenVertical && seenHorizontal;
}

void nameWindow(const char* programPath)
{
    g_instance = resourceName(programPath, std::getenv("RESOURCE_NAME"));
    g_unnamed = true;
}

void ensureWindowNamed()
{
    if (!g_unnamed) {
        return;
    }
    // The toolkit's window is the drawable its context was made current on.
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable window = glXGetCurrentDrawable();
    if (display == nullptr || window == 0) {
        return;
    }
    giveIdentity(display, window);
    XFlush(display);
}

}  // namespace velmora

// A window manager applies its rules by class (openbox's applications, KDE's
// window rules, i3's for_window, fvwm's Style) when it takes a window on,
// which is when the window is first mapped, and ICCCM wants WM_CLASS set
// before then. The toolkit maps its window inside glutCreateWindow, before
// the program could name it. So the program defines Xlib's XMapWindow
// itself: a shared toolkit's call comes here first (an executable's symbol
// comes before a library's), the window gets its identity, and the request
// goes on to Xlib's own. The window is mapped once and placed once. Where
// the toolkit's map does not pass this way, ensureWindowNamed names the
// window right after it is made.
extern "C" int XMapWindow(Display* display, Window window)
{
    using MapWindow = int (*)(Display*, Window);
    static const auto xlibMapWindow = reinterpret_cast<MapWindow>(dlsym(RTLD_NEXT, "XMapWindow"));
    velmora::nameBeforeMap(display, window);
    // Xlib linked statically leaves no next definition to find; mapping and
    // raising a new window is the same request and a restack.
    return xlibMapWindow != nullptr ? xlibMapWindow(display, window) : XMapRaised(display, window);
}
