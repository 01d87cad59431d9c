// The real velmora on a private Xvfb with Mesa's software renderer: its
// window, its picture against an independent model of the cloud at known
// angles, its trace, and what the keys and the mouse do.
#include "desktop_fixture.h"

using namespace e2e;
using trace_text::expectedTrace;
using trace_text::sameText;

TEST_F(Desktop, TraceHoldsBackItsLastPartUntilEscape)
{
    start();
    expectTraceHeldBackUntilEscape();
}

TEST_F(Desktop, WindowIsTitledSquareAndWhite)
{
    start();
    expectTitledSquareWindow();

    // The share is taken only after the cloud is drawn. More than 40 % of the capture must be
    // exactly white; a 600x600 capture has 360000 pixels, so it needs over 144000.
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
    // At 25 degrees a second, 1000 ms after the start gives a turn of 25 degrees.
    clock_.set(1000);
    ASSERT_TRUE(showsCloudAt(25));
    // The sense of the turn, not only that it changed.
    EXPECT_FALSE(pictureAgainst(-25).good()) << "the cloud also matches a turn by -25 degrees";
    EXPECT_FALSE(pictureAgainst(0).good()) << "the cloud has not moved";
    // 2000 ms must give 50 degrees, so the angle keeps growing with time and not just once.
    clock_.set(2000);
    EXPECT_TRUE(showsCloudAt(50));
    // 14400 ms at 25 degrees a second is 360 degrees, which brings the picture back to 0.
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
        // Polls for up to 30 s until the window manager has applied the size; g keeps the last
        // size seen for the message.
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
    // Buttons 1 to 5 take in the wheel, which X reports as buttons 4 and 5.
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
    // Makes sure the server has all the faked input before the clock moves.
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
    // Thirty keys, including every function key except F11; none of them may turn, resize or end
    // the program.
    for (KeySym sym :
         {XK_a,   XK_q,  XK_x,    XK_z,    XK_1,     XK_Return, XK_space, XK_Tab,     XK_BackSpace, XK_Delete,
          XK_F1,  XK_F2, XK_F3,   XK_F4,   XK_F5,    XK_F6,     XK_F7,    XK_F8,      XK_F9,        XK_F10,
          XK_F12, XK_Up, XK_Down, XK_Left, XK_Right, XK_Home,   XK_End,   XK_Page_Up, XK_Page_Down, XK_Insert}) {
        app().key(sym);
    }
    // Upper case, with Shift held.
    Display* display = server_.display();
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    // Shift is pressed and held through XTest directly, because key() presses and releases a
    // single key.
    XTestFakeKeyEvent(display, shift, True, CurrentTime);
    app().key(XK_q);
    app().key(XK_f);
    XTestFakeKeyEvent(display, shift, False, CurrentTime);
    app().sync();

    clock_.set(1000);
    EXPECT_TRUE(showsCloudAt(25));
    EXPECT_EQ(app().geometry(), before) << "was " << str(before) << ", now " << str(app().geometry());
    ASSERT_TRUE(app().process().running());

    // Escape must end the program with status 0 and a complete trace.
    app().key(XK_Escape);
    EXPECT_TRUE(exitedWith(app(), 0));
    EXPECT_TRUE(sameText(app().trace(), expectedTrace()));
}

TEST_F(Desktop, LongRunsShowTheTrueAngle)
{
    start();
    ASSERT_TRUE(showsCloudAt(0));
    // A day at 25 degrees a second is 2,160,000 degrees, exactly 6000 turns, so whole days add
    // nothing. Only the extra time counts: 1360 ms gives 34 degrees and 1000 ms gives 25.
    clock_.set(20 * kDay + 1360);
    EXPECT_TRUE(showsCloudAt(34)) << "after 20 days and 1360 ms";
    clock_.set(30 * kDay + 1000);
    EXPECT_TRUE(showsCloudAt(25)) << "after 30 days and 1000 ms, past a 32-bit millisecond count";
}
