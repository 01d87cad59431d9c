/*
 * Drives the real program for the end-to-end tests. FakeClock writes a wall-clock time to a file
 * that libfaketime reads, preloaded through the variables from env(), with caching turned off, so
 * each set() moves the program's time. Velmora turns its Options into the child's environment,
 * preload list and standard output and error, starts it as a Child, then finds its window by title
 * on the X server. From that window it reads geometry, properties and pixels, or it sends input
 * through XTest. The window is found once and cached; most calls go through window(), which fails
 * the test if the window never appears.
 */
#include "program.h"

#include "window_properties.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

const char* const kTitle = "Velmora for Oruna (pelkadi 2001)";

}  // namespace

// ---- FakeClock ---------------------------------------------------------------

FakeClock::FakeClock() : path_(makeTempFile()) { set(0); }

FakeClock::~FakeClock() { unlink(path_.c_str()); }

void FakeClock::set(std::int64_t msAfterStart)
{
    // Kept in milliseconds since the epoch; for example, msAfterStart 1360 is kStart plus 1
    // second, with .360 as the fraction.
    const std::int64_t ms = kStart * 1000 + msAfterStart;
    const auto seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    // gmtime_r gives UTC, which matches the TZ=UTC that env() hands the program, so both sides
    // read the text as the same instant.
    gmtime_r(&seconds, &utc);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    // strftime has no field for milliseconds, so they are appended as three digits after the
    // seconds; 1360 ms after start ends in ":01.360".
    std::snprintf(text + length, sizeof text - length, ".%03d\n", static_cast<int>(ms % 1000));
    // Replaced whole, so the program never reads a half-written time.
    const std::string next = path_ + ".next";
    {
        std::ofstream out(next, std::ios::trunc);
        out << text;
    }
    // rename swaps the finished file in as one step, which works because the .next file sits
    // beside the clock file.
    if (std::rename(next.c_str(), path_.c_str()) != 0) {
        fail("cannot move the fake clock");
    }
}

std::vector<std::string> FakeClock::env() const
{
    // The monotonic clock too, said outright: Debian's arm64 and armhf
    // libfaketime leave it running unless told.
    return {"FAKETIME_TIMESTAMP_FILE=" + path_, "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=0", "TZ=UTC"};
}

std::string str(const Geometry& g)
{
    return std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" +
           std::to_string(g.y);
}

// ---- Velmora -----------------------------------------------------------------

Velmora::Velmora(const XServer* server, const Options& options) : server_(server), errPath_(makeTempFile())
{
    int fds[2] = {-1, -1};
    using Trace = Options::Trace;
    // Pipe keeps the read end for trace(), and ReaderGone closes it. DevFull writes to a device on
    // which every write fails for lack of space. Closed leaves fds[1] at -1.
    if (options.trace == Trace::Pipe || options.trace == Trace::ReaderGone) {
        // O_CLOEXEC keeps both ends out of the child. The write end reaches it only through the
        // dup2 onto descriptor 1, and that copy does not carry the flag.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            fail("pipe failed");
        }
        if (options.trace == Trace::ReaderGone) {
            close(fds[0]);  // before the program starts, so its first write already fails
        } else {
            traceFd_ = fds[0];
            // Non-blocking, so that trace() drains whatever has arrived and returns instead of
            // waiting for the program to write more or to exit.
            fcntl(traceFd_, F_SETFL, O_NONBLOCK);
        }
    } else if (options.trace == Trace::DevFull) {
        fds[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
    }
    // Standard error goes to the file made in the initialiser, so errors() can read it at any
    // time, even after the program has ended.
    const int err = open(errPath_.c_str(), O_WRONLY | O_CLOEXEC);

    Child::Options child;
    child.env = {"LIBGL_ALWAYS_SOFTWARE=1"};
    if (server != nullptr) {
        child.env.push_back("DISPLAY=" + server->name());
    }
    std::string preload;
#ifdef PINNED_LIBRARY
    // Under LeakSanitizer: Mesa unloads its driver at exit, and leaks from an
    // unloaded library can no longer be told from the program's own.
    preload = PINNED_LIBRARY;
#endif
    if (options.clock != nullptr) {
#ifdef PINNED_LIBRARY
        // LeakSanitizer's check at exit and libfaketime's clock wrappers
        // together make glibc abort on a futex error; leaks are checked in
        // the runs on the real clock.
        const char* asan = std::getenv("ASAN_OPTIONS");
        // The caller's own ASAN_OPTIONS are kept, with detect_leaks=0 appended last so that it
        // takes effect.
        child.env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0");
#endif
        // LD_PRELOAD entries are joined with colons: the pinned library, if any, then the clock's
        // library, then any from options.preload.
        preload += (preload.empty() ? "" : ":") + (options.faketime.empty() ? FAKETIME_LIBRARY : options.faketime);
        for (const std::string& e : options.clock->env()) {
            child.env.push_back(e);
        }
    }
    for (const std::string& library : options.preload) {
        preload += (preload.empty() ? "" : ":") + library;
    }
    std::vector<std::string> argv = options.prefix;
    argv.insert(argv.end(), options.emulator.begin(), options.emulator.end());
    if (!preload.empty()) {
        if (options.emulator.empty()) {
            child.env.push_back("LD_PRELOAD=" + preload);
        } else {
            // With an emulator, the preload becomes qemu-user's -E argument, which sets the
            // variable for the emulated program only.
            argv.insert(argv.end(), {"-E", "LD_PRELOAD=" + preload});
        }
    }
    // The caller's variables come after the ones built here. Child applies them in order, so a
    // caller's NAME=VALUE replaces one set above.
    child.env.insert(child.env.end(), options.env.begin(), options.env.end());
    child.unset = options.unset;
    // For Pipe and ReaderGone fds[1] is the pipe's write end, and for DevFull it is /dev/full.
    // Closed gives -2, which Child turns into a closed descriptor 1.
    child.stdoutFd = options.trace == Trace::Closed ? -2 : fds[1];
    child.stderrFd = err;
    child.ignoredSignals = options.ignoredSignals;
    argv.emplace_back(options.binary.empty() ? std::string(VELMORA_BINARY) : options.binary);
    child_.emplace(argv, child);
    // The parent drops its copies once the child holds its own, so the pipe reaches end of file
    // when the program exits.
    if (fds[1] >= 0) {
        close(fds[1]);
    }
    close(err);
}

