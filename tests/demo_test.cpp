// The Demo's behaviour, observed through the calls it makes on a recording
// stand-in for GL and GLUT.
#include "demo.h"
#include "platform.h"
#include "recorder.h"
#include "stdout_capture.h"
#include "trace_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using recorder::Call;
using testing::ElementsAre;
using testing::ElementsAreArray;
using trace_text::expectedTrace;
using trace_text::sameText;
using namespace stdout_capture;
using velmora::Position;

namespace {

// Lets a test make the Demo's allocation fail; everything else allocates as usual.
bool g_failNothrowNew = false;

std::uint32_t floatBits(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A Demo initialised from a chosen seed, with the calls of init forgotten.
class DemoTest : public testing::Test {
protected:
    void SetUp() override
    {
        velmora::srand(1);
        {
            // Only around the trace: a failing test prints its values on stdout.
            StdoutToFile quiet;
            demo_.init();
        }
        recorder::clear();
    }
    void TearDown() override { recorder::clear(); }

    std::vector<Call> drawCalls()
    {
        recorder::clear();
        demo_.draw();
        return recorder::calls();
    }

    velmora::Demo demo_;
};

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept
{
    if (g_failNothrowNew) {
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

// ---- generator -------------------------------------------------------------

TEST(Generator, StartsFromStateOneWithoutSeed)
{
    // A fresh process is the only place where nothing has seeded the state yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(velmora::rand() == 41 ? 0 : velmora::rand() % 100 + 2), testing::ExitedWithCode(0), "");
}

TEST(Generator, SeedOneGivesKnownSequence)
{
    velmora::srand(1);
    std::vector<int> drawn;
    for (int i = 0; i < 6; ++i) {
        drawn.push_back(velmora::rand());
    }
    EXPECT_THAT(drawn, ElementsAre(41, 18467, 6334, 26500, 19169, 15724));
}

TEST(Generator, SameSeedSameSequenceAndFifteenBitRange)
{
    for (std::uint32_t seed : {0U, 1U, 1797000000U, 0xFFFFFFFFU}) {
        velmora::srand(seed);
        std::vector<int> first;
        for (int i = 0; i < 3000; ++i) {
            first.push_back(velmora::rand());
        }
        velmora::srand(seed);
        for (int i = 0; i < 3000; ++i) {
            const int value = velmora::rand();
            ASSERT_EQ(value, first[i]) << "seed " << seed << ", draw " << i;
            ASSERT_GE(value, 0);
            ASSERT_LE(value, 32767);
        }
    }
}

TEST(Generator, RandUnitScalesByRoundedReciprocal)
{
    // Seeds whose first draw is 0, 32767 and 41 under the generator's recurrence.
    struct Case {
        std::uint32_t seed;
        int draw;
        std::uint32_t bits;
    };
    // 0x3F800000 is 1.0: 32767 * float(1/32767) = 0.99999999907 rounds up.
    const Case cases[] = {
        {0xA170F641U, 0, 0x00000000U},
        {0xF01BF641U, 32767, 0x3F800000U},
        {1U, 41, 0x3AA40148U},
    };
    for (const Case& c : cases) {
        velmora::srand(c.seed);
        ASSERT_EQ(velmora::rand(), c.draw) << "seed " << c.seed;
        velmora::srand(c.seed);
        const float unit = velmora::randUnit();
        EXPECT_EQ(floatBits(unit), c.bits) << "draw " << c.draw << " gave " << unit;
    }
    EXPECT_EQ(floatBits(1.0F / 32767.0F), 0x38000100U);
}

// ---- cloud and trace -------------------------------------------------------

TEST_F(DemoTest, VertexZeroFromSeedOneBitForBit)
{
    const std::vector<Call> calls = drawCalls();
    ASSERT_GT(calls.size(), 6U);
    const Call& colour = calls[4];
    const Call& position = calls[5];
    ASSERT_EQ(colour.name, "glColor4f");
    ASSERT_EQ(position.name, "glVertex3f");
    const float wantPosition[] = {-0.99749750F, 0.12717068F, -0.61339152F};
    const float wantColour[] = {0.80874050F, 0.58500934F, 0.47987303F};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(floatBits(static_cast<float>(position.args[i])), floatBits(wantPosition[i]))
            << "position " << i << ": expected " << wantPosition[i] << ", saw " << position.args[i];
        EXPECT_EQ(floatBits(static_cast<float>(colour.args[i])), floatBits(wantColour[i]))
            << "colour " << i << ": expected " << wantColour[i] << ", saw " << colour.args[i];
    }
}

TEST_F(DemoTest, DrawsAllVerticesPositionDrawsFirstThenColour)
{
    // Replays the generator by hand: x, y, z, r, g, b per vertex, positions
    // mapped to [-1, 1] in double precision.
    velmora::srand(1);
    const std::vector<Call> calls = drawCalls();
    ASSERT_EQ(calls.size(), 4U + 2U * velmora::kVertexCount + 3U);
    for (int i = 0; i < velmora::kVertexCount; ++i) {
        float unit[6];
        for (float& u : unit) {
            u = static_cast<float>(velmora::rand() * static_cast<double>(1.0F / 32767.0F));
        }
        const Call& colour = calls[4 + 2 * i];
        const Call& position = calls[5 + 2 * i];
        ASSERT_EQ(colour.str(), Call({"glColor4f", {unit[3], unit[4], unit[5], 1.0}, {}}).str()) << "vertex " << i;
        for (int axis = 0; axis < 3; ++axis) {
            const auto want = static_cast<float>((static_cast<double>(unit[axis]) + unit[axis]) - 1.0);
            ASSERT_EQ(floatBits(static_cast<float>(position.args[axis])), floatBits(want))
                << "vertex " << i << " axis " << axis << ": expected " << want << ", saw " << position.args[axis];
            ASSERT_GE(position.args[axis], -1.0);
            ASSERT_LE(position.args[axis], 1.0);
        }
    }
}

TEST(Trace, AllHandedOverBeforeTheWindowAndWrittenOutAtEscape)
{
    // Where the buffered trace is cut while the window is open depends on
    // stdout never having been written before; main_test checks that in a
    // pristine process. Here the child checks what Escape writes out.
    const std::string path = makeTempPath();
    EXPECT_EXIT(
        {
            sendStdoutTo(path);
            velmora::createDemo();
            const long handed = recorder::traceAtWindow().handed;
            if (handed != 10890) {
                std::fprintf(stderr, "expected 10890 characters handed to stdout at window creation, saw %ld\n",
                             handed);
                std::_Exit(3);
            }
            velmora::g_demo->keyboard(27, 0, 0);
            std::_Exit(4);
        },
        testing::ExitedWithCode(0), "");
    const std::string trace = readFile(path);
    std::remove(path.c_str());
    EXPECT_TRUE(sameText(trace, expectedTrace()));
}

TEST(Trace, FailedAllocationIsReportedAndEndsTheProcess)
{
    EXPECT_EXIT(
        {
            g_failNothrowNew = true;
            velmora::createDemo();
            std::_Exit(0);
        },
        testing::ExitedWithCode(EXIT_FAILURE), "^velmora: not enough memory to start\n$");
}

TEST(Init, SetsModeTraceWindowAndDrawingStateInOrder)
{
    recorder::clear();
    velmora::Demo demo;
    std::string trace;
    {
        StdoutToFile out;
        demo.init();
        trace = out.contents();
    }
    EXPECT_THAT(recorder::strs(recorder::calls()),
                ElementsAre("glutInitDisplayMode(18)", "glutInitWindowSize(600, 600)",
                            "glutCreateWindow(\"Velmora for Oruna (pelkadi 2001)\")", "glClearColor(1, 1, 1, 0)",
                            "glMatrixMode(" + std::to_string(GL_MODELVIEW) + ")", "glLoadIdentity()"));
    EXPECT_TRUE(sameText(trace, expectedTrace()));
    recorder::clear();
}

TEST(Init, TwoRunsWithinOneSecondMakeTheSameCloud)
{
    std::vector<std::vector<std::string>> clouds;
    for (int run = 0; run < 2; ++run) {
        velmora::srand(1797000000U);
        velmora::Demo demo;
        {
            StdoutToFile quiet;
            demo.init();
        }
        recorder::clear();
        demo.draw();
        std::vector<Call> calls = recorder::calls();
        calls.erase(calls.begin() + 2);  // the rotation depends on the time of drawing
        clouds.push_back(recorder::strs(calls));
    }
    recorder::clear();
    EXPECT_EQ(clouds[0], clouds[1]);
}

// ---- drawing ---------------------------------------------------------------

TEST_F(DemoTest, DrawFramesOneStripAndSwaps)
{
    const auto before = velmora::elapsedMs();
    const std::vector<Call> calls = drawCalls();
    const auto after = velmora::elapsedMs();
    ASSERT_EQ(calls.size(), 4U + 2U * velmora::kVertexCount + 3U);
    EXPECT_EQ(calls[0].str(), "glClear(16640)");
    EXPECT_EQ(calls[1].str(), "glPushMatrix()");
    EXPECT_EQ(calls[2].name, "glRotatef");
    EXPECT_THAT(std::vector<double>(calls[2].args.begin() + 1, calls[2].args.end()), ElementsAre(1.0, 1.0, 1.0));
    EXPECT_EQ(calls[3].str(), "glBegin(" + std::to_string(GL_LINE_STRIP) + ")");
    for (int i = 0; i < velmora::kVertexCount; ++i) {
        ASSERT_EQ(calls[4 + 2 * i].name, "glColor4f") << "vertex " << i;
        ASSERT_EQ(calls[4 + 2 * i].args[3], 1.0) << "alpha of vertex " << i;
        ASSERT_EQ(calls[5 + 2 * i].name, "glVertex3f") << "vertex " << i;
    }
    EXPECT_THAT(recorder::strs({calls.end() - 3, calls.end()}),
                ElementsAre("glEnd()", "glPopMatrix()", "glutSwapBuffers()"));

    const double angle = calls[2].args[0];
    EXPECT_GE(angle, velmora::rotationAngle(before));
    EXPECT_LE(angle, velmora::rotationAngle(after));
}

TEST_F(DemoTest, TickDrawsExactlyOneFrame)
{
    const std::vector<std::string> frame = recorder::names(drawCalls());
    recorder::clear();
    demo_.tick();
    EXPECT_EQ(recorder::names(recorder::calls()), frame);
}

TEST(Clock, CountsRealTimeWhileIdle)
{
    // Processor time would stand still while the thread sleeps.
    const auto start = velmora::elapsedMs();
    EXPECT_GE(start, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto waited = velmora::elapsedMs() - start;
    EXPECT_GE(waited, 300);
    EXPECT_LT(waited, 1300) << "the count runs faster than real time";
}

TEST(Angle, AtChosenTimes)
{
    constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;
    struct Case {
        std::int64_t ms;
        double degrees;
    };
    const Case cases[] = {
        {0, 0.0},
        {1, 0.025},
        {40, 1.0},
        {1000, 25.0},
        {7200, 180.0},
        {14399, 359.975},
        {14400, 0.0},  // a whole turn: the 0 ms picture
        {15400, 25.0},
        {6LL * 60 * 60 * 1000 + 12, 0.3},  // past the point where a float angle steps by 1/16
        {20 * kDay + 1360, 34.0},
        {2147483647LL, 291.175},  // the last count a 32-bit millisecond counter holds
        {2147483648LL, 291.2},
        {30 * kDay + 1000, 25.0},
        {10LL * 365 * kDay + 123, 3.075},
        {-1000, 335.0},  // a clock stepped back still gives a proper angle
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(velmora::rotationAngle(c.ms), c.degrees, 0.001) << "at " << c.ms << " ms";
        EXPECT_GE(velmora::rotationAngle(c.ms), 0.0F) << "at " << c.ms << " ms";
        EXPECT_LT(velmora::rotationAngle(c.ms), 360.0F) << "at " << c.ms << " ms";
    }
}

TEST(Angle, FirstTurnIsTheDoubleProductNarrowed)
{
    for (std::int64_t ms = 0; ms < 14400; ++ms) {
        const auto want = static_cast<float>(static_cast<double>(ms) * 0.025);
        ASSERT_EQ(floatBits(velmora::rotationAngle(ms)), floatBits(want)) << "at " << ms << " ms";
    }
}

// ---- projection ------------------------------------------------------------

struct Shape {
    const char* name;
    int width, height;
    double left, right, bottom, top;
};

void PrintTo(const Shape& s, std::ostream* out) { *out << s.width << " x " << s.height; }

class Reshape : public DemoTest, public testing::WithParamInterface<Shape> {};

TEST_P(Reshape, SetsViewportAndUndistortedOrthoThenDraws)
{
    const Shape& s = GetParam();
    const std::vector<std::string> frame = recorder::names(drawCalls());
    recorder::clear();
    demo_.reshape(s.width, s.height);
    const std::vector<Call>& calls = recorder::calls();
    ASSERT_EQ(calls.size(), 4U + frame.size());
    const Call ortho{"glOrtho", {s.left, s.right, s.bottom, s.top, -2.0, 2.0}, {}};
    EXPECT_THAT(recorder::strs({calls.begin(), calls.begin() + 4}),
                ElementsAre("glMatrixMode(" + std::to_string(GL_PROJECTION) + ")", "glLoadIdentity()",
                            Call{"glViewport", {0, 0, double(s.width), double(s.height)}, {}}.str(), ortho.str()));
    EXPECT_EQ(calls[3].args, ortho.args);
    EXPECT_EQ(recorder::names({calls.begin() + 4, calls.end()}), frame);

    const velmora::OrthoBounds b = velmora::projectionBounds(s.width, s.height);
    EXPECT_THAT((std::vector<double>{b.left, b.right, b.bottom, b.top}), ElementsAre(s.left, s.right, s.bottom, s.top));
}

INSTANTIATE_TEST_SUITE_P(Shapes, Reshape,
                         testing::Values(Shape{"square", 600, 600, -1, 1, -1, 1},
                                         Shape{"wide", 1200, 600, -2, 2, -1, 1}, Shape{"tall", 600, 1200, -1, 1, -2, 2},
                                         Shape{"tallOdd", 600, 1000, -1, 1, -1000.0 / 600, 1000.0 / 600},
                                         Shape{"oneWider", 601, 600, -601.0 / 600, 601.0 / 600, -1, 1},
                                         Shape{"pixel", 1, 1, -1, 1, -1, 1}, Shape{"zeroWidth", 0, 600, -1, 1, -1, 1},
                                         Shape{"zeroHeight", 600, 0, -1, 1, -1, 1}, Shape{"empty", 0, 0, -1, 1, -1, 1}),
                         [](const testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

// ---- keys ------------------------------------------------------------------

TEST_F(DemoTest, EscapeExitsWithStatusZeroFromEitherState)
{
    EXPECT_EXIT(demo_.keyboard(27, 10, 20), testing::ExitedWithCode(0), "");
    demo_.special(GLUT_KEY_F11, 0, 0);
    EXPECT_EXIT(demo_.keyboard(27, 0, 0), testing::ExitedWithCode(0), "");
}

TEST_F(DemoTest, OtherKeysDoNothing)
{
    for (int key = 0; key < 256; ++key) {
        if (key != 27) {
            demo_.keyboard(static_cast<unsigned char>(key), key, -key);
        }
    }
    for (int key = -2; key < 512; ++key) {
        if (key != GLUT_KEY_F11) {
            demo_.special(key, key, key);
        }
    }
    EXPECT_THAT(recorder::strs(recorder::calls()), ElementsAre());
}

namespace velmora {
void PrintTo(const Position& p, std::ostream* out) { *out << "(" << p.x << ", " << p.y << ")"; }
}  // namespace velmora

namespace {

// The toolkit's calls, without the platform's look at the window (glX...),
// which is there on X11 only.
std::vector<std::string> toolkitCalls(const std::vector<Call>& calls)
{
    std::vector<std::string> out;
    for (const Call& call : calls) {
        if (call.name.rfind("glX", 0) != 0) {
            out.push_back(call.str());
        }
    }
    return out;
}

std::vector<std::string> requestsOnly(const std::vector<Call>& calls)
{
    std::vector<std::string> out;
    for (const Call& call : calls) {
        if (call.name != "glutGet" && call.name.rfind("glX", 0) != 0) {
            out.push_back(call.str());
        }
    }
    return out;
}

// What the toolkit reports for a window at (x, y) of width x height on a
// 1280 x 1024 screen, with the toolkit's own full-screen flag where it has one.
void answerWindow(Position at, int width, int height, bool toolkitFullScreen)
{
    recorder::answer(GLUT_WINDOW_X, at.x);
    recorder::answer(GLUT_WINDOW_Y, at.y);
    recorder::answer(GLUT_WINDOW_WIDTH, width);
    recorder::answer(GLUT_WINDOW_HEIGHT, height);
    recorder::answer(GLUT_SCREEN_WIDTH, 1280);
    recorder::answer(GLUT_SCREEN_HEIGHT, 1024);
#if VELMORA_GLUT_EXTRAS
    recorder::answer(GLUT_FULL_SCREEN, toolkitFullScreen ? 1 : 0);
#else
    static_cast<void>(toolkitFullScreen);
#endif
}

// The decoration above and left of the drawing area, where the toolkit can
// tell it.
void answerFrame(Position frame)
{
#if VELMORA_GLUT_EXTRAS
    recorder::answer(GLUT_WINDOW_BORDER_WIDTH, frame.x);
    recorder::answer(GLUT_WINDOW_HEADER_HEIGHT, frame.y);
#else
    static_cast<void>(frame);
#endif
}

std::string position(int x, int y) { return Call{"glutPositionWindow", {double(x), double(y)}, {}}.str(); }
std::string get(GLenum query) { return Call{"glutGet", {double(query)}, {}}.str(); }

}  // namespace

TEST_F(DemoTest, F11RecordsTheLatestGeometryOnEachEntry)
{
    answerFrame({});
    struct Place {
        int x, y, width, height;
    };
    for (const Place& p : {Place{10, 20, 600, 600}, Place{300, 40, 800, 500}, Place{-50, 0, 1, 1}}) {
        answerWindow({p.x, p.y}, p.width, p.height, false);
        demo_.special(GLUT_KEY_F11, 0, 0);
        answerWindow({0, 0}, 1280, 1024, true);
        recorder::clear();
        demo_.special(GLUT_KEY_F11, 0, 0);
        EXPECT_THAT(
            requestsOnly(recorder::calls()),
            ElementsAre(Call{"glutReshapeWindow", {double(p.width), double(p.height)}, {}}.str(), position(p.x, p.y)));
    }
}

#if VELMORA_GLUT_EXTRAS

TEST_F(DemoTest, F11SavesFrameGeometryAndRestoresIt)
{
    answerWindow({121, 160}, 640, 480, false);
    answerFrame({1, 20});

    demo_.special(GLUT_KEY_F11, 5, 5);
    EXPECT_THAT(toolkitCalls(recorder::calls()),
                ElementsAre(get(GLUT_WINDOW_X), get(GLUT_WINDOW_Y), get(GLUT_WINDOW_BORDER_WIDTH),
                            get(GLUT_WINDOW_HEADER_HEIGHT), get(GLUT_WINDOW_WIDTH), get(GLUT_WINDOW_HEIGHT),
                            get(GLUT_FULL_SCREEN), "glutFullScreen()"));

    // Full screen changes what the toolkit reports; the way back ignores it.
    answerWindow({0, 0}, 1280, 1024, true);
    answerFrame({});
    recorder::clear();
    demo_.special(GLUT_KEY_F11, 5, 5);
    EXPECT_THAT(requestsOnly(recorder::calls()), ElementsAre("glutReshapeWindow(640, 480)", position(120, 140)));
}

TEST_F(DemoTest, F11AfterTheDesktopEndedFullScreenEntersItAgain)
{
    answerFrame({0, 30});
    answerWindow({100, 130}, 600, 600, false);
    demo_.special(GLUT_KEY_F11, 0, 0);
    // The desktop's own key put the window back, elsewhere and smaller; the
    // toolkit still believes it is in full screen.
    answerWindow({40, 70}, 500, 400, true);
    recorder::clear();
    demo_.special(GLUT_KEY_F11, 0, 0);
    EXPECT_THAT(requestsOnly(recorder::calls()), ElementsAre("glutFullScreenToggle()"))
        << "glutFullScreen does nothing while the toolkit believes it is in full screen";

    // Toolkit's flag now flipped by the toggle, the window in full screen: the
    // way back must leave full screen itself and restore the newer geometry.
    answerWindow({0, 0}, 1280, 1024, false);
    recorder::clear();
    demo_.special(GLUT_KEY_F11, 0, 0);
    EXPECT_THAT(requestsOnly(recorder::calls()),
                ElementsAre("glutFullScreenToggle()", "glutReshapeWindow(500, 400)", position(40, 40)));
}

namespace {

// How a window manager answers a request to put the window at request (a
// frame's corner); frame is the decoration it adds above and left of the
// drawing area, decorated whether the window has it at that moment.
struct Manager {
    const char* name;
    Position (*place)(Position request, bool decorated, Position frame);
    // Puts the frame where an undecorated request asked for, some frames
    // after it has put the area there, unless the user has moved the window
    // since (metacity, at times).
    bool lateFrame = false;
};

void PrintTo(const Manager& m, std::ostream* out) { *out << m.name; }

// What the user does meanwhile, if anything: moves the window to place
// after this many frames of the watch.
struct UserMove {
    int afterFrames = -1;
    Position place{};
};

struct RoundTrip {
    Position area;
    int requests;  // position requests, the key press's own included
};

const Position kFrame{4, 30};

// F11 from a window at the place given, with its frame.
void enterFullScreenFrom(velmora::Demo& demo, Position at)
{
    answerFrame(kFrame);
    answerWindow(at, 600, 600, false);
    demo.special(GLUT_KEY_F11, 0, 0);
}

// F11 out of full screen, then frames: the window manager answers each
// position request, the user may move the window, and by default frames go
// by well past the program's watch.
RoundTrip leaveFullScreen(velmora::Demo& demo, const Manager& wm, UserMove user = {}, int frames = 800)
{
    // In full screen the window has no frame; the request of the key press
    // reaches the manager before the frame is back.
    answerFrame({});
    answerWindow({0, 0}, 1280, 1024, true);
    recorder::clear();
    demo.special(GLUT_KEY_F11, 0, 0);
    Position area{0, 0};
    bool decorated = false;
    std::optional<Position> undecoratedRequest;
    int requests = 0;
    for (int n = 0; n < frames; ++n) {
        for (const Call& call : recorder::calls()) {
            if (call.name == "glutPositionWindow") {
                ++requests;
                const Position request{int(call.args[0]), int(call.args[1])};
                if (!decorated) {
                    undecoratedRequest = request;
                }
                area = wm.place(request, decorated, kFrame);
            }
        }
        decorated = true;
        const bool userMoved = user.afterFrames >= 0 && n > user.afterFrames;
        if (wm.lateFrame && n == 60 && undecoratedRequest && !userMoved) {
            area = *undecoratedRequest + kFrame;
        }
        if (n == user.afterFrames) {
            area = user.place;
        }
        answerFrame(kFrame);
        answerWindow(area, 600, 600, false);
        recorder::clear();
        demo.tick();
    }
    return {area, requests};
}

// One F11 round trip through the real Demo from a window at start.
RoundTrip roundTrip(velmora::Demo& demo, const Manager& wm, Position start, UserMove user = {})
{
    enterFullScreenFrom(demo, start);
    return leaveFullScreen(demo, wm, user);
}

Position framePlacing(Position r, bool /*decorated*/, Position f) { return r + f; }
Position areaPlacingWhileUndecorated(Position r, bool decorated, Position f) { return decorated ? r + f : r; }
Position areaPlacing(Position r, bool /*decorated*/, Position /*f*/) { return r; }
Position ignoringMoves(Position /*r*/, bool /*decorated*/, Position /*f*/) { return {168, 118}; }

}  // namespace

class RestoreUnder : public DemoTest, public testing::WithParamInterface<Manager> {};

// Three round trips each, from different places: the window comes back
// exactly, with the key press's request and two corrections at the most.
TEST_P(RestoreUnder, ComesBackExactlyFromTheFirstRoundTrip)
{
    const Manager& wm = GetParam();
    for (const Position start : {Position{200, 150}, Position{4, 30}, Position{640, 300}}) {
        const RoundTrip trip = roundTrip(demo_, wm, start);
        EXPECT_EQ(trip.area, start) << wm.name << ", from " << testing::PrintToString(start);
        EXPECT_LE(trip.requests, 3) << wm.name << ", from " << testing::PrintToString(start);
    }
}

INSTANTIATE_TEST_SUITE_P(Managers, RestoreUnder,
                         testing::Values(
                             // Places the frame's corner, as ICCCM says (openbox, xfwm4, kwin, ...).
                             Manager{"framePlacing", framePlacing},
                             // Places the area until the frame is back, then the frame (metacity).
                             Manager{"areaPlacingWhileUndecorated", areaPlacingWhileUndecorated},
                             // ... and then, at times, the frame where the area was.
                             Manager{"areaPlacingThenLateFrame", areaPlacingWhileUndecorated, true},
                             // Always places the area (fvwm).
                             Manager{"areaPlacing", areaPlacing}),
                         [](const testing::TestParamInfo<Manager>& info) { return std::string(info.param.name); });

TEST_F(DemoTest, FrameAndAreaPlacingManagersNeedNoCorrectionOnceKnown)
{
    for (const Manager& wm : {Manager{"framePlacing", framePlacing}, Manager{"areaPlacing", areaPlacing}}) {
        velmora::Demo fresh;
        roundTrip(fresh, wm, {200, 150});
        for (const Position start : {Position{300, 250}, Position{10, 40}}) {
            const RoundTrip trip = roundTrip(fresh, wm, start);
            EXPECT_EQ(trip.area, start) << wm.name;
            EXPECT_EQ(trip.requests, 1) << wm.name << ": later round trips ask once";
        }
    }
}

TEST_F(DemoTest, F11AgainBeforeTheCorrectionKeepsThePlaceBeforeFullScreen)
{
    // fvwm: the area goes where the frame's corner was asked for, and the
    // user presses F11 again before the program has corrected it.
    const Manager wm{"areaPlacing", areaPlacing};
    const Position start{200, 150};
    enterFullScreenFrom(demo_, start);
    const RoundTrip early = leaveFullScreen(demo_, wm, {}, 5);
    ASSERT_EQ(early.area, start - kFrame) << "the manager's answer, not yet corrected";
    enterFullScreenFrom(demo_, early.area);
    EXPECT_EQ(leaveFullScreen(demo_, wm).area, start);
}

TEST_F(DemoTest, AManagerThatIgnoresMovesIsAskedOnce)
{
    // Weston: the size comes back, the place is its own, and stays so.
    for (int round = 0; round < 3; ++round) {
        const RoundTrip trip = roundTrip(demo_, Manager{"ignoringMoves", ignoringMoves}, {200, 150});
        EXPECT_EQ(trip.requests, 1) << "round " << round;
        EXPECT_EQ(trip.area, (Position{168, 118})) << "round " << round;
    }
}

// The user moves the window while the program still watches its restore:
// wherever it lands, the program leaves it there.
TEST_F(DemoTest, AWindowTheUserMovesDuringTheWatchStaysWherePut)
{
    const Manager managers[] = {{"framePlacing", framePlacing},
                                {"areaPlacingWhileUndecorated", areaPlacingWhileUndecorated},
                                {"areaPlacingThenLateFrame", areaPlacingWhileUndecorated, true},
                                {"areaPlacing", areaPlacing}};
    // Right away, before the first look; after a few frames, while the
    // window is still settling; and after a good landing.
    for (const int after : {0, 10, 40, 100, 300}) {
        for (const Manager& wm : managers) {
            velmora::Demo fresh;
            const Position moved{-195, 179};
            const RoundTrip trip = roundTrip(fresh, wm, {5, 29}, {after, moved});
            EXPECT_EQ(trip.area, moved) << wm.name << ", moved after " << after << " frames";
            // What came back afterwards: a round trip from the new place.
            EXPECT_EQ(roundTrip(fresh, wm, moved).area, moved) << wm.name << ", moved after " << after << " frames";
        }
    }
}

#else

TEST_F(DemoTest, F11SavesTheReportedPlaceAndAsksForItBack)
{
    answerWindow({121, 160}, 640, 480, false);
    demo_.special(GLUT_KEY_F11, 5, 5);
    EXPECT_THAT(recorder::strs(recorder::calls()),
                ElementsAre(get(GLUT_WINDOW_X), get(GLUT_WINDOW_Y), get(GLUT_WINDOW_WIDTH), get(GLUT_WINDOW_HEIGHT),
                            "glutFullScreen()"));
    answerWindow({0, 0}, 1280, 1024, true);
    recorder::clear();
    demo_.special(GLUT_KEY_F11, 5, 5);
    EXPECT_THAT(recorder::strs(recorder::calls()),
                ElementsAre(get(GLUT_WINDOW_WIDTH), get(GLUT_SCREEN_WIDTH), get(GLUT_WINDOW_HEIGHT),
                            get(GLUT_SCREEN_HEIGHT), "glutReshapeWindow(640, 480)", position(121, 160)));
    const std::size_t oneFrame = drawCalls().size();
    recorder::clear();
    for (int n = 0; n < 100; ++n) {
        demo_.tick();
    }
    EXPECT_EQ(recorder::calls().size(), 100U * oneFrame) << "frames after a restore only draw";
}

TEST_F(DemoTest, F11AfterTheDesktopEndedFullScreenEntersItAgain)
{
    answerWindow({100, 130}, 600, 600, false);
    demo_.special(GLUT_KEY_F11, 0, 0);
    // The desktop (or a browser's Escape) put the window back by itself.
    answerWindow({40, 70}, 500, 400, true);
    recorder::clear();
    demo_.special(GLUT_KEY_F11, 0, 0);
    EXPECT_THAT(requestsOnly(recorder::calls()), ElementsAre("glutFullScreen()"));

    answerWindow({0, 0}, 1280, 1024, true);
    recorder::clear();
    demo_.special(GLUT_KEY_F11, 0, 0);
    EXPECT_THAT(requestsOnly(recorder::calls()), ElementsAre("glutReshapeWindow(500, 400)", position(40, 70)))
        << "the way back goes to where the desktop had put the window";
}

#endif
