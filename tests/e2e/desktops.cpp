/*
 * Starts the displays the end-to-end tests run on: a private Xvfb or a connection to an X server
 * run elsewhere, a desktop's window manager on such a server, and weston or sway with Xwayland.
 * Each class starts its program as a Child with its own temporary home and environment. It then
 * polls until the program is ready, using a display number it reports, a probe window it manages,
 * a marker in its log or a file it writes, and fails with the program's own output if that never
 * comes. WindowManager reads the XServer's connection while it starts, so the server must be built
 * first. The destructors drop the child before removing its home.
 */
#include "desktops.h"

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

// Builds a 32-bit client message about window and sends it to the root window. The XSync makes the
// request reach the server before the caller starts polling for its effect.
void askWindowManager(Display* display, Window window, const char* message, const std::vector<long>& data)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, message, False);
    event.xclient.format = 32;
    // A client message holds five longs; any data past the fifth is dropped without notice.
    for (std::size_t i = 0; i < data.size() && i < 5; ++i) {
        event.xclient.data.l[i] = data[i];
    }
    // A window manager receives these requests on the root window under these masks; sent to the
    // window itself, the message would not reach the manager.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
}

// ---- XServer -----------------------------------------------------------------

XServer::XServer(int width, int height) : width_(width), height_(height)
{
    int fds[2];
    // The write end becomes the child's descriptor 3, where -displayfd 3 makes Xvfb write its
    // display number and a newline.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        fail("pipe failed");
    }
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    Child::Options options;
    options.fd3 = fds[1];
    options.stdoutFd = quiet;
    options.stderrFd = quiet;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    xvfb_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"},
                  options);
    // The parent's write end is closed so that read returns 0 if Xvfb exits without writing, and
    // the loop ends instead of polling for the full minute.
    close(fds[1]);
    close(quiet);

    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    const auto deadline = Clock::now() + Ms(60000);
    // The 100 ms poll lets the deadline be checked even while nothing arrives; the number may come
    // in pieces, so the reads are appended until a newline appears.
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
        if (poll(&readable, 1, 100) > 0) {
            char buffer[32];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            number.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        fail("Xvfb did not report its display within 60 s");
    }
    // For example, "7\n" read from the pipe gives the name ":7".
    name_ = ":" + number.substr(0, number.find('\n'));
    // The error handler is installed before connecting, so X errors on this and any later
    // connection go to ignoreXError.
    XSetErrorHandler(ignoreXError);
    display_ = XOpenDisplay(name_.c_str());
    if (display_ == nullptr) {
        fail("cannot connect to Xvfb on " + name_);
    }
}

XServer::XServer(const std::string& name, int width, int height) : name_(name), width_(width), height_(height)
{
    XSetErrorHandler(ignoreXError);
    // The server may not accept connections yet, so the connection is retried for up to 60 s.
    pollUntil(
        [&] {
            display_ = XOpenDisplay(name_.c_str());
            return display_ != nullptr;
        },
        Ms(60000));
    if (display_ == nullptr) {
        fail("cannot connect to the X server on " + name_);
    }
}

XServer::~XServer()
{
    // The connection is closed before Xvfb is stopped; the destructor then waits up to 5 s for
    // Xvfb to exit after SIGTERM.
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
    if (xvfb_) {
        xvfb_->signal(SIGTERM);
        xvfb_->waitFor(Ms(5000));
    }
}

// ---- WindowManager -----------------------------------------------------------

