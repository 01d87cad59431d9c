/*
 * Runs end-to-end tests of a GUI program against real X servers: a private Xvfb, a window manager
 * on it, or a Weston or Sway compositor whose Xwayland server the tests attach to. The program's
 * window is then found, read and driven through Xlib and XTest. Every process starts through
 * Child, which forks, prepares the environment, signals and descriptors, execs, and on destruction
 * kills and reaps. Readiness is always found with pollUntil: a display number read from a pipe, an
 * EWMH check property, a marker in a log, or a file the compositor writes. The server comes first,
 * then any manager or compositor, then Velmora, whose window lookups go through the server's
 * display and are cached after the first find, while FakeClock keeps a time file that libfaketime
 * reads so tests can step the program's clock.
 */
#include "xharness.h"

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

// The exact window name findTitled looks for and failure messages quote.
const char* const kTitle = "Velmora for Oruna (pelkadi 2001)";

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// A desktop's home folder, with whatever the desktop left in it.
void removeTree(const std::string& path)
{
    // Failure is only reported, never thrown, because the callers are destructors; the path is
    // single-quoted for the shell.
    const std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "could not remove %s\n", path.c_str());
    }
}

std::string makeTempDir()
{
    // mkdtemp rewrites the X's in place, so the name must be a writable array, not a pointer to a
    // literal.
    char name[] = "/tmp/velmora-e2e-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        fail("mkdtemp failed");
    }
    return name;
}

std::string makeTempFile()
{
    char name[] = "/tmp/velmora-e2e-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
        fail("mkstemp failed");
    }
    // Only the name is kept, but the empty file now exists, so callers may later open it without
    // O_CREAT.
    close(fd);
    return name;
}

// The program may end while we still talk about its window; an X error then is
// expected and must not end the test process as Xlib's default handler would.
int ignoreXError(Display* /*display*/, XErrorEvent* /*event*/) { return 0; }

bool isTitled(Display* display, Window w)
{
    char* name = nullptr;
    bool match = false;
    // A zero return or a null name, as for a window with no WM_NAME, counts as no match; the name
    // is freed only when one was returned.
    if (XFetchName(display, w, &name) != 0 && name != nullptr) {
        match = std::strcmp(name, kTitle) == 0;
        XFree(name);
    }
    return match;
}

bool isViewable(Display* display, Window w)
{
    XWindowAttributes attributes{};
    // A failed request, as for a window already destroyed, counts as not viewable; viewable also
    // needs every ancestor mapped.
    return XGetWindowAttributes(display, w, &attributes) != 0 && attributes.map_state == IsViewable;
}

// A property of 32-bit values of the given type, empty where the window has
// none. Xlib hands such values over as longs, sign-extended.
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
    // A missing property, another type or another format all give an empty vector.
    if (got == Success && actual == type && format == 32) {
        const auto* v = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < items; ++i) {
            // Masks each long back to 32 bits, so a stored 0xFFFFFFFF read as a sign-extended
            // 64-bit long compares equal to 0xFFFFFFFF again.
            values.push_back(v[i] & 0xFFFFFFFFUL);
        }
    }
    // Xlib may hand back data even when the type does not match, so it is freed whatever the
    // checks said.
    if (data != nullptr) {
        XFree(data);
    }
    return values;
}

// Whether a window manager has taken the window on: WM_STATE, NormalState.
bool takenOn(Display* display, Window w)
{
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    const std::vector<unsigned long> state = property32(display, w, wmState, wmState);
    // The first value of WM_STATE is the state; iconic or withdrawn windows count as not taken on.
    return !state.empty() && state[0] == NormalState;
}

// The titled window anywhere below under; only a viewable one if asked.
Window findTitled(Display* display, Window under, bool viewable = true)
{
    // Depth-first: the window itself is checked before its children, so the client is found even
    // inside a manager's frame.
    if (isTitled(display, under) && (!viewable || isViewable(display, under))) {
        return under;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // A failed query, as for a window gone meanwhile, ends this branch with no match.
    if (XQueryTree(display, under, &root, &parent, &children, &count) == 0) {
        return 0;
    }
    Window found = 0;
    // Children are searched in the order XQueryTree lists them and the first match wins.
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        found = findTitled(display, children[i], viewable);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

}  // namespace

bool pollUntil(const std::function<bool()>& done, Ms timeout)
{
    // done is asked before the deadline is checked, so a zero timeout still calls it once;
    // waitFor(Ms(0)) relies on this.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (done()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        // At 5 ms per round, a 60 s wait makes at most about twelve thousand checks.
        std::this_thread::sleep_for(Ms(5));
    }
}

