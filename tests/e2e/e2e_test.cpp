// The real velmora on a private Xvfb with Mesa's software renderer: its
// window, its picture against an independent model, its trace, its keys and
// its full screen under real window managers.
// gtest first: Xlib's macros (None, Bool) would clash with its names.
#include <gtest/gtest.h>

#ifdef HEAP_PROBE_LIBRARY
#include "heap_probe.h"
#endif
#include "icons.h"
#include "model.h"
#include "trace_text.h"
#include "xharness.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace e2e;
using trace_text::expectedTrace;
using trace_text::sameText;

namespace {

constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;

// Waits for the program to end and checks its exit status; a failure shows
// the end of what it wrote on standard error (a sanitizer's report, say).
testing::AssertionResult exitedWith(Velmora& app, int code)
{
    const std::optional<int> status = app.process().waitFor(Ms(60000));
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == code) {
        return testing::AssertionSuccess();
    }
    const std::string errors = app.errors();
    return testing::AssertionFailure() << "expected velmora to have exited " << code << ", it "
                                       << describeStatus(status) << "; the end of its stderr:\n"
                                       << errors.substr(errors.size() > 3000 ? errors.size() - 3000 : 0);
}

// One server and one program for a test; an optional window manager.
class Desktop : public testing::Test {
protected:
    void start(Velmora::Options options = {})
    {
        if (options.clock == nullptr && useClock_) {
            options.clock = &clock_;
        }
        app_ = std::make_unique<Velmora>(&server_, options);
        app_->window();
    }

    Velmora& app() { return *app_; }

    // Polls the screen until the picture is the model's at that angle, or
    // says how far the last picture was from it.
    testing::AssertionResult showsCloudAt(double degrees, Ms timeout = Ms(30000))
    {
        Match last;
        Image seen;
        Image model;
        const bool matched = pollUntil(
            [&] {
                seen = app_->capture();
                model = renderModel(cloud_, degrees, seen.width, seen.height);
                last = compare(seen, model);
                return last.good();
            },
            timeout);
        if (matched) {
            return testing::AssertionSuccess();
        }
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::string stem = "e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++saved_);
        seen.savePpm(stem + "-observed.ppm");
        model.savePpm(stem + "-expected.ppm");
        return testing::AssertionFailure()
               << "expected the cloud turned by " << degrees << " degrees in a " << seen.width << "x" << seen.height
               << " area; " << last.str() << " (pictures saved as " << stem << "-*.ppm)";
    }

    // On the real clock: the picture changes, and changes again.
    testing::AssertionResult keepsSpinning(Ms timeout = Ms(30000))
    {
        for (int frame = 0; frame < 2; ++frame) {
            const Image before = app_->capture();
            if (!pollUntil([&] { return app_->capture().pixels != before.pixels; }, timeout)) {
                return testing::AssertionFailure() << "the picture did not change for " << timeout.count()
                                                   << " ms; velmora " << describeStatus(app_->process().waitFor(Ms(0)));
            }
        }
        return testing::AssertionSuccess();
    }

    // What the current picture has in common with the model at that angle.
    Match pictureAgainst(double degrees)
    {
        const Image seen = app_->capture();
        return compare(seen, renderModel(cloud_, degrees, seen.width, seen.height));
    }

    void resize(int width, int height)
    {
        XResizeWindow(server_.display(), app_->window(), static_cast<unsigned>(width), static_cast<unsigned>(height));
        app_->sync();
    }

    // Waits until a window manager has taken the window on (WM_STATE) and
    // stopped moving it: some place a new window in more than one step.
    // Still for half a second and twenty looks, whichever is longer, so a
    // busy machine looks longer rather than less.
    Geometry settledGeometry()
    {
        Geometry before = app_->geometry();
        Geometry now = before;
        int sameReads = 0;
        auto stillSince = Clock::now();
        const bool settled = pollUntil(
            [&] {
                now = app_->geometry();
                if (now != before || !app_->managed()) {
                    sameReads = 0;
                    stillSince = Clock::now();
                }
                ++sameReads;
                before = now;
                return sameReads >= 20 && Clock::now() - stillSince >= Ms(500);
            },
            Ms(30000));
        EXPECT_TRUE(settled) << "the window did not come to rest under its window manager within 30 s; it is at "
                             << str(now);
        return now;
    }

    bool useClock_ = true;
    XServer server_;
    FakeClock clock_;
    std::vector<Point> cloud_ = referenceCloud(static_cast<std::uint32_t>(FakeClock::kStart));
    std::unique_ptr<Velmora> app_;
    int saved_ = 0;
};

}  // namespace

TEST_F(Desktop, TraceHoldsBackItsLastPartUntilEscape)
{
    start();
    ASSERT_TRUE(showsCloudAt(0));
    EXPECT_TRUE(sameText(app().trace(), expectedTrace().substr(0, 10752)))
        << "while the window is open the reader must have exactly the first 10752 characters";
    clock_.set(1000);
    ASSERT_TRUE(showsCloudAt(25));
    EXPECT_EQ(app().trace().size(), 10752U) << "frames must not write to standard output";

    app().key(XK_Escape);
    EXPECT_TRUE(exitedWith(app(), 0));
    EXPECT_TRUE(sameText(app().trace(), expectedTrace()));
}

TEST_F(Desktop, WindowIsTitledSquareAndWhite)
{
    start();
    EXPECT_EQ(app().title(), "Velmora for Oruna (pelkadi 2001)");

    const Geometry g = app().geometry();
    EXPECT_EQ(g.width, 600) << str(g);
    EXPECT_EQ(g.height, 600) << str(g);

    ASSERT_TRUE(showsCloudAt(0));
    const Image seen = app().capture();
    long white = 0;
    for (const Rgb& p : seen.pixels) {
        white += p.r == 255 && p.g == 255 && p.b == 255 ? 1 : 0;
    }
    EXPECT_GT(white, static_cast<long>(seen.pixels.size()) * 4 / 10) << "the background must be pure white";
}