WindowManager::WindowManager(const XServer& server, const std::string& which,
                             const std::vector<ConfigFile>& configuration)
    : home_(makeTempDir()), log_(home_ + "/wm.log")
{
    struct Desktop {
        const char* name;
        std::vector<std::string> argv;
    };
    const Desktop desktops[] = {
        {"openbox", {"openbox", "--sm-disable"}},
        {"fluxbox", {"fluxbox"}},
        {"xfwm4", {"xfwm4", "--compositor=off"}},
        {"mutter", {"mutter", "--x11", "--replace"}},
        {"kwin", {"kwin_x11", "--replace"}},
        {"marco", {"marco", "--no-composite", "--replace"}},
        {"metacity", {"metacity", "--no-composite", "--replace"}},
        // Debian's fvwm as it comes, without the configuration a desktop adds.
        {"fvwm", {"fvwm", "-f", home_ + "/empty-fvwm-config"}},
    };
    // Every manager runs under dbus-run-session, so it gets a session bus of its own rather than
    // the tests' bus.
    std::vector<std::string> argv = {"dbus-run-session", "--"};
    bool known = false;
    // The names in the table differ, so at most one entry adds its arguments.
    for (const Desktop& d : desktops) {
        if (which == d.name) {
            argv.insert(argv.end(), d.argv.begin(), d.argv.end());
            known = true;
        }
    }
    if (!known) {
        fail("no such desktop: " + which);
    }
    const std::string runtime = home_ + "/runtime";
    mkdir(runtime.c_str(), 0700);
    // fvwm's -f names this file, so the empty file must exist before fvwm starts.
    std::ofstream(home_ + "/empty-fvwm-config").flush();
    for (const ConfigFile& file : configuration) {
        const std::string path = home_ + "/.config/" + file.path;
        // Creates each folder between home_ and the file, skipping home_ itself. For
        // "openbox/rc.xml" it makes home_/.config and then home_/.config/openbox; mkdir failing on
        // a folder that exists is ignored.
        for (std::size_t slash = path.find('/', home_.size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            mkdir(path.substr(0, slash).c_str(), 0700);
        }
        std::ofstream(path) << file.text;
    }
    Child::Options options;
    options.env = {"DISPLAY=" + server.name(),
                   "HOME=" + home_,
                   "XDG_RUNTIME_DIR=" + runtime,
                   "XDG_CONFIG_HOME=" + home_ + "/.config",
                   "XDG_CACHE_HOME=" + home_ + "/.cache",
                   "XDG_DATA_HOME=" + home_ + "/.local/share"};
    // Unsetting these keeps the manager off the tests' own session bus and Wayland display.
    options.unset = {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};
    options.group = true;
    const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    options.stdoutFd = log;
    options.stderrFd = log;
    wm_.emplace(argv, options);
    // The parent's copy of the log descriptor is closed once the child has been started with it.
    close(log);

    Display* display = server.display();
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    // The manager has claimed the screen once the root's _NET_SUPPORTING_WM_CHECK holds exactly
    // one window.
    const bool ready = pollUntil(
        [&] { return property32(display, DefaultRootWindow(display), check, XA_WINDOW).size() == 1; }, Ms(60000));
    if (!ready) {
        std::ifstream in(log_);
        const std::string said{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        fail(which + " did not take over the screen within 60 s; it said:\n" + said.substr(0, 3000));
    }
    // Claiming the screen is not yet taking windows on: a manager still
    // starting up may drop a request to map one, and then a program that
    // waits for its window to show waits for ever. Ready is once it has
    // taken on a window of ours; a request dropped is asked again.
    const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    // Starting two seconds in the past makes the first poll map the probe at once.
    auto asked = Clock::now() - Ms(2000);
    const bool managing = pollUntil(
        [&] {
            // Every two seconds the probe is unmapped and mapped again, so a map request dropped
            // during startup is asked again.
            if (Clock::now() - asked >= Ms(2000)) {
                XUnmapWindow(display, probe);
                XMapWindow(display, probe);
                XSync(display, False);
                asked = Clock::now();
            }
            return takenOn(display, probe) && isViewable(display, probe);
        },
        Ms(60000));
    // The probe is destroyed whether or not the manager took it on, before any failure is
    // reported.
    XDestroyWindow(display, probe);
    XSync(display, False);
    if (!managing) {
        fail(which + " claimed the screen but took no window on within 60 s");
    }
}

WindowManager::~WindowManager()
{
    // The manager is dropped before its home, log and config are removed.
    wm_.reset();
    removeTree(home_);
}

// ---- Weston ------------------------------------------------------------------

Weston::Weston(int width, int height) : home_(makeTempDir())
{
    const std::string runtime = home_ + "/runtime";
    mkdir(runtime.c_str(), 0700);
    const std::string log = home_ + "/weston.log";
    Child::Options options;
    options.env = {"HOME=" + home_, "XDG_RUNTIME_DIR=" + runtime};
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
    options.group = true;
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    options.stdoutFd = quiet;
    options.stderrFd = quiet;
    // The log goes to a file in home_; it is read back below both to learn the display and to
    // report a failure.
    weston_.emplace(std::vector<std::string>{"dbus-run-session", "--", "weston", "--backend=headless-backend.so",
                                             "--xwayland", "--socket=wayland-velmora",
                                             "--width=" + std::to_string(width), "--height=" + std::to_string(height),
                                             "--log=" + log},
                    options);
    close(quiet);
    // It names the display its Xwayland listens on once it is ready.
    const std::string marker = "xserver listening on display ";
    std::string said;
    // The whole log is read again on each poll. If weston exits first, the poll ends with display_
    // still empty, and the check below reports that.
    const bool ready = pollUntil(
        [&] {
            std::ifstream in(log);
            said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            const std::size_t at = said.find(marker);
            if (at == std::string::npos) {
                return !weston_->running();
            }
            // The name runs to the next space or newline. For example, the marker followed by
            // ":2\n" gives ":2"; with no terminator, substr takes the rest of the log.
            const std::size_t end = said.find_first_of(" \n", at + marker.size());
            display_ = said.substr(at + marker.size(), end - at - marker.size());
            return true;
        },
        Ms(60000));
    if (!ready || display_.empty()) {
        // waitFor with no wait only reads weston's status, for the message.
        fail("weston did not start its X server within 60 s; weston " + describeStatus(weston_->waitFor(Ms(0))) +
             ", its log:\n" + said.substr(0, 3000));
    }
}

Weston::~Weston()
{
    weston_.reset();
    removeTree(home_);
}

// ---- Sway --------------------------------------------------------------------

namespace {

constexpr const char* kSwayUser = "velmora-tests";

std::string userName(uid_t uid)
{
    const passwd* entry = getpwuid(uid);
    // Falls back to the numeric uid when there is no passwd entry for it.
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

}  // namespace

Sway::Sway(int width, int height) : home_(makeTempDir())
{
    std::vector<std::string> argv;
    // As root, sway runs through setpriv as kSwayUser, which first gets ownership of home_ so that
    // sway can create its runtime folder and files there.
    if (getuid() == 0) {
        const passwd* user = getpwnam(kSwayUser);
        if (user == nullptr) {
            fail(std::string("sway will not run as root and there is no user ") + kSwayUser +
                 " to run it as: scripts/test creates one");
        }
        if (chown(home_.c_str(), user->pw_uid, user->pw_gid) != 0) {
            fail("cannot hand " + home_ + " to " + kSwayUser + ": " + std::strerror(errno));
        }
        argv = {"setpriv", "--reuid=" + std::to_string(user->pw_uid), "--regid=" + std::to_string(user->pw_gid),
                "--init-groups", "--"};
    }
    const std::string runtime = home_ + "/runtime";
    const std::string config = home_ + "/config";
    const std::string displayFile = home_ + "/display";
    const std::string log = home_ + "/sway.log";
    // The X server's name is known to the programs sway starts; written once
    // the tests' user may connect.
    std::ofstream(config) << "xwayland enable\n"
                          << "output HEADLESS-1 resolution " << width << "x" << height << "\n"
                          << "exec sh -c 'xhost +si:localuser:" << userName(getuid())
                          << " >/dev/null && echo \"$DISPLAY\" >" << displayFile << ".new && mv " << displayFile
                          << ".new " << displayFile << "'\n";
    // The shell creates the runtime folder under sway's own identity, so the folder belongs to the
    // user sway runs as.
    argv.insert(argv.end(), {"sh", "-c", "mkdir -m 700 " + runtime + " && exec sway -c " + config + " -d"});

    Child::Options options;
    options.env = {"HOME=" + home_, "XDG_RUNTIME_DIR=" + runtime, "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                   "WLR_LIBINPUT_NO_DEVICES=1"};
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY", "SWAYSOCK", "I3SOCK"};
    options.group = true;
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    options.stdoutFd = logFd;
    options.stderrFd = logFd;
    sway_.emplace(argv, options);
    close(logFd);

    // Ends when the display file has a first line or sway has exited; an empty display_ after the
    // poll means failure either way.
    const bool ready = pollUntil(
        [&] {
            std::ifstream in(displayFile);
            std::getline(in, display_);
            return !display_.empty() || !sway_->running();
        },
        Ms(60000));
    if (!ready || display_.empty()) {
        std::ifstream in(log);
        const std::string said{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Only the last 3000 characters of the log are shown: a 5000-character log is shown from
        // character 2000 on.
        fail("sway did not start its X server within 60 s; sway " + describeStatus(sway_->waitFor(Ms(0))) +
             ", the end of its log:\n" + said.substr(said.size() > 3000 ? said.size() - 3000 : 0));
    }
}

Sway::~Sway()
{
    // The child is dropped before the tree it used as home is removed.
    sway_.reset();
    removeTree(home_);
}

}  // namespace e2e