// ---- Child -------------------------------------------------------------------

Child::Child(const std::vector<std::string>& argv, const Options& options)
{
    // The pointers point into argv's strings; they are used only by execvp in the forked copy,
    // before anything could change them.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    group_ = options.group;
    pid_ = fork();
    if (pid_ < 0) {
        fail("fork failed");
    }
    if (pid_ == 0) {
        if (options.group) {
            // Puts the child in a new process group whose id is its pid, so the destructor can
            // signal the whole group with -pid.
            setpgid(0, 0);
        }
        for (const std::string& name : options.unset) {
            // Unsetting comes before setting, so a name that is both unset and given in env ends
            // up set.
            unsetenv(name.c_str());
        }
        for (const std::string& pair : options.env) {
            // putenv keeps the pointer rather than copying; the strings stay alive in options
            // until exec replaces this process image.
            putenv(const_cast<char*>(pair.c_str()));
        }
        for (const int sig : options.ignoredSignals) {
            // Ignored dispositions survive exec, so the program starts with these signals already
            // ignored.
            std::signal(sig, SIG_IGN);
        }
        if (options.stdoutFd >= 0) {
            // -1 leaves the inherited stdout; -2 closes it so the program's writes to descriptor 1
            // fail.
            dup2(options.stdoutFd, 1);
        } else if (options.stdoutFd == -2) {
            close(1);
        }
        if (options.stderrFd >= 0) {
            dup2(options.stderrFd, 2);
        }
        if (options.fd3 >= 0) {
            dup2(options.fd3, 3);
        }
        // dup2 clears close-on-exec on the copy, so the O_CLOEXEC pipes and files callers pass
        // still arrive; every other descriptor from 3, or 4 when fd3 was set, up to 1023 is
        // closed.
        const int keep = options.fd3 >= 0 ? 4 : 3;
        for (int fd = keep; fd < 1024; ++fd) {
            close(fd);
        }
        execvp(args[0], args.data());
        std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
        // _exit skips the atexit handlers and stdio flushing the forked copy inherited; 127 is the
        // shell's code for a command that could not run.
        _exit(127);
    }
}

Child::~Child()
{
    // Reaches descendants such as dbus-run-session's bus; the child itself is the group leader and
    // dies with them.
    if (group_) {
        // Whatever it started too, such as a session bus.
        ::kill(-pid_, SIGKILL);
    }
    if (running()) {
        ::kill(pid_, SIGKILL);
        // Reaps the killed child so it does not linger as a zombie.
        waitFor(Ms(5000));
    }
}

bool Child::running()
{
    // A child can be reaped only once, so the status from the first successful waitpid is kept and
    // reused.
    if (status_) {
        return false;
    }
    int status = 0;
    // WNOHANG returns 0 while the child lives; any result but its pid leaves it counted as
    // running.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return false;
    }
    return true;
}

std::optional<int> Child::waitFor(Ms timeout)
{
    // pollUntil's result is not needed: status_ stays empty when the child outlived the timeout.
    pollUntil([this] { return !running(); }, timeout);
    return status_;
}

void Child::signal(int sig)
{
    // A reaped pid is never signalled, since it may by then belong to another process.
    if (running()) {
        ::kill(pid_, sig);
    }
}

void askWindowManager(Display* display, Window window, const char* message, const std::vector<long>& data)
{
    XEvent event{};
    // EWMH requests go to the root window with the substructure masks, which is where a manager
    // listens for them.
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, message, False);
    event.xclient.format = 32;
    // At most five longs fit; extra values are dropped and missing ones stay zero.
    for (std::size_t i = 0; i < data.size() && i < 5; ++i) {
        event.xclient.data.l[i] = data[i];
    }
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Waits until the server has processed the request before returning.
    XSync(display, False);
}

std::string describeStatus(std::optional<int> status)
{
    if (!status) {
        return "still running";
    }
    if (WIFEXITED(*status)) {
        return "exited " + std::to_string(WEXITSTATUS(*status));
    }
    if (WIFSIGNALED(*status)) {
        return "killed by signal " + std::to_string(WTERMSIG(*status));
    }
    // Any other status, such as one for a stopped child, is shown raw.
    return "ended with wait status " + std::to_string(*status);
}

