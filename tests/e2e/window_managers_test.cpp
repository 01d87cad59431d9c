// The real velmora under eight window managers of X desktops: F11 covers
// the screen and comes back exactly where the window was, whatever the
// desktop did meanwhile; round trips, a user's move, a maximized window, and
// the classic GLUT API's way back.
#include "desktop_fixture.h"

using namespace e2e;
using trace_text::expectedTrace;
using trace_text::sameText;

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
            EXPECT_TRUE(showsCloudNow()) << "in full screen";
        }
        app().key(XK_F11);
        ASSERT_TRUE(waitWindow([&](const Geometry& now) { return now == place; }, &g))
            << "round " << round << ": expected the window back at " << str(place) << ", it is at " << str(g);
        // Long enough for the program to have checked the place and, if it
        // had to, corrected it: nothing may move it away again.
        ASSERT_TRUE(framesPass(kWatchedFrames));
        EXPECT_EQ(app().geometry(), place) << "round " << round << ": it moved on to " << str(app().geometry());
    }
    EXPECT_TRUE(showsCloudNow()) << "back in the window";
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
    // The frame goes to 200, 150, the drawing area there or inside the frame.
    // fvwm shows the window at 0, 0 on its way there: only the place asked
    // for counts as moved.
    const auto there = [&](const Geometry& now) {
        constexpr int kLargestFrame = 64;
        return now != place && now.x >= 200 && now.x <= 200 + kLargestFrame && now.y >= 150 &&
               now.y <= 150 + kLargestFrame;
    };
    Geometry g{};
    ASSERT_TRUE(waitWindow(there, &g)) << "the window manager did not move the window from " << str(place)
                                       << " to 200, 150; it is at " << str(g);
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
    EXPECT_TRUE(showsCloudNow()) << "in full screen";
    app().key(XK_F11);
    ASSERT_TRUE(waitWindow(answered, &g))
        << "expected the window at " << str(place) << " or, read as the frame's corner, at " << str(byFrame)
        << "; it is at " << str(g);
    const Geometry back = g;
    ASSERT_TRUE(framesPass(kWatchedFrames));
    EXPECT_EQ(app().geometry(), back) << "it moved on to " << str(app().geometry());
    EXPECT_TRUE(showsCloudNow()) << "back in the window";
    app().key(XK_Escape);
    EXPECT_TRUE(exitedWith(app(), 0));
}

INSTANTIATE_TEST_SUITE_P(Classic, ClassicToolkit, testing::Values("openbox"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

#endif
