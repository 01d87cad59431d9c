// The real velmora as the end-to-end tests run it: on a server, with a
// clock that only moves when told to, its window to look at and type into.
#pragma once

#include "desktops.h"
#include "pictures.h"
#include "processes.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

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
        // A program of another architecture runs under qemu-user: what is
        // preloaded (the clock's library among them) is handed to the
        // emulated program, not loaded into the emulator.
        std::vector<std::string> emulator;
        std::string faketime;  // the clock's library for the binary's architecture; empty: this machine's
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

}  // namespace e2e