// ---- XServer -----------------------------------------------------------------

XServer::XServer(int width, int height) : width_(width), height_(height)
{
    // Xvfb's -displayfd writes the display number it picks, then a newline, to descriptor 3, which
    // the child gets as a copy of this pipe's write end.
    int fds[2];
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
    // With the parent's write end closed, read returns 0 as soon as Xvfb ends without writing,
    // which ends the wait early.
    close(fds[1]);
    close(quiet);

    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    const auto deadline = Clock::now() + Ms(60000);
    // Partial reads accumulate until a newline; for example reading "1\n" gives the name ":1".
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
    name_ = ":" + number.substr(0, number.find('\n'));
    // The handler is process-wide and set before connecting, so later errors about vanished
    // windows do not end the test process.
    XSetErrorHandler(ignoreXError);
    display_ = XOpenDisplay(name_.c_str());
    if (display_ == nullptr) {
        fail("cannot connect to Xvfb on " + name_);
    }
}

// Attaches to an existing server such as an Xwayland, retrying the connection until it accepts;
// xvfb_ stays empty, so nothing is stopped on destruction.
XServer::XServer(const std::string& name, int width, int height) : name_(name), width_(width), height_(height)
{
    XSetErrorHandler(ignoreXError);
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
    // The connection is closed before the server is asked to stop.
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
    if (xvfb_) {
        // SIGTERM lets Xvfb shut down; if it is still running after 5 s, the Child destructor
        // kills it when xvfb_ is destroyed.
        xvfb_->signal(SIGTERM);
        xvfb_->waitFor(Ms(5000));
    }
}

// ---- WindowManager -----------------------------------------------------------

