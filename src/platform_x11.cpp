// The window's identity on X11: what desktops tie it to the menu entry by and
// draw its icon from. The toolkit sets none of it.
#include "icon.h"
#include "platform.h"

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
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

void nameWindow(const char* programPath)
{
    // The toolkit's window is the drawable its context was made current on.
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable window = glXGetCurrentDrawable();
    if (display == nullptr || window == 0) {
        return;
    }
    // Requests only, no replies waited for: an X error here goes to the
    // toolkit's handler like any other, and the window keeps what it has.
    std::string instance = resourceName(programPath, std::getenv("RESOURCE_NAME"));
    std::string className = "Velmora";
    XClassHint hint{instance.data(), className.data()};
    XSetClassHint(display, window, &hint);

    const auto pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);

    const std::vector<unsigned long> icon = packNetWmIcon(kWindowIcons.data(), kWindowIcons.size());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
    XFlush(display);
}

}  // namespace velmora