TEST_F(Desktop, PictureTurnsForwardAt25DegreesASecond)
{
    start();
    ASSERT_TRUE(showsCloudAt(0));
    clock_.set(1000);
    ASSERT_TRUE(showsCloudAt(25));
    // The sense of the turn, not only that it changed.
    EXPECT_FALSE(pictureAgainst(-25).good()) << "the cloud also matches a turn by -25 degrees";
    EXPECT_FALSE(pictureAgainst(0).good()) << "the cloud has not moved";
    clock_.set(2000);
    EXPECT_TRUE(showsCloudAt(50));
    clock_.set(14400);
    EXPECT_TRUE(showsCloudAt(0)) << "a whole turn takes 14.4 s";
}

TEST_F(Desktop, KeepsProportionsInAnyShape)
{
    start();
    ASSERT_TRUE(showsCloudAt(0));
    struct Size {
        int width, height;
    };
    for (const Size s : {Size{1200, 600}, Size{600, 1000}, Size{600, 600}}) {
        resize(s.width, s.height);
        Geometry g{};
        ASSERT_TRUE(app().waitGeometry(
            [&](const Geometry& now) { return now.width == s.width && now.height == s.height; }, Ms(30000), &g))
            << "asked for " << s.width << "x" << s.height << ", window is " << str(g);
        EXPECT_TRUE(showsCloudAt(0)) << "at " << s.width << "x" << s.height;
    }
}

TEST_F(Desktop, MouseChangesNothing)
{
    start();
    ASSERT_TRUE(showsCloudAt(0));
    const Geometry before = app().geometry();
    app().pointerTo(300, 300);
    for (unsigned int button = 1; button <= 5; ++button) {
        app().button(button, true);
        app().button(button, false);
    }
    app().button(1, true);  // a drag
    for (int step = 0; step < 20; ++step) {
        app().pointerTo(300 + step * 10, 300 - step * 5);
    }
    app().button(1, false);
    for (int step = 0; step < 20; ++step) {
        app().pointerTo(50 + step * 20, 500 - step * 20);
    }
    app().sync();
    clock_.set(1000);
    EXPECT_TRUE(showsCloudAt(25));
    EXPECT_EQ(app().geometry(), before) << "was " << str(before) << ", now " << str(app().geometry());
    EXPECT_TRUE(app().process().running());
}

TEST_F(Desktop, OnlyEscapeAndF11Act)
{
    start();
    ASSERT_TRUE(showsCloudAt(0));
    const Geometry before = app().geometry();
    for (KeySym sym :
         {XK_a,   XK_q,  XK_x,    XK_z,    XK_1,     XK_Return, XK_space, XK_Tab,     XK_BackSpace, XK_Delete,
          XK_F1,  XK_F2, XK_F3,   XK_F4,   XK_F5,    XK_F6,     XK_F7,    XK_F8,      XK_F9,        XK_F10,
          XK_F12, XK_Up, XK_Down, XK_Left, XK_Right, XK_Home,   XK_End,   XK_Page_Up, XK_Page_Down, XK_Insert}) {
        app().key(sym);
    }
    // Upper case, with Shift held.
    Display* display = server_.display();
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    XTestFakeKeyEvent(display, shift, True, CurrentTime);
    app().key(XK_q);
    app().key(XK_f);
    XTestFakeKeyEvent(display, shift, False, CurrentTime);
    app().sync();

    clock_.set(1000);
    EXPECT_TRUE(showsCloudAt(25));
    EXPECT_EQ(app().geometry(), before) << "was " << str(before) << ", now " << str(app().geometry());
    ASSERT_TRUE(app().process().running());

    app().key(XK_Escape);
    EXPECT_TRUE(exitedWith(app(), 0));
    EXPECT_TRUE(sameText(app().trace(), expectedTrace()));
}

TEST_F(Desktop, LongRunsShowTheTrueAngle)
{
    start();
    ASSERT_TRUE(showsCloudAt(0));
    clock_.set(20 * kDay + 1360);
    EXPECT_TRUE(showsCloudAt(34)) << "after 20 days and 1360 ms";
    clock_.set(30 * kDay + 1000);
    EXPECT_TRUE(showsCloudAt(25)) << "after 30 days and 1000 ms, past a 32-bit millisecond count";
}

namespace e2e {
void PrintTo(Velmora::Options::Trace trace, std::ostream* out) { *out << static_cast<int>(trace); }
}  // namespace e2e

// Where the trace cannot be written, it is dropped; the program runs on.
// The real clock here: libfaketime's own file would fill a closed stdout's
// descriptor and hide what happens without it.
class UnwritableTrace : public Desktop, public testing::WithParamInterface<Velmora::Options::Trace> {
protected:
    UnwritableTrace() { useClock_ = false; }
};

TEST_P(UnwritableTrace, DoesNotStopTheAnimation)
{
    Velmora::Options options;
    options.trace = GetParam();
    start(options);
    EXPECT_TRUE(keepsSpinning());
    ASSERT_TRUE(app().process().running());
    app().key(XK_Escape);
    EXPECT_TRUE(exitedWith(app(), 0));
}

INSTANTIATE_TEST_SUITE_P(Outputs, UnwritableTrace,
                         testing::Values(Velmora::Options::Trace::ReaderGone, Velmora::Options::Trace::DevFull,
                                         Velmora::Options::Trace::Closed),
                         [](const testing::TestParamInfo<Velmora::Options::Trace>& info) {
                             switch (info.param) {
                             case Velmora::Options::Trace::ReaderGone:
                                 return std::string("ReaderGone");
                             case Velmora::Options::Trace::DevFull:
                                 return std::string("DevFull");
                             default:
                                 return std::string("Closed");
                             }
                         });

