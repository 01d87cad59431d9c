// What the end-to-end tests share: one server and one program for a test
// (Desktop), the same under a window manager (UnderWindowManager), and how a
// test waits for the program's end.
#pragma once

// gtest first: Xlib's macros (None, Bool) would clash with its names.
#include <gtest/gtest.h>

#include "model.h"
#include "program.h"
#include "trace_text.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

inline constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;

// Waits for the program to end and checks its exit status; a failure shows
// the end of what it wrote on standard error (a sanitizer's report, say).
inline testing::AssertionResult exitedWith(Velmora& app, int code)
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
        app_->window(std::max(patience_, Ms(60000)));
    }

    Velmora& app() { return *app_; }

    // Polls the screen until the picture is the model's at that angle, or
    // says how far the last picture was from it.
    // meanwhile, where given, runs before each look.
    testing::AssertionResult showsCloudAt(double degrees) { return showsCloudAt(degrees, patience_); }
    testing::AssertionResult showsCloudAt(double degrees, Ms timeout, const std::function<void()>& meanwhile = {})
    {
        Match last;
        Image seen;
        Image model;
        const bool matched = pollUntil(
            [&] {
                if (meanwhile) {
                    meanwhile();
                }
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

    // The window as the program opens it: its title, and 600 x 600.
    void expectTitledSquareWindow()
    {
        EXPECT_EQ(app_->title(), "Velmora for Oruna (pelkadi 2001)");
        const Geometry g = app_->geometry();
        EXPECT_EQ(g.width, 600) << str(g);
        EXPECT_EQ(g.height, 600) << str(g);
    }

    // The trace as a reader of standard output gets it from a started
    // program: while the window is open exactly the first 21 blocks of 512
    // characters, nothing more from frames, and the rest once Escape has
    // ended the program with status 0.
    void expectTraceHeldBackUntilEscape()
    {
        ASSERT_TRUE(showsCloudAt(0));
        EXPECT_TRUE(trace_text::sameText(app_->trace(), trace_text::expectedTrace().substr(0, 10752)))
            << "while the window is open the reader must have exactly the first 10752 characters";
        clock_.set(1000);
        ASSERT_TRUE(showsCloudAt(25));
        EXPECT_EQ(app_->trace().size(), 10752U) << "frames must not write to standard output";

        app_->key(XK_Escape);
        EXPECT_TRUE(exitedWith(*app_, 0));
        EXPECT_TRUE(trace_text::sameText(app_->trace(), trace_text::expectedTrace()));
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
    // How long a look waits for what it expects: a program under emulation
    // on a busy machine may take many seconds for a frame.
    Ms patience_ = Ms(30000);
    XServer server_;
    FakeClock clock_;
    std::vector<Point> cloud_ = referenceCloud(static_cast<std::uint32_t>(FakeClock::kStart));
    std::unique_ptr<Velmora> app_;
    int saved_ = 0;
};

// The same under a window manager, one of eight (the parameter).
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
    bool waitWindow(const std::function<bool(const Geometry&)>& done, Geometry* last)
    {
        return waitWindow(done, last, patience_);
    }
    bool waitWindow(const std::function<bool(const Geometry&)>& done, Geometry* last, Ms timeout)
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
    testing::AssertionResult framesPass(int n, Ms timeout = Ms(60000))
    {
        int seen = 0;
        const auto deadline = Clock::now() + timeout;
        while (seen < n) {
            const Image before = app().capture();
            now_ += 14400 + 40;
            clock_.set(now_);
            if (pollUntil([&] { return app().capture().pixels != before.pixels; }, Ms(1000))) {
                ++seen;
            } else if (Clock::now() > deadline) {
                return testing::AssertionFailure()
                       << "only " << seen << " of " << n << " frames were drawn within " << timeout.count() / 1000
                       << " s; velmora " << describeStatus(app().process().waitFor(Ms(0)));
            }
        }
        return testing::AssertionSuccess();
    }

    double angleNow() const { return static_cast<double>(now_ % 14400) * 0.025; }

    // The picture at the clock's angle. The clock moves a whole turn at a
    // time meanwhile: a frame still being drawn when the clock last moved
    // shows the time before, and its timer, armed after the move, waits for
    // a clock that would otherwise never move again.
    testing::AssertionResult showsCloudNow()
    {
        return showsCloudAt(angleNow(), patience_, [this] { nextTurn(); });
    }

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

}  // namespace e2e
