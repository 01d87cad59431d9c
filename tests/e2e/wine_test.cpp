// The Windows build, velmora.exe, under Wine on a private Xvfb: its window,
// its picture, its trace, its keys and Ctrl+C. Wine does not start on a
// frozen clock, so these run on the real one: the seed is the second of the
// launch, and the angle is searched for.
#include <gtest/gtest.h>

#include "model.h"
#include "trace_text.h"
#include "xharness.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

using namespace e2e;
using trace_text::expectedTrace;
using trace_text::sameText;

namespace {

class UnderWine : public testing::Test {
protected:
    void SetUp() override
    {
        launchedAt_ = std::time(nullptr);
        Velmora::Options options;
        options.prefix = {"wine"};
        options.binary = VELMORA_WINDOWS_EXE;
        options.env = {"WINEDEBUG=-all"};
        app_ = std::make_unique<Velmora>(&server_, options);
        // Wine's first start in a prefix takes a while.
        app_->window(Ms(60000));
    }

    Velmora& app() { return *app_; }

    // Whether the picture is the cloud of a seed from around the launch, at
    // an angle the program can have reached since: the search the frozen
    // clock spares the Linux tests.
    // Read from the window itself: Wine's windows on a server without a
    // window manager are not always current in the screen's image.
    Image windowPicture()
    {
        Display* display = server_.display();
        const Geometry g = app().geometry();
        Image image;
        image.width = g.width;
        image.height = g.height;
        XImage* shot = XGetImage(display, app().window(), 0, 0, static_cast<unsigned>(g.width),
                                 static_cast<unsigned>(g.height), AllPlanes, ZPixmap);
        if (shot == nullptr) {
            return image;
        }
        for (int y = 0; y < g.height; ++y) {
            for (int x = 0; x < g.width; ++x) {
                const unsigned long p = XGetPixel(shot, x, y);
                image.pixels.push_back(Rgb{static_cast<std::uint8_t>((p >> 16U) & 0xFFU),
                                           static_cast<std::uint8_t>((p >> 8U) & 0xFFU),
                                           static_cast<std::uint8_t>(p & 0xFFU)});
            }
        }
        XDestroyImage(shot);
        return image;
    }

    // Polls until a picture is the cloud, or says how near the last came.
    testing::AssertionResult showsTheCloud()
    {
        testing::AssertionResult last = testing::AssertionFailure();
        pollUntil(
            [&] {
                last = isTheCloud(windowPicture());
                return static_cast<bool>(last);
            },
            Ms(30000));
        return last;
    }

    testing::AssertionResult isTheCloud(const Image& seen)
    {
        double bestShare = -1;
        double bestAngle = 0;
        std::int64_t bestSeed = 0;
        for (std::int64_t seed = launchedAt_ - 1; seed <= std::time(nullptr); ++seed) {
            const std::vector<Point> cloud = referenceCloud(static_cast<std::uint32_t>(seed));
            for (int step = 0; step < 7200; ++step) {
                const double share = vertexShare(seen, cloud, step * 0.05);
                if (share > bestShare) {
                    bestShare = share;
                    bestAngle = step * 0.05;
                    bestSeed = seed;
                }
            }
        }
        // The whole picture, near the angle the vertices point to.
        const std::vector<Point> cloud = referenceCloud(static_cast<std::uint32_t>(bestSeed));
        Match best;
        for (double d = -0.1; d <= 0.1001; d += 0.025) {
            const Match m = compare(seen, renderModel(cloud, bestAngle + d, seen.width, seen.height));
            if (m.good()) {
                return testing::AssertionSuccess();
            }
            if (m.found + m.explained > best.found + best.explained) {
                best = m;
            }
        }
        seen.savePpm("wine-observed.ppm");
        return testing::AssertionFailure()
               << "expected the cloud of a seed near " << launchedAt_ << " at some angle; the nearest was seed "
               << bestSeed << " at " << bestAngle << " degrees (" << bestShare * 100
               << " % of its vertices seen): " << best.str() << " (picture saved as wine-observed.ppm)";
    }

    XServer server_;
    std::time_t launchedAt_ = 0;
    std::unique_ptr<Velmora> app_;
};

}  // namespace

TEST_F(UnderWine, TitledSquareWindowShowsTheSpinningCloud)
{
    EXPECT_EQ(app().title(), "Velmora for Oruna (pelkadi 2001)");
    const Geometry g = app().geometry();
    EXPECT_EQ(g.width, 600) << str(g);
    EXPECT_EQ(g.height, 600) << str(g);
    EXPECT_TRUE(showsTheCloud());
}

TEST_F(UnderWine, TraceHoldsBackItsLastPartUntilEscape)
{
    ASSERT_TRUE(pollUntil([&] { return app().trace().size() >= 10752; }, Ms(20000)));
    // Frames go by: nothing more may arrive while the window is open.
    const Image before = app().capture();
    ASSERT_TRUE(pollUntil([&] { return app().capture().pixels != before.pixels; }, Ms(10000)));
    EXPECT_TRUE(sameText(app().trace(), expectedTrace().substr(0, 10752)))
        << "while the window is open the reader must have exactly the first 10752 characters, LF line ends";
    app().key(XK_Escape);
    const std::optional<int> status = app().process().waitFor(Ms(20000));
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "expected exit status 0 after Escape, velmora.exe " << describeStatus(status);
    EXPECT_TRUE(sameText(app().trace(), expectedTrace()));
}

TEST_F(UnderWine, F11CoversTheScreenAndComesBackExactly)
{
    Geometry g{};
    const Geometry screen{0, 0, server_.width(), server_.height()};
    Geometry place = app().geometry();
    for (int round = 0; round < 3; ++round) {
        app().key(XK_F11);
        ASSERT_TRUE(app().waitGeometry([&](const Geometry& now) { return now == screen; }, Ms(15000), &g))
            << "round " << round << ": expected full screen " << str(screen) << ", window is " << str(g);
        app().key(XK_F11);
        ASSERT_TRUE(app().waitGeometry([&](const Geometry& now) { return now == place; }, Ms(15000), &g))
            << "round " << round << ": expected the window back at " << str(place) << ", it is at " << str(g);
    }
    EXPECT_TRUE(showsTheCloud()) << "back in the window";
}

TEST_F(UnderWine, CtrlCWritesTheTraceOut)
{
    // Wine hands a SIGINT to a console program as Ctrl+C.
    ASSERT_TRUE(pollUntil([&] { return app().trace().size() >= 10752; }, Ms(20000)));
    app().process().signal(SIGINT);
    const std::optional<int> status = app().process().waitFor(Ms(20000));
    ASSERT_TRUE(status) << "velmora.exe was still running 20 s after Ctrl+C";
    // 0xC000013A, what Windows reports for Ctrl+C, arrives as its low byte.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0x3A)
        << "expected the Ctrl+C status 0xC000013A (58 here), velmora.exe " << describeStatus(status);
    EXPECT_TRUE(sameText(app().trace(), expectedTrace()));
}