// Ctrl+C, kill and a hang-up: the whole trace, then the signal's own status.
class StopSignal : public Desktop, public testing::WithParamInterface<int> {
protected:
    StopSignal() { useClock_ = false; }  // the program acts on signals from its running frame timer
};

TEST_P(StopSignal, WritesTheTraceOutAndEndsByThatSignal)
{
    start();
    const int sig = GetParam();
    ASSERT_TRUE(pollUntil([&] { return app().trace().size() == 10752; }, Ms(30000)));
    app().process().signal(sig);
    const std::optional<int> status = app().process().waitFor(Ms(30000));
    EXPECT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == sig)
        << "expected to be ended by signal " << sig << " (status " << 128 + sig << " in a shell), velmora "
        << describeStatus(status);
    EXPECT_TRUE(sameText(app().trace(), expectedTrace()));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopSignal, testing::Values(SIGINT, SIGTERM, SIGHUP), [](const testing::TestParamInfo<int>& info) {
        return std::string(info.param == SIGINT ? "SIGINT" : info.param == SIGTERM ? "SIGTERM" : "SIGHUP");
    });

TEST_F(Desktop, HangUpIgnoredByNohupStaysIgnored)
{
    useClock_ = false;
    Velmora::Options options;
    options.ignoredSignals = {SIGHUP};
    start(options);
    ASSERT_TRUE(pollUntil([&] { return app().trace().size() == 10752; }, Ms(30000)));
    app().process().signal(SIGHUP);
    // Two new frames after the hang-up: a noted signal would have ended the
    // program before the second.
    ASSERT_TRUE(keepsSpinning()) << "after a hang-up";
    app().process().signal(SIGTERM);
    const std::optional<int> status = app().process().waitFor(Ms(30000));
    EXPECT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM)
        << "expected the ignored hang-up to change nothing, velmora " << describeStatus(status);
}

TEST(NoDisplay, ToolkitSaysSoAndTheProgramFails)
{
    for (const bool unset : {true, false}) {
        Velmora::Options options;
        if (unset) {
            options.unset = {"DISPLAY"};
        } else {
            options.env = {"DISPLAY=:4093"};
        }
        Velmora app(nullptr, options);
        const std::optional<int> status = app.process().waitFor(Ms(30000));
        ASSERT_TRUE(status) << "velmora was still running 30 s after it could not open a display";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0)
            << "expected a non-zero exit, velmora " << describeStatus(status);
        EXPECT_NE(app.errors().find("failed to open display"), std::string::npos) << "stderr was: " << app.errors();
    }
}

// ---- under window managers -------------------------------------------------

class UnderWindowManager : public Desktop, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { wm_ = std::make_unique<WindowManager>(server_, GetParam()); }

    // The frame timer runs only when the program's clock moves; a whole turn
    // leaves the picture as it was.
    void nextTurn()
    {
        now_ += 14400;
        clock_.set(now_);
    }

    // Polls the window until done() holds, letting frames run meanwhile.
    bool waitWindow(const std::function<bool(const Geometry&)>& done, Geometry* last, Ms timeout = Ms(30000))
    {
        return pollUntil(
            [&] {
                nextTurn();
                *last = app().geometry();
                return done(*last);
            },
            timeout);
    }

    // Lets the program draw at least n frames, each seen on the screen: the
    // clock moves a degree at a time and the picture must follow. A step the
    // program has not drawn within a second is followed by another.
    testing::AssertionResult framesPass(int n)
    {
        int seen = 0;
        const auto deadline = Clock::now() + Ms(60000);
        while (seen < n) {
            const Image before = app().capture();
            now_ += 14400 + 40;
            clock_.set(now_);
            if (pollUntil([&] { return app().capture().pixels != before.pixels; }, Ms(1000))) {
                ++seen;
            } else if (Clock::now() > deadline) {
                return testing::AssertionFailure()
                       << "only " << seen << " of " << n << " frames were drawn within 60 s; velmora "
                       << describeStatus(app().process().waitFor(Ms(0)));
            }
        }
        return testing::AssertionSuccess();
    }

    double angleNow() const { return static_cast<double>(now_ % 14400) * 0.025; }

    // Enough frames for the program to have judged where a restore landed
    // and made both of its corrections, each after 25 frames of stillness,
    // even when the window manager first shows the old place and only then
    // answers the request.
    static constexpr int kWatchedFrames = 100;

    // F11 into full screen and F11 out again, until the window is back at
    // the place given.
    testing::AssertionResult roundTrip(const Geometry& back)
    {
        const Geometry screen{0, 0, server_.width(), server_.height()};
        Geometry g{};
        app().key(XK_F11);
        if (!waitWindow([&](const Geometry& now) { return now == screen; }, &g)) {
            return testing::AssertionFailure() << "expected full screen " << str(screen) << ", window is " << str(g);
        }
        app().key(XK_F11);
        if (!waitWindow([&](const Geometry& now) { return now == back; }, &g)) {
            return testing::AssertionFailure()
                   << "expected the window back at " << str(back) << ", it is at " << str(g);
        }
        return testing::AssertionSuccess();
    }

    // What wmctrl -b does: ask the window manager to change the window's
    // state; action 0 removes, 1 adds.
    void changeState(long action, const char* state)
    {
        Display* display = server_.display();
        askWindowManager(display, app().window(), "_NET_WM_STATE",
                         {action, static_cast<long>(XInternAtom(display, state, False)), 0, 2});
    }

    std::unique_ptr<WindowManager> wm_;
    std::int64_t now_ = 0;
};

