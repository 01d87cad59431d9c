// The real velmora on Wayland desktops, through Xwayland: weston, and sway,
// whose tile takes the window back.
#include "desktop_fixture.h"

using namespace e2e;
using trace_text::expectedTrace;
using trace_text::sameText;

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