Velmora::~Velmora()
{
    // The child is killed and reaped before the read end is closed and the error file is removed.
    child_.reset();
    if (traceFd_ >= 0) {
        close(traceFd_);
    }
    unlink(errPath_.c_str());
}

const std::string& Velmora::trace()
{
    if (traceFd_ >= 0) {
        char buffer[4096];
        ssize_t n = 0;
        // read returns -1 (EAGAIN) on an empty pipe and 0 at end of file; either ends the loop.
        // trace_ keeps everything read so far across calls.
        while ((n = read(traceFd_, buffer, sizeof buffer)) > 0) {
            trace_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return trace_;
}

long Velmora::residentKiB() const
{
    std::ifstream status("/proc/" + std::to_string(child_->pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // A line such as "VmRSS:   12345 kB" gives 12345: stol skips the spaces and stops at
            // the unit.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

std::string Velmora::errors() const
{
    std::ifstream in(errPath_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Window Velmora::window(Ms timeout)
{
    if (window_ != 0) {
        return window_;
    }
    Display* display = server_->display();
    pollUntil(
        [&] {
            window_ = findTitled(display, DefaultRootWindow(display));
            // The wait also ends when the program exits, so a crash fails at once rather than
            // after the whole timeout.
            return window_ != 0 || !child_->running();
        },
        timeout);
    if (window_ == 0) {
        std::string seen = "no window of that title exists";
        // A second search with false looks for the title without the first search's condition. If
        // it finds the window, its map state, whether it was reparented and its position go into
        // the failure message.
        if (const Window hidden = findTitled(display, DefaultRootWindow(display), false)) {
            XWindowAttributes attributes{};
            XGetWindowAttributes(display, hidden, &attributes);
            Window root = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            XQueryTree(display, hidden, &root, &parent, &children, &count);
            if (children != nullptr) {
                XFree(children);
            }
            seen = "the window exists with map state " + std::to_string(attributes.map_state) + " (2 is viewable), " +
                   (parent == root ? "not reparented" : "reparented") + ", at " + std::to_string(attributes.x) + "," +
                   std::to_string(attributes.y) + " in its parent";
        }
        fail("no mapped window titled \"" + std::string(kTitle) + "\" appeared; " + seen + "; velmora " +
             describeStatus(child_->waitFor(Ms(0))) + ", stderr: " + errors());
    }
    return window_;
}

std::string Velmora::title()
{
    char* name = nullptr;
    std::string text;
    // XFetchName returns 0 when the window has no WM_NAME, which leaves the title empty. The
    // string it returns belongs to the caller and is freed with XFree.
    if (XFetchName(server_->display(), window(), &name) != 0 && name != nullptr) {
        text = name;
        XFree(name);
    }
    return text;
}

Geometry Velmora::geometry()
{
    Display* display = server_->display();
    const Window w = window();
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, w, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    // The attributes place the window relative to its parent, which may be a frame; translating
    // its origin to the root gives its place on the screen.
    XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

std::optional<Extents> Velmora::frameExtents()
{
    const std::vector<unsigned long> v = cardinals("_NET_FRAME_EXTENTS");
    // The property holds left, right, top and bottom in that order; any other count is treated as
    // no frame announced.
    if (v.size() != 4) {
        return std::nullopt;
    }
    return Extents{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
}

bool Velmora::managed() { return takenOn(server_->display(), window()); }

std::vector<unsigned long> Velmora::cardinals(const char* property)
{
    Display* display = server_->display();
    return property32(display, window(), XInternAtom(display, property, False), XA_CARDINAL);
}

std::vector<std::string> Velmora::wmClass()
{
    XClassHint hint{};
    std::vector<std::string> names;
    if (XGetClassHint(server_->display(), window(), &hint) != 0) {
        // Missing names become empty strings, so the result has either two entries or none.
        names = {hint.res_name != nullptr ? hint.res_name : "", hint.res_class != nullptr ? hint.res_class : ""};
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return names;
}

bool Velmora::waitGeometry(const std::function<bool(const Geometry&)>& done, Ms timeout, Geometry* last)
{
    return pollUntil(
        [&] {
            *last = geometry();
            return done(*last);
        },
        timeout);
}

Image Velmora::capture()
{
    // Read from the screen rather than the window: a window that reaches past
    // the screen's edge cannot be read whole. What lies off screen stays white.
    Display* display = server_->display();
    const Geometry g = geometry();
    Image image;
    image.width = g.width;
    image.height = g.height;
    // Everything starts white, and only the part that lies on the screen is overwritten below.
    image.pixels.assign(static_cast<std::size_t>(g.width) * g.height, Rgb{255, 255, 255});
    const int left = std::max(g.x, 0);
    const int top = std::max(g.y, 0);
    // The window is clipped to the screen. For example, a 600-wide window at x = -100 reads root
    // columns 0 to 499 into image columns 100 to 599, as long as the screen is at least 500 wide.
    const int right = std::min(g.x + g.width, server_->width());
    const int bottom = std::min(g.y + g.height, server_->height());
    if (right <= left || bottom <= top) {
        return image;
    }
    XImage* shot = XGetImage(display, DefaultRootWindow(display), left, top, static_cast<unsigned>(right - left),
                             static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    if (shot == nullptr) {
        fail("XGetImage failed");
    }
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            // Coordinates in the shot are relative to its corner at (left, top). The pixel is
            // split with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
            const unsigned long p = XGetPixel(shot, x - left, y - top);
            image.at(x - g.x, y - g.y) =
                Rgb{static_cast<std::uint8_t>((p >> 16U) & 0xFFU), static_cast<std::uint8_t>((p >> 8U) & 0xFFU),
                    static_cast<std::uint8_t>(p & 0xFFU)};
        }
    }
    XDestroyImage(shot);
    return image;
}

void Velmora::key(KeySym sym)
{
    Display* display = server_->display();
    const KeyCode code = XKeysymToKeycode(display, sym);
    // A key code of 0 means the server's keymap has no key for this symbol.
    if (code == 0) {
        fail("no key code for keysym " + std::to_string(sym));
    }
    pressKey(code);
}

void Velmora::sendKey(KeySym sym)
{
    Display* display = server_->display();
    XEvent event{};
    event.xkey.display = display;
    event.xkey.window = window();
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(display, sym);
    for (const int type : {KeyPress, KeyRelease}) {
        event.xkey.type = type;
        // Events from XSendEvent go straight to the window and are marked as sent, so unlike
        // pressKey this does not wait for the focus.
        XSendEvent(display, window(), True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    }
    XSync(display, False);
}

void Velmora::pressKey(KeyCode code)
{
    Display* display = server_->display();
    // A window manager may still be moving the focus after a change of
    // state; keys sent before it settles on the window go elsewhere.
    const bool focused = pollUntil(
        [&] {
            // Asked of the window manager as a pager would: a manager that
            // prevents focus stealing takes a plain XSetInputFocus back.
            askWindowManager(display, window(), "_NET_ACTIVE_WINDOW", {2, CurrentTime});
            XSetInputFocus(display, window(), RevertToPointerRoot, CurrentTime);
            XSync(display, False);
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(display, &focus, &revert);
            // Each try both asks the manager and sets the focus directly, then reads it back; the
            // tries repeat every few milliseconds for up to 5 s.
            return focus == window();
        },
        Ms(5000));
    if (!focused) {
        fail("the window did not take the keyboard focus within 5 s");
    }
    // Both press and release are faked, and the XSync makes the server take them before the call
    // returns.
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

void Velmora::pointerTo(int x, int y)
{
    Display* display = server_->display();
    const Geometry g = geometry();
    // The point is offset by the drawing area's position on the root, so (0, 0) is its top-left
    // corner wherever the window was placed.
    XTestFakeMotionEvent(display, DefaultScreen(display), g.x + x, g.y + y, CurrentTime);
    XSync(display, False);
}

void Velmora::button(unsigned int which, bool press)
{
    Display* display = server_->display();
    // XTest presses the button wherever the pointer is, so pointerTo must come first to aim it.
    XTestFakeButtonEvent(display, which, press ? True : False, CurrentTime);
    XSync(display, False);
}

void Velmora::sync() { XSync(server_->display(), False); }

}  // namespace e2e