TEST_P(UnderWindowManager, F11CoversTheScreenAndComesBackExactly)
{
    start();
    Geometry place = settledGeometry();
    const Geometry screen{0, 0, server_.width(), server_.height()};
    for (int round = 0; round < 4; ++round) {
        if (round == 3) {
            // Moved by the user between round trips: the new place comes back.
            XMoveWindow(server_.display(), app().window(), 200, 150);
            app().sync();
            Geometry moved{};
            ASSERT_TRUE(waitWindow([&](const Geometry& g) { return g.x != place.x || g.y != place.y; }, &moved))
                << "the window did not move from " << str(place);
            place = settledGeometry();
        }
        app().key(XK_F11);
        Geometry g{};
        ASSERT_TRUE(waitWindow([&](const Geometry& now) { return now == screen; }, &g))
            << "round " << round << ": expected full screen " << str(screen) << ", window is " << str(g);
        if (round == 0) {
            EXPECT_TRUE(showsCloudAt(angleNow())) << "in full screen";
        }
        app().key(XK_F11);
        ASSERT_TRUE(waitWindow([&](const Geometry& now) { return now == place; }, &g))
            << "round " << round << ": expected the window back at " << str(place) << ", it is at " << str(g);
        // Long enough for the program to have checked the place and, if it
        // had to, corrected it: nothing may move it away again.
        ASSERT_TRUE(framesPass(kWatchedFrames));
        EXPECT_EQ(app().geometry(), place) << "round " << round << ": it moved on to " << str(app().geometry());
    }
    EXPECT_TRUE(showsCloudAt(angleNow())) << "back in the window";
}

TEST_P(UnderWindowManager, F11AfterTheDesktopEndsFullScreenEntersItAgain)
{
    start();
    settledGeometry();
    const Geometry screen{0, 0, server_.width(), server_.height()};
    app().key(XK_F11);
    Geometry g{};
    ASSERT_TRUE(waitWindow([&](const Geometry& now) { return now == screen; }, &g)) << "window is " << str(g);
    changeState(0, "_NET_WM_STATE_FULLSCREEN");
    ASSERT_TRUE(waitWindow([&](const Geometry& now) { return now.width < screen.width; }, &g))
        << "the window manager did not end full screen; window is " << str(g);
    const Geometry left = settledGeometry();

    app().key(XK_F11);
    ASSERT_TRUE(waitWindow([&](const Geometry& now) { return now == screen; }, &g))
        << "expected F11 to enter full screen again, window is " << str(g);
    // The toolkit's own flag is stale from here on; the way back must still
    // leave full screen and stay out of it. The place may be off by the
    // frame where the window manager needs a correction: the program cannot
    // send one without the toolkit toggling full screen again.
    app().key(XK_F11);
    ASSERT_TRUE(
        waitWindow([&](const Geometry& now) { return now.width == left.width && now.height == left.height; }, &g))
        << "expected the window back in its " << left.width << "x" << left.height << " size, it is " << str(g);
    ASSERT_TRUE(framesPass(kWatchedFrames));
    g = app().geometry();
    EXPECT_TRUE(g.width == left.width && g.height == left.height)
        << "expected the window to stay out of full screen at " << str(left) << ", it is " << str(g);
}

TEST_P(UnderWindowManager, AMaximizedWindowComesBackMaximized)
{
    start();
    const Geometry before = settledGeometry();
    // Both ways in one request, as a title bar's button asks.
    Display* display = server_.display();
    askWindowManager(display, app().window(), "_NET_WM_STATE",
                     {1, static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
                      static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False)), 2});
    Geometry g{};
    ASSERT_TRUE(
        waitWindow([&](const Geometry& now) { return now.width > before.width && now.height > before.height; }, &g))
        << "the window manager did not maximize the window; it is " << str(g);
    const Geometry maximized = settledGeometry();
    ASSERT_TRUE(roundTrip(maximized));
    ASSERT_TRUE(framesPass(kWatchedFrames));
    EXPECT_EQ(app().geometry(), maximized) << "it moved on from its maximized place";
}

TEST_P(UnderWindowManager, EscapeEndsFromFullScreen)
{
    start();
    settledGeometry();
    app().key(XK_F11);
    Geometry g{};
    ASSERT_TRUE(app().waitGeometry(
        [&](const Geometry& now) { return now.width == server_.width() && now.height == server_.height(); }, Ms(30000),
        &g))
        << "window is " << str(g);
    app().key(XK_Escape);
    EXPECT_TRUE(exitedWith(app(), 0));
    EXPECT_TRUE(sameText(app().trace(), expectedTrace()));
}

TEST_P(UnderWindowManager, ClosingTheWindowEndsCleanly)
{
    start();
    settledGeometry();
    // What wmctrl -c does: ask the window manager to close the window; it
    // sends the program WM_DELETE_WINDOW. 2: a pager or tool, as wmctrl says.
    askWindowManager(server_.display(), app().window(), "_NET_CLOSE_WINDOW", {CurrentTime, 2});
    EXPECT_TRUE(exitedWith(app(), 0));
    EXPECT_TRUE(sameText(app().trace(), expectedTrace()));
}

