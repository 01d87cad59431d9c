// What the end-to-end tests need to run the real program as a user meets it:
// child processes, a private Xvfb, a window manager, a clock that only moves
// when told to, and a window to look at and type into.
#pragma once

#include <X11/Xlib.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// Calls done() every few milliseconds until it is true or the time is up.
bool pollUntil(const std::function<bool()>& done, Ms timeout);

// A child process, killed when the object goes if it is still running.
class Child {
public:
    struct Options {
        std::vector<std::string> env;  // NAME=VALUE, added to or replacing ours
        std::vector<std::string> unset;
        int stdoutFd = -1;  // -1: inherit, -2: closed
        std::vector<int> ignoredSignals;
        int stderrFd = -1;
        int fd3 = -1;        // becomes descriptor 3 in the child
        bool group = false;  // its own process group, signalled whole
    };
    Child(const std::vector<std::string>& argv, const Options& options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // The raw wait status once the child has ended within timeout.
    std::optional<int> waitFor(Ms timeout);
    void signal(int sig);

private:
    pid_t pid_ = -1;
    bool group_ = false;
    std::optional<int> status_;
};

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

// The calendar and monotonic clocks the program sees, frozen by libfaketime
// and moved only by set().
class FakeClock {
public:
    static constexpr std::int64_t kStart = 1767225600;  // 2026-01-01 00:00:00 UTC
    FakeClock();
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void set(std::int64_t msAfterStart);
    std::vector<std::string> env() const;

private:
    std::string path_;
};

struct Geometry {
    int x, y, width, height;  // the drawing area, in root coordinates
    bool operator==(const Geometry& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
    bool operator!=(const Geometry& o) const { return !(*this == o); }
};
std::string str(const Geometry& g);
inline void PrintTo(const Geometry& g, std::ostream* out) { *out << str(g); }

// The decoration a window manager puts around a window, as it announces it
// in _NET_FRAME_EXTENTS.
struct Extents {
    int left, right, top, bottom;
};

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const Rgb& o) const { return !(*this == o); }
};

struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;  // rows from the top
    const Rgb& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    Rgb& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    void savePpm(const std::string& path) const;
};

// The real velmora on a server, its standard output read through a pipe.
class Velmora {
public:
    struct Options {
        enum class Trace { Pipe, ReaderGone, DevFull, Closed };
        const FakeClock* clock = nullptr;  // null: the real clock
        Trace trace = Trace::Pipe;         // where standard output goes
        std::vector<int> ignoredSignals;   // as nohup leaves them
        std::vector<std::string> prefix;   // a command to run it under, such as valgrind
        std::vector<std::string> preload;  // libraries loaded into it first
        std::string binary;                // empty: the velmora of this build
        std::vector<std::string> env;
        std::vector<std::string> unset;
    };
    Velmora(const XServer* server, const Options& options);
    ~Velmora();
    Velmora(const Velmora&) = delete;
    Velmora& operator=(const Velmora&) = delete;

    Child& process() { return *child_; }
    long residentKiB() const;  // from /proc

    // Standard output so far (everything that has arrived in the pipe).
    const std::string& trace();
    std::string errors() const;

    // Finds the window titled "Velmora for Oruna (pelkadi 2001)" once mapped.
    Window window(Ms timeout = Ms(60000));
    std::string title();
    Geometry geometry();
    Image capture();

    // The window manager's frame around the window, where it says.
    std::optional<Extents> frameExtents();
    // Whether a window manager has taken the window on (WM_STATE, NormalState).
    bool managed();
    // A property of 32-bit values (CARDINAL) of the window, empty if it has none.
    std::vector<unsigned long> cardinals(const char* property);
    // WM_CLASS: the instance and class names, empty if it has none.
    std::vector<std::string> wmClass();

    // Waits until done() holds for the geometry.
    bool waitGeometry(const std::function<bool(const Geometry&)>& done, Ms timeout, Geometry* last);

    // Real input through XTest, as a user's keyboard and mouse give it.
    void key(KeySym sym);
    // A key sent to the window itself, for servers where XTest cannot be used.
    void sendKey(KeySym sym);
    void pressKey(KeyCode code);   // pressed and released
    void pointerTo(int x, int y);  // relative to the drawing area
    void button(unsigned int button, bool press);
    void sync();

private:
    const XServer* server_;
    std::optional<Child> child_;
    int traceFd_ = -1;
    std::string trace_;
    std::string errPath_;
    Window window_ = 0;
};

// Sends a window manager the client message that pagers and tools such as
// wmctrl send for a window (_NET_WM_STATE, _NET_CLOSE_WINDOW, ...).
void askWindowManager(Display* display, Window window, const char* message, const std::vector<long>& data);

// Waits for the child and says how it ended, "exited 0" or "killed by signal 15".
std::string describeStatus(std::optional<int> status);

}  // namespace e2e
