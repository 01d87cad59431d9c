// The desktops the end-to-end tests run the program on: a private Xvfb,
// the window managers of X desktops, and weston's and sway's Xwayland.
#pragma once

#include "processes.h"

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace e2e {

// A private Xvfb with a 24-bit screen, and our own connection to it.
class XServer {
public:
    explicit XServer(int width = 1280, int height = 1024);
    // One that someone else runs, such as weston's Xwayland.
    XServer(const std::string& name, int width, int height);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& name() const { return name_; }  // ":N"
    Display* display() const { return display_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    std::optional<Child> xvfb_;
    std::string name_;
    Display* display_ = nullptr;
    int width_, height_;
};

// A desktop's window manager as its session starts it: its own home,
// runtime folder and D-Bus session. Ready once it has claimed the screen
// (_NET_SUPPORTING_WM_CHECK); a manager that does not is a failure.
class WindowManager {
public:
    // "openbox", "fluxbox", "xfwm4", "mutter", "kwin", "marco", "metacity" or "fvwm".
    // Each of configuration is a file's path under the user's configuration
    // folder and its text, as the user would write it.
    struct ConfigFile {
        std::string path;
        std::string text;
    };
    WindowManager(const XServer& server, const std::string& which, const std::vector<ConfigFile>& configuration = {});
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

private:
    std::string home_;
    std::string log_;
    std::optional<Child> wm_;
};

// weston on its headless back end with Xwayland: a Wayland desktop's X
// server, whose window manager is weston's own.
class Weston {
public:
    Weston(int width, int height);
    ~Weston();
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    const std::string& display() const { return display_; }  // ":N"

private:
    std::string home_;
    std::optional<Child> weston_;
    std::string display_;
};

// sway, the tiling Wayland desktop, on its headless back end with Xwayland.
// sway will not run as root: it runs as the user velmora-tests (which
// scripts/test creates) when the tests run as root. Xwayland lets only its
// own user in unless told; sway tells it to let in the tests' user too.
class Sway {
public:
    Sway(int width, int height);
    ~Sway();
    Sway(const Sway&) = delete;
    Sway& operator=(const Sway&) = delete;

    const std::string& display() const { return display_; }  // ":N"

private:
    std::string home_;
    std::optional<Child> sway_;
    std::string display_;
};

// Sends a window manager the client message that pagers and tools such as
// wmctrl send for a window (_NET_WM_STATE, _NET_CLOSE_WINDOW, ...).
void askWindowManager(Display* display, Window window, const char* message, const std::vector<long>& data);

}  // namespace e2e