INSTANTIATE_TEST_SUITE_P(Managers, UnderWindowManager,
                         testing::Values("openbox", "fluxbox", "xfwm4", "mutter", "kwin", "marco", "metacity", "fvwm"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// ---- on Wayland desktops -------------------------------------------------------

namespace {

// The program on a Wayland desktop's Xwayland of width x height: three times
// F11 covers the output and F11 again brings the window back where back says
// (described as where), then Escape ends it cleanly. settled, when given,
// must hold after each way back.
void roundTripsThenEscape(Velmora& app, int width, int height, const std::function<bool(const Geometry&)>& back,
                          const std::string& where, const std::function<testing::AssertionResult()>& settled = nullptr)
{
    for (int round = 0; round < 3; ++round) {
        Geometry g{};
        app.sendKey(XK_F11);
        ASSERT_TRUE(app.waitGeometry(
            [&](const Geometry& now) {
                return now == Geometry{0, 0, width, height};
            },
            Ms(30000), &g))
            << "round " << round << ": expected the window to cover the " << width << "x" << height << " output, it is "
            << str(g);
        app.sendKey(XK_F11);
        ASSERT_TRUE(app.waitGeometry(back, Ms(30000), &g))
            << "round " << round << ": expected the window back " << where << ", it is " << str(g);
        if (settled) {
            EXPECT_TRUE(settled()) << "round " << round;
        }
    }
    ASSERT_TRUE(app.process().running()) << "velmora " << describeStatus(app.process().waitFor(Ms(0)));
    app.sendKey(XK_Escape);
    EXPECT_TRUE(exitedWith(app, 0));
    EXPECT_TRUE(sameText(app.trace(), expectedTrace()));
}

}  // namespace

// Weston ignores move requests from every program and places a window
// leaving full screen by its own rules, so only the size can come back
// exactly.
TEST(UnderWeston, F11CoversTheOutputAndTheSizeComesBack)
{
    const int width = 1280;
    const int height = 1024;
    Weston weston(width, height);
    XServer server(weston.display(), width, height);
    Velmora app(&server, {});
    app.window();
    const auto fullSize = [](const Geometry& now) { return now.width == 600 && now.height == 600; };
    Geometry g{};
    ASSERT_TRUE(app.waitGeometry(fullSize, Ms(30000), &g)) << "expected a 600x600 window, it is " << str(g);
    roundTripsThenEscape(app, width, height, fullSize, "at its 600x600 size");
}

// A tiling desktop decides where its windows go: leaving full screen puts the
// window back in its tile, whatever size it had or asked for.
TEST(UnderSway, F11CoversTheOutputAndTheTileTakesTheWindowBack)
{
    const int width = 1280;
    const int height = 1024;
    Sway sway(width, height);
    XServer server(sway.display(), width, height);
    Velmora app(&server, {});
    app.window();
    Geometry tile{};
    ASSERT_TRUE(
        app.waitGeometry([](const Geometry& now) { return now.width > 600 && now.height > 600; }, Ms(30000), &tile))
        << "expected sway to tile the window across the output, it is " << str(tile);
    const auto staysInTile = [&]() -> testing::AssertionResult {
        int sameReads = 0;
        const auto since = Clock::now();
        Geometry now{};
        const bool stayed = pollUntil(
            [&] {
                now = app.geometry();
                sameReads = now == tile ? sameReads + 1 : 0;
                return sameReads >= 20 && Clock::now() - since >= Ms(500);
            },
            Ms(30000));
        if (stayed) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure()
               << "the window did not stay in its tile " << str(tile) << "; it is at " << str(now);
    };
    ASSERT_TRUE(staysInTile());
    roundTripsThenEscape(
        app, width, height, [&](const Geometry& now) { return now == tile; }, "in its tile " + str(tile), staysInTile);
}

// ---- memcheck ----------------------------------------------------------------

namespace {

// The errors in a memcheck XML report whose innermost frame of the program's
// own (past the allocator and the C and C++ runtimes) lies in velmora itself.
std::vector<std::string> ownErrors(const std::string& xml)
{
    std::vector<std::string> found;
    const auto field = [](const std::string& text, const std::string& tag, std::size_t from = 0) {
        const std::size_t open = text.find("<" + tag + ">", from);
        if (open == std::string::npos) {
            return std::string();
        }
        const std::size_t start = open + tag.size() + 2;
        return text.substr(start, text.find("</" + tag + ">", start) - start);
    };
    for (std::size_t at = xml.find("<error>"); at != std::string::npos; at = xml.find("<error>", at + 1)) {
        const std::string error = xml.substr(at, xml.find("</error>", at) - at);
        bool ours = false;
        for (std::size_t s = error.find("<stack>"); s != std::string::npos && !ours; s = error.find("<stack>", s + 1)) {
            const std::string stack = error.substr(s, error.find("</stack>", s) - s);
            for (std::size_t f = stack.find("<frame>"); f != std::string::npos; f = stack.find("<frame>", f + 1)) {
                const std::string object = field(stack.substr(f, stack.find("</frame>", f) - f), "obj");
                if (object.find("vgpreload") != std::string::npos || object.find("libstdc++") != std::string::npos ||
                    object.find("libc.so") != std::string::npos) {
                    continue;
                }
                ours = object == VELMORA_BINARY;
                break;
            }
        }
        if (ours) {
            std::string what = field(error, "what");
            if (what.empty()) {
                what = field(field(error, "xwhat"), "text");
            }
            found.push_back(field(error, "kind") + ": " + what);
        }
    }
    return found;
}

}  // namespace

TEST_F(Desktop, MemcheckFindsNothingInTheProgramsOwnCode)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "memcheck cannot run a sanitizer build";
#endif
    useClock_ = false;
    char name[] = "/tmp/velmora-memcheck-XXXXXX";
    close(mkstemp(name));
    const std::string report = name;
    Velmora::Options options;
    options.prefix = {"valgrind",
                      "--tool=memcheck",
                      "--xml=yes",
                      "--xml-file=" + report,
                      "--leak-check=full",
                      "--show-leak-kinds=definite",
                      "--track-origins=yes",
                      "--num-callers=40"};
    app_ = std::make_unique<Velmora>(&server_, options);
    // Slow: every frame of the software renderer runs under memcheck.
    const Ms patience(120000);
    app_->window(patience);
    ASSERT_TRUE(keepsSpinning(patience));
    resize(700, 500);
    Geometry g{};
    ASSERT_TRUE(app().waitGeometry([](const Geometry& now) { return now.width == 700; }, patience, &g)) << str(g);
    ASSERT_TRUE(keepsSpinning(patience));
    app().key(XK_a);
    app().key(XK_Escape);
    const std::optional<int> status = app().process().waitFor(patience);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "velmora " << describeStatus(status);

    std::ifstream in(report);
    const std::string xml{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    unlink(report.c_str());
    ASSERT_NE(xml.find("</valgrindoutput>"), std::string::npos) << "memcheck left no complete report";
    const std::vector<std::string> errors = ownErrors(xml);
    std::string list;
    for (const std::string& e : errors) {
        list += "\n  " + e;
    }
    EXPECT_TRUE(errors.empty()) << "expected no memcheck errors in velmora's own code, found " << errors.size() << ":"
                                << list;
}

// ---- soak and storms ---------------------------------------------------------

namespace {

// Every key code of the server's keyboard map that produces neither Escape
// nor F11 at any level.
std::vector<KeyCode> harmlessKeys(Display* display)
{
    int low = 0;
    int high = 0;
    XDisplayKeycodes(display, &low, &high);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &perCode);
    std::vector<KeyCode> keys;
    for (int code = low; code <= high; ++code) {
        bool mapped = false;
        bool harmful = false;
        for (int level = 0; level < perCode; ++level) {
            const KeySym sym = map[(code - low) * perCode + level];
            mapped = mapped || sym != NoSymbol;
            harmful = harmful || sym == XK_Escape || sym == XK_F11;
        }
        if (mapped && !harmful) {
            keys.push_back(static_cast<KeyCode>(code));
        }
    }
    XFree(map);
    return keys;
}

}  // namespace

#ifdef HEAP_PROBE_LIBRARY

namespace {

// The record the heap probe writes inside the program after every frame.
class HeapRecord {
public:
    HeapRecord()
    {
        char name[] = "/tmp/velmora-heap-XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        if (fd < 0 || ftruncate(fd, sizeof(HeapProbe)) != 0) {
            throw std::runtime_error("cannot make the heap probe's record");
        }
        void* p = mmap(nullptr, sizeof(HeapProbe), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (p == MAP_FAILED) {
            throw std::runtime_error("cannot map the heap probe's record");
        }
        record_ = static_cast<HeapProbe*>(p);
    }
    ~HeapRecord()
    {
        munmap(record_, sizeof(HeapProbe));
        unlink(path_.c_str());
    }
    HeapRecord(const HeapRecord&) = delete;
    HeapRecord& operator=(const HeapRecord&) = delete;

    std::string env() const { return "HEAP_PROBE_FILE=" + path_; }
    std::uint64_t frames() const { return __atomic_load_n(&record_->frames, __ATOMIC_ACQUIRE); }
    long heapKiB() const { return static_cast<long>(__atomic_load_n(&record_->heapInUse, __ATOMIC_RELAXED) / 1024); }

private:
    std::string path_;
    HeapProbe* record_ = nullptr;
};

// Whether the heap rose across the readings as a leak makes it rise: by more
// than a little in most of the intervals. One interval's jump, or a fall
// after a rise, is the renderer's and the toolkit's own business.
bool risesSteadily(const std::vector<long>& kib)
{
    constexpr long kRiseKiB = 64;
    int rising = 0;
    for (std::size_t i = 1; i < kib.size(); ++i) {
        rising += kib[i] - kib[i - 1] > kRiseKiB ? 1 : 0;
    }
    const int intervals = static_cast<int>(kib.size()) - 1;
    return rising * 3 >= intervals * 2 && kib.back() - kib.front() > kRiseKiB * intervals;
}

}  // namespace

TEST(HeapVerdict, ASteadyRiseIsALeakAndNoiseIsNot)
{
    struct Case {
        std::vector<long> kib;
        bool leak;
    };
    const Case cases[] = {
        {{9000, 9000, 9000, 9000, 9000, 9000, 9000}, false},
        {{9000, 9600, 9010, 9005, 9020, 9000, 9030}, false},  // one jump, then back
        {{9000, 8000, 9500, 8800, 9700, 8600, 9400}, false},  // up and down
        {{9000, 9004, 9010, 9020, 9030, 9031, 9040}, false},  // a few KiB of bookkeeping
        {{9000, 10200, 11500, 12700, 13900, 15000, 16300}, true},
        {{9000, 9300, 9300, 9700, 10000, 10300, 10700}, true},  // one interval quiet
    };
    for (const Case& c : cases) {
        std::string readings;
        for (const long k : c.kib) {
            readings += " " + std::to_string(k);
        }
        EXPECT_EQ(risesSteadily(c.kib), c.leak) << "readings" << readings;
    }
}

#endif

TEST_F(Desktop, SurvivesAMinuteOfRandomInput)
{
    Velmora::Options options;
#ifdef HEAP_PROBE_LIBRARY
    // The heap is read only at checkpoints where the window is brought back
    // to one size and has drawn the same few frames there: in between, the
    // renderer's memory follows the window's size, and only what the
    // program keeps from one checkpoint to the next shows as a rise.
    HeapRecord heap;
    options.preload = {HEAP_PROBE_LIBRARY};
    options.env = {heap.env()};
#endif
    start(options);
    ASSERT_TRUE(showsCloudAt(0));
    Display* display = server_.display();
    const std::vector<KeyCode> keys = harmlessKeys(display);
    ASSERT_GT(keys.size(), 50U);

    const unsigned seed = testing::UnitTest::GetInstance()->random_seed() + 20261211U;
    std::mt19937 random(seed);
    SCOPED_TRACE("storm seed " + std::to_string(seed));
    const auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::int64_t now = 0;
    std::size_t nextKey = 0;
    const auto startedAt = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration_cast<Ms>(Clock::now() - startedAt); };

    std::vector<long> heapKiB;
    std::string counts;
    long resizes = 0;
    long presses = 0;
    const auto checkpoint = [&]() -> testing::AssertionResult {
        resize(640, 480);
        Geometry g{};
        if (!app().waitGeometry([](const Geometry& s) { return s.width == 640 && s.height == 480; }, Ms(20000), &g)) {
            return testing::AssertionFailure() << "the window did not take 640x480 for a checkpoint; it is " << str(g);
        }
        // The program may still be working through the storm's events; the
        // picture at a new time says it has caught up.
        now += 14400 + 40;
        clock_.set(now);
        if (testing::AssertionResult shown = showsCloudAt(static_cast<double>(now % 14400) * 0.025, Ms(120000));
            !shown) {
            return shown << " at a checkpoint";
        }
#ifdef HEAP_PROBE_LIBRARY
        // The same few frames at that size each time, each one seen drawn.
        for (int frame = 0; frame < 5; ++frame) {
            const std::uint64_t drawn = heap.frames();
            now += 14400;
            clock_.set(now);
            if (!pollUntil([&] { return heap.frames() > drawn; }, Ms(20000))) {
                return testing::AssertionFailure() << "no frame was drawn within 20 s of a clock step";
            }
        }
        heapKiB.push_back(heap.heapKiB());
        counts += " " + std::to_string(resizes) + "/" + std::to_string(presses);
#endif
        return testing::AssertionSuccess();
    };

    ASSERT_TRUE(checkpoint());
    auto nextCheckpoint = Ms(10000);
    for (long action = 0; elapsed() < Ms(60000); ++action) {
        if (elapsed() >= nextCheckpoint) {
            ASSERT_TRUE(checkpoint()) << "after " << action << " actions";
            nextCheckpoint += Ms(10000);
        }
        switch (pick(0, 9)) {
        case 0: {
            const int extremes[] = {1, 2000};
            resize(pick(0, 3) == 0 ? extremes[pick(0, 1)] : pick(1, 2000),
                   pick(0, 3) == 0 ? extremes[pick(0, 1)] : pick(1, 2000));
            ++resizes;
            break;
        }
        case 1:
        case 2:
            XTestFakeMotionEvent(display, DefaultScreen(display), pick(0, server_.width() - 1),
                                 pick(0, server_.height() - 1), CurrentTime);
            break;
        case 3: {
            const auto button = static_cast<unsigned>(pick(1, 5));
            XTestFakeButtonEvent(display, button, True, CurrentTime);
            XTestFakeButtonEvent(display, button, False, CurrentTime);
            break;
        }
        case 4:
        case 5:
        case 6: {
            // Every harmless key in turn, so a minute sweeps the whole map.
            app().pressKey(keys[nextKey++ % keys.size()]);
            ++presses;
            break;
        }
        default:
            now += pick(0, 3) == 0 ? pick(0, 10) * kDay / 10 : pick(1, 500);
            clock_.set(now);
        }
        app().sync();
        if (action % 8 == 0) {
            std::this_thread::sleep_for(Ms(10));  // a storm's pace, not a wait for anything
        }
        ASSERT_TRUE(app().process().running()) << "velmora " << describeStatus(app().process().waitFor(Ms(0)))
                                               << " after " << action << " actions; stderr: " << app().errors();
    }
    ASSERT_TRUE(checkpoint()) << "after the storm";
    EXPECT_GE(nextKey, keys.size()) << "the storm did not reach every key";
    now += 1000;
    clock_.set(now);
    EXPECT_TRUE(showsCloudAt(static_cast<double>(now % 14400) * 0.025)) << "after the storm, at " << now << " ms";
#ifdef HEAP_PROBE_LIBRARY
    std::string readings;
    for (const long k : heapKiB) {
        readings += " " + std::to_string(k);
    }
    RecordProperty("heapKiBAtCheckpoints", readings);
    EXPECT_FALSE(risesSteadily(heapKiB))
        << "expected the heap in use at 640x480 to hold steady from checkpoint to checkpoint; it read (KiB)" << readings
        << " after (resizes/key presses)" << counts;
#endif
    ASSERT_TRUE(app().process().running());
    app().key(XK_Escape);
    EXPECT_TRUE(exitedWith(app(), 0));
}