WindowManager::WindowManager(const XServer& server, const std::string& which,
                             const std::vector<ConfigFile>& configuration)
    : home_(makeTempDir()), log_(home_ + "/wm.log")
{
    // which must match a name exactly; each entry's argv is appended after the session bus
    // wrapper.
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
    // Each manager gets its own session bus, which the process-group kill ends with it.
    std::vector<std::string> argv = {"dbus-run-session", "--"};
    bool known = false;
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
    // Created for every desktop, though only the fvwm entry passes it.
    std::ofstream(home_ + "/empty-fvwm-config").flush();
    for (const ConfigFile& file : configuration) {
        const std::string path = home_ + "/.config/" + file.path;
        // Creates each missing directory below home_, starting past the slash after home_: the
        // file "openbox/rc.xml" makes home_/.config, then home_/.config/openbox.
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
    // Keeps the manager from joining the test's own session bus or Wayland session;
    // dbus-run-session sets a fresh bus address.
    options.unset = {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};
    options.group = true;
    // Both outputs go to one log, which a failed start quotes.
    const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    options.stdoutFd = log;
    options.stderrFd = log;
    wm_.emplace(argv, options);
    close(log);

    Display* display = server.display();
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    // The root's _NET_SUPPORTING_WM_CHECK holds exactly one window once an EWMH manager owns the
    // screen.
    const bool ready = pollUntil(
        [&] { return property32(display, DefaultRootWindow(display), check, XA_WINDOW).size() == 1; }, Ms(60000));
    if (!ready) {
        std::ifstream in(log_);
        const std::string said{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Only the first 3000 characters of the log are quoted.
        fail(which + " did not take over the screen within 60 s; it said:\n" + said.substr(0, 3000));
    }
    // Claiming the screen is not yet taking windows on: a manager still
    // starting up may drop a request to map one, and then a program that
    // waits for its window to show waits for ever. Ready is once it has
    // taken on a window of ours; a request dropped is asked again.
    const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    // Starting 2 s in the past makes the first round map the probe at once; after that it is
    // mapped again every 2 s.
    auto asked = Clock::now() - Ms(2000);
    const bool managing = pollUntil(
        [&] {
            if (Clock::now() - asked >= Ms(2000)) {
                // Unmapping first makes each retry a fresh map request, whatever state the probe
                // was left in.
                XUnmapWindow(display, probe);
                XMapWindow(display, probe);
                XSync(display, False);
                asked = Clock::now();
            }
            // Both are required: WM_STATE in NormalState, and the probe actually shown.
            return takenOn(display, probe) && isViewable(display, probe);
        },
        Ms(60000));
    // The probe is destroyed whether or not the manager took it on, before any failure is thrown.
    XDestroyWindow(display, probe);
    XSync(display, False);
    if (!managing) {
        fail(which + " claimed the screen but took no window on within 60 s");
    }
}

WindowManager::~WindowManager()
{
    // The manager and its process group are killed before their home is removed.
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
    // Weston runs headless with Xwayland, with its runtime and home inside the temporary folder.
    options.env = {"HOME=" + home_, "XDG_RUNTIME_DIR=" + runtime};
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
    options.group = true;
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    options.stdoutFd = quiet;
    options.stderrFd = quiet;
    weston_.emplace(std::vector<std::string>{"dbus-run-session", "--", "weston", "--backend=headless-backend.so",
                                             "--xwayland", "--socket=wayland-velmora",
                                             "--width=" + std::to_string(width), "--height=" + std::to_string(height),
                                             "--log=" + log},
                    options);
    close(quiet);
    // It names the display its Xwayland listens on once it is ready.
    const std::string marker = "xserver listening on display ";
    std::string said;
    const bool ready = pollUntil(
        [&] {
            // The log grows while Weston starts, so it is read whole each round.
            std::ifstream in(log);
            said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            const std::size_t at = said.find(marker);
            if (at == std::string::npos) {
                // Without the marker, waiting stops early only once Weston has ended.
                return !weston_->running();
            }
            // A display name at the very end of the log leaves end at npos, and substr then takes
            // the rest.
            const std::size_t end = said.find_first_of(" \n", at + marker.size());
            // A log line ending in the marker followed by ":1" gives display_ ":1".
            display_ = said.substr(at + marker.size(), end - at - marker.size());
            return true;
        },
        Ms(60000));
    // ready is also true when Weston ended; an empty display_ tells that case apart.
    if (!ready || display_.empty()) {
        fail("weston did not start its X server within 60 s; weston " + describeStatus(weston_->waitFor(Ms(0))) +
             ", its log:\n" + said.substr(0, 3000));
    }
}

Weston::~Weston()
{
    // Weston and everything it started die before their home is removed.
    weston_.reset();
    removeTree(home_);
}

// ---- Sway --------------------------------------------------------------------

namespace {

constexpr const char* kSwayUser = "velmora-tests";

std::string userName(uid_t uid)
{
    const passwd* entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

}  // namespace

Sway::Sway(int width, int height) : home_(makeTempDir())
{
    std::vector<std::string> argv;
    // As root, sway runs as the tests' user via setpriv, and the home is handed to that user so
    // sway can write in it.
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
    // The runtime folder is made by the shell that already runs as sway's user, so that user owns
    // it, with mode 700.
    argv.insert(argv.end(), {"sh", "-c", "mkdir -m 700 " + runtime + " && exec sway -c " + config + " -d"});

    Child::Options options;
    // Headless output, software rendering, and no input devices are needed.
    options.env = {"HOME=" + home_, "XDG_RUNTIME_DIR=" + runtime, "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                   "WLR_LIBINPUT_NO_DEVICES=1"};
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY", "SWAYSOCK", "I3SOCK"};
    options.group = true;
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    options.stdoutFd = logFd;
    options.stderrFd = logFd;
    sway_.emplace(argv, options);
    close(logFd);

    const bool ready = pollUntil(
        [&] {
            std::ifstream in(displayFile);
            // getline leaves display_ empty while the file does not exist yet.
            std::getline(in, display_);
            return !display_.empty() || !sway_->running();
        },
        Ms(60000));
    if (!ready || display_.empty()) {
        std::ifstream in(log);
        const std::string said{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The tail of the log is quoted: from a 5000-character log, the last 3000 starting at
        // offset 2000.
        fail("sway did not start its X server within 60 s; sway " + describeStatus(sway_->waitFor(Ms(0))) +
             ", the end of its log:\n" + said.substr(said.size() > 3000 ? said.size() - 3000 : 0));
    }
}

Sway::~Sway()
{
    // sway and its process group die before the home is removed.
    sway_.reset();
    removeTree(home_);
}

// ---- FakeClock ---------------------------------------------------------------

FakeClock::FakeClock() : path_(makeTempFile()) { set(0); }

FakeClock::~FakeClock() { unlink(path_.c_str()); }

void FakeClock::set(std::int64_t msAfterStart)
{
    // kStart counts seconds; set(1500) gives kStart*1000+1500 ms, which is kStart+1 seconds and
    // ".500".
    const std::int64_t ms = kStart * 1000 + msAfterStart;
    const auto seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    // The date is written as UTC, matching the TZ=UTC that env gives the program.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03d\n", static_cast<int>(ms % 1000));
    // Replaced whole, so the program never reads a half-written time.
    const std::string next = path_ + ".next";
    {
        std::ofstream out(next, std::ios::trunc);
        out << text;
    }
    // rename within one folder replaces the file in one step.
    if (std::rename(next.c_str(), path_.c_str()) != 0) {
        fail("cannot move the fake clock");
    }
}

std::vector<std::string> FakeClock::env() const
{
    // FAKETIME_NO_CACHE makes each time query read the file again, so every set takes effect at
    // once.
    return {"FAKETIME_TIMESTAMP_FILE=" + path_, "FAKETIME_NO_CACHE=1", "TZ=UTC"};
}

// ---- Image -------------------------------------------------------------------

void Image::savePpm(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary);
    // Binary PPM: the header, then three bytes per pixel in the order pixels is stored.
    out << "P6\n" << width << " " << height << "\n255\n";
    for (const Rgb& p : pixels) {
        out.put(static_cast<char>(p.r)).put(static_cast<char>(p.g)).put(static_cast<char>(p.b));
    }
}

std::string str(const Geometry& g)
{
    // For example 640x480+10+20: width, height, then x and y.
    return std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" +
           std::to_string(g.y);
}

// ---- Velmora -----------------------------------------------------------------

Velmora::Velmora(const XServer* server, const Options& options) : server_(server), errPath_(makeTempFile())
{
    int fds[2] = {-1, -1};
    using Trace = Options::Trace;
    // Pipe reads stdout through a non-blocking read end; ReaderGone closes that end first; DevFull
    // makes every write fail for lack of space; Closed closes descriptor 1; otherwise fds[1] stays
    // -1 and stdout is inherited.
    if (options.trace == Trace::Pipe || options.trace == Trace::ReaderGone) {
        if (pipe2(fds, O_CLOEXEC) != 0) {
            fail("pipe failed");
        }
        if (options.trace == Trace::ReaderGone) {
            close(fds[0]);  // before the program starts, so its first write already fails
        } else {
            traceFd_ = fds[0];
            // Non-blocking so trace() takes what has arrived without waiting for more.
            fcntl(traceFd_, F_SETFL, O_NONBLOCK);
        }
    } else if (options.trace == Trace::DevFull) {
        fds[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
    }
    // The file from makeTempFile already exists, so no O_CREAT is needed; errors() reads it back.
    const int err = open(errPath_.c_str(), O_WRONLY | O_CLOEXEC);

    Child::Options child;
    child.env = {"LIBGL_ALWAYS_SOFTWARE=1"};
    // Without a server no DISPLAY is set here, and the program keeps whatever the test's own
    // environment holds unless options unset it.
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
        child.env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0");
#endif
        // Libraries are joined with colons in this order: the pinned one, libfaketime, then
        // options.preload.
        preload += (preload.empty() ? "" : ":") + std::string(FAKETIME_LIBRARY);
        for (const std::string& e : options.clock->env()) {
            child.env.push_back(e);
        }
    }
    for (const std::string& library : options.preload) {
        preload += (preload.empty() ? "" : ":") + library;
    }
    if (!preload.empty()) {
        child.env.push_back("LD_PRELOAD=" + preload);
    }
    // Options' own entries come last, so through putenv they override the harness's values for the
    // same name.
    child.env.insert(child.env.end(), options.env.begin(), options.env.end());
    child.unset = options.unset;
    child.stdoutFd = options.trace == Trace::Closed ? -2 : fds[1];
    child.stderrFd = err;
    child.ignoredSignals = options.ignoredSignals;
    std::vector<std::string> argv = options.prefix;
    // A prefix such as a wrapper command comes before the binary, which defaults to
    // VELMORA_BINARY.
    argv.emplace_back(options.binary.empty() ? std::string(VELMORA_BINARY) : options.binary);
    child_.emplace(argv, child);
    // Only the child holds the write end now, so the reader sees end of file once the program
    // ends.
    if (fds[1] >= 0) {
        close(fds[1]);
    }
    close(err);
}

Velmora::~Velmora()
{
    // The program is killed before its trace pipe is closed.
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
        // Reads until end of file or until nothing more is waiting; trace_ accumulates, so each
        // call returns everything seen so far.
        while ((n = read(traceFd_, buffer, sizeof buffer)) > 0) {
            trace_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return trace_;
}

long Velmora::residentKiB() const
{
    // VmRSS is given in kB; stol skips the spaces and stops at the unit.
    std::ifstream status("/proc/" + std::to_string(child_->pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    // -1 when no such line was read, as for a process already reaped.
    return -1;
}

std::string Velmora::errors() const
{
    std::ifstream in(errPath_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Window Velmora::window(Ms timeout)
{
    // Once found, the window is reused, and later calls neither search nor wait.
    if (window_ != 0) {
        return window_;
    }
    Display* display = server_->display();
    pollUntil(
        [&] {
            window_ = findTitled(display, DefaultRootWindow(display));
            // Stops waiting early once the program has ended.
            return window_ != 0 || !child_->running();
        },
        timeout);
    if (window_ == 0) {
        std::string seen = "no window of that title exists";
        // Searches again counting unmapped windows, only to explain the failure.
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
            // parent equal to root means no manager has reparented the window.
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
    // Translates the window's origin to root coordinates, so x and y are where its content lies on
    // screen, inside any frame.
    XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

std::optional<Extents> Velmora::frameExtents()
{
    // The four EWMH values are left, right, top and bottom; a missing or malformed property gives
    // nullopt.
    const std::vector<unsigned long> v = cardinals("_NET_FRAME_EXTENTS");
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
    // Missing names become empty strings, so a found hint always gives two entries.
    if (XGetClassHint(server_->display(), window(), &hint) != 0) {
        names = {hint.res_name != nullptr ? hint.res_name : "", hint.res_class != nullptr ? hint.res_class : ""};
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return names;
}

bool Velmora::waitGeometry(const std::function<bool(const Geometry&)>& done, Ms timeout, Geometry* last)
{
    // last receives every geometry read, so a caller seeing false still gets the final one; last
    // must not be null.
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
    // One row per line of the window, white until screen pixels are copied in.
    image.pixels.assign(static_cast<std::size_t>(g.width) * g.height, Rgb{255, 255, 255});
    // Clips to the screen: a window at x -20 with width 100 on a 1024-wide screen copies screen
    // columns 0 to 79 into image columns 20 to 99.
    const int left = std::max(g.x, 0);
    const int top = std::max(g.y, 0);
    const int right = std::min(g.x + g.width, server_->width());
    const int bottom = std::min(g.y + g.height, server_->height());
    // A window wholly off screen stays white.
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
            const unsigned long p = XGetPixel(shot, x - left, y - top);
            // Red, green and blue are taken from bits 16–23, 8–15 and 0–7 of each pixel, the
            // layout of a 24-bit TrueColor visual.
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
    // A keysym not in the server's current keymap cannot be typed.
    if (code == 0) {
        fail("no key code for keysym " + std::to_string(sym));
    }
    pressKey(code);
}

// Synthetic events go straight to the window and need no focus, unlike key(), which types through
// XTest.
void Velmora::sendKey(KeySym sym)
{
    Display* display = server_->display();
    XEvent event{};
    event.xkey.display = display;
    event.xkey.window = window();
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(display, sym);
    // One event serves both: sent as a press, then again as a release.
    for (const int type : {KeyPress, KeyRelease}) {
        event.xkey.type = type;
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
            // Each round asks again; success needs the focus on the window itself.
            return focus == window();
        },
        Ms(5000));
    if (!focused) {
        fail("the window did not take the keyboard focus within 5 s");
    }
    // XTest input goes to whichever window holds the focus, which is why the focus was checked
    // first.
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

void Velmora::pointerTo(int x, int y)
{
    Display* display = server_->display();
    const Geometry g = geometry();
    // Coordinates are relative to the window's content: with the window at 100,50, pointerTo(10,
    // 10) moves to 110,60 on the root.
    XTestFakeMotionEvent(display, DefaultScreen(display), g.x + x, g.y + y, CurrentTime);
    XSync(display, False);
}

void Velmora::button(unsigned int which, bool press)
{
    Display* display = server_->display();
    // Press and release are separate calls so a test can drag between them.
    XTestFakeButtonEvent(display, which, press ? True : False, CurrentTime);
    XSync(display, False);
}

// Returns once the server has processed every request sent so far.
void Velmora::sync() { XSync(server_->display(), False); }

}  // namespace e2e