TEST_P(UnderWindowManager, TwentyRoundTripsEndAtTheStart)
{
    start();
    const Geometry place = settledGeometry();
    for (int round = 0; round < 20; ++round) {
        Geometry g{};
        app().key(XK_F11);
        ASSERT_TRUE(waitWindow(
            [&](const Geometry& now) { return now.width == server_.width() && now.height == server_.height(); }, &g))
            << "round " << round << ": window is " << str(g);
        app().key(XK_F11);
        ASSERT_TRUE(waitWindow([&](const Geometry& now) { return now == place; }, &g))
            << "round " << round << ": expected " << str(place) << ", window is " << str(g);
    }
    ASSERT_TRUE(framesPass(kWatchedFrames));
    EXPECT_EQ(app().geometry(), place);
}

// The user moves the window through the window manager soon after a round
// trip, while the program still watches where its restore landed: the
// window stays where the manager put it, and the next round trip comes back
// there.
TEST_P(UnderWindowManager, AWindowMovedSoonAfterARoundTripStaysWherePut)
{
    start();
    const Geometry place = settledGeometry();
    ASSERT_TRUE(roundTrip(place));

    // Long enough for the program to have seen the window home, not so long
    // that it has stopped watching.
    ASSERT_TRUE(framesPass(30));
    // As wmctrl -e 0,200,150,-1,-1 asks for it: x and y, by a pager or tool.
    constexpr long kXAndY = (1L << 8) | (1L << 9);
    constexpr long kFromATool = 2L << 12;
    askWindowManager(server_.display(), app().window(), "_NET_MOVERESIZE_WINDOW",
                     {kXAndY | kFromATool, 200, 150, 0, 0});
    Geometry g{};
    ASSERT_TRUE(waitWindow([&](const Geometry& now) { return now.x != place.x || now.y != place.y; }, &g))
        << "the window manager did not move the window from " << str(place);
    const Geometry moved = g;
    ASSERT_TRUE(framesPass(60));
    // Its place, that is: fluxbox at times grows the window by its title
    // bar after such a move, which the next round trip keeps.
    const Geometry rest = app().geometry();
    EXPECT_TRUE(rest.x == moved.x && rest.y == moved.y)
        << "the user put the window at " << str(moved) << ", it is now at " << str(rest);

    ASSERT_TRUE(roundTrip(rest)) << "where the user put it";
    ASSERT_TRUE(framesPass(kWatchedFrames));
    EXPECT_EQ(app().geometry(), rest) << "it moved on to " << str(app().geometry());
}

#ifdef VELMORA_CLASSIC_GLUT

// Built on the classic GLUT API alone, F11 saves the drawing area's place as
// the toolkit reports it and asks for it back. The window manager reads that
// request as the area's place or as the frame's corner, so the window comes
// back where it was or lower and to the right by its frame, and whole.
class ClassicToolkit : public UnderWindowManager {};

TEST_P(ClassicToolkit, F11CoversTheScreenAndComesBackAtTheReportedPlace)
{
    start();
    const Geometry place = settledGeometry();
    const std::optional<Extents> frame = app().frameExtents();
    ASSERT_TRUE(frame) << GetParam() << " did not say how large its frame is";
    const Geometry screen{0, 0, server_.width(), server_.height()};
    const Geometry byFrame{place.x + frame->left, place.y + frame->top, place.width, place.height};
    const auto answered = [&](const Geometry& now) { return now == place || now == byFrame; };
    Geometry g{};
    app().key(XK_F11);
    ASSERT_TRUE(waitWindow([&](const Geometry& now) { return now == screen; }, &g)) << "window is " << str(g);
    EXPECT_TRUE(showsCloudAt(angleNow())) << "in full screen";
    app().key(XK_F11);
    ASSERT_TRUE(waitWindow(answered, &g))
        << "expected the window at " << str(place) << " or, read as the frame's corner, at " << str(byFrame)
        << "; it is at " << str(g);
    const Geometry back = g;
    ASSERT_TRUE(framesPass(kWatchedFrames));
    EXPECT_EQ(app().geometry(), back) << "it moved on to " << str(app().geometry());
    EXPECT_TRUE(showsCloudAt(angleNow())) << "back in the window";
    app().key(XK_Escape);
    EXPECT_TRUE(exitedWith(app(), 0));
}

INSTANTIATE_TEST_SUITE_P(Classic, ClassicToolkit, testing::Values("openbox"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

#endif

// ---- the window's identity ------------------------------------------------------

TEST_P(UnderWindowManager, WindowCarriesItsClassProcessAndIcon)
{
    start();
    settledGeometry();
    // The toolkit maps the window before it returns it; the identity follows.
    ASSERT_TRUE(pollUntil([&] { return !app().cardinals("_NET_WM_ICON").empty(); }, Ms(30000)))
        << "the window has no _NET_WM_ICON";
    EXPECT_EQ(app().wmClass(), (std::vector<std::string>{"velmora", "Velmora"}));
    EXPECT_EQ(app().cardinals("_NET_WM_PID"),
              std::vector<unsigned long>{static_cast<unsigned long>(app().process().pid())});
    EXPECT_TRUE(carriesTheIcons(app().cardinals("_NET_WM_ICON"), {16, 24, 32, 48, 64}));
    EXPECT_TRUE(showsCloudAt(0)) << "with its identity given";
}

TEST_F(Desktop, InstanceNameComesFromResourceName)
{
    Velmora::Options options;
    options.env = {"RESOURCE_NAME=spinner"};
    start(options);
    std::vector<std::string> names;
    pollUntil(
        [&] {
            names = app().wmClass();
            return !names.empty();
        },
        Ms(30000));
    EXPECT_EQ(names, (std::vector<std::string>{"spinner", "Velmora"}));
}

// ---- desktops' rules ------------------------------------------------------------

namespace {

// Counts what happens to the windows made on the root from now on (the
// program's and the frames a window manager puts around it; not windows
// from before, such as the manager's own): a window mapped twice, or
// withdrawn and mapped again, shows as more than one map.
class RootWatch {
public:
    explicit RootWatch(const XServer& server) : display_(XOpenDisplay(server.name().c_str()))
    {
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~RootWatch() { XCloseDisplay(display_); }
    RootWatch(const RootWatch&) = delete;
    RootWatch& operator=(const RootWatch&) = delete;

    // "mapped 1, unmapped 0" since the watch began.
    std::string seen()
    {
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == CreateNotify) {
                made_.insert(event.xcreatewindow.window);
            } else if (event.type == MapNotify) {
                maps_ += made_.count(event.xmap.window) > 0 ? 1 : 0;
            } else if (event.type == UnmapNotify) {
                unmaps_ += made_.count(event.xunmap.window) > 0 ? 1 : 0;
            }
        }
        return "mapped " + std::to_string(maps_) + ", unmapped " + std::to_string(unmaps_);
    }

private:
    Display* display_;
    std::set<Window> made_;
    int maps_ = 0;
    int unmaps_ = 0;
};

}  // namespace

TEST_F(Desktop, OpenboxAppliesARuleByClassFromTheFirstMap)
{
    // A user's rule for velmora, as written in openbox's own file: its place,
    // and no decoration (nor the border openbox keeps by default).
    const std::string rule = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme><keepBorder>no</keepBorder></theme>
  <applications>
    <application class="Velmora" name="velmora" type="normal">
      <decor>no</decor>
      <position force="yes"><x>123</x><y>77</y></position>
    </application>
  </applications>
</openbox_config>
)";
    WindowManager wm(server_, "openbox", {{"openbox/rc.xml", rule}});
    RootWatch root(server_);
    start();
    EXPECT_EQ(settledGeometry(), (Geometry{123, 77, 600, 600})) << "the rule's place, undecorated";
    const std::optional<Extents> frame = app().frameExtents();
    ASSERT_TRUE(frame.has_value()) << "openbox announced no frame";
    EXPECT_EQ(frame->left + frame->right + frame->top + frame->bottom, 0)
        << "decoration: " << frame->left << ", " << frame->right << ", " << frame->top << ", " << frame->bottom;
    EXPECT_EQ(root.seen(), "mapped 1, unmapped 0") << "the window shown once, with its class already there";
    EXPECT_TRUE(showsCloudAt(0));
}
