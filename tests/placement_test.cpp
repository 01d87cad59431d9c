// Where a restored window is judged to have landed, and what the program
// asks for next: the window manager's recognisable answers to its own
// request, and nothing else.
#include "placement.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

using velmora::Position;
using velmora::RestoreRequest;
using velmora::RestoreWatch;

namespace velmora {
// Defined in the namespace of Position so that GoogleTest finds it by argument-dependent lookup,
// and failure messages print a place as "(96, 100)" rather than as raw bytes.
void PrintTo(const Position& p, std::ostream* out) { *out << "(" << p.x << ", " << p.y << ")"; }
}  // namespace velmora

namespace {

const Position kTarget{100, 130};
const Position kFrame{4, 30};
const Position kCorner = kTarget - kFrame;  // (96, 100)
// kNone stands both for no frame yet and for no offset learned, in the cases below and as the
// default frame a test passes.
const Position kNone{};

}  // namespace

TEST(CorrectRestore, AnswersOnlyTheManagersReadingOfItsOwnRequest)
{
    // Each case gives the request made, where the window's area landed, its frame offset and the
    // offset learned so far, then whether a move is expected, where to ask, and the offset learned
    // afterwards.
    struct Case {
        const char* what;
        RestoreRequest asked;
        Position landed, frame, learned;
        bool move;
        Position request, learnedAfter;
    };
    // Traced with the offset (4, 30): a landing at (96, 100) is the area on the corner that was
    // asked for, (104, 160) puts the frame's corner on an area request of (100, 130), and (92,
    // 70), (68, 98) and (-195, -121) match neither reading, so none of them asks for anything.
    const Case cases[] = {
        {"home", {kTarget, kCorner, false}, kTarget, kFrame, kNone, false, {}, kNone},
        {"home with an offset learned", {kTarget, kTarget, false}, kTarget, kFrame, kFrame, false, {}, kFrame},
        {"area at an unframed request: ask the same again",
         {kTarget, kCorner, false},
         kCorner,
         kFrame,
         kNone,
         true,
         kCorner,
         kNone},
        {"area at a framed request: an area-placing manager",
         {kTarget, kCorner, true},
         kCorner,
         kFrame,
         kNone,
         true,
         kTarget,
         kFrame},
        {"frame at a request made with an offset: the frame's corner counts",
         {kTarget, kTarget, false},
         kTarget + kFrame,
         kFrame,
         kFrame,
         true,
         kCorner,
         kNone},
        {"no frame yet: nothing to judge", {kTarget, kCorner, false}, kCorner, kNone, kNone, false, {}, kNone},
        {"moved by the user", {kTarget, kCorner, false}, {-195, -121}, kFrame, kNone, false, {}, kNone},
        {"placed by the manager's own rules", {kTarget, kCorner, false}, {68, 98}, kFrame, kFrame, false, {}, kFrame},
        {"a frame's width off the target, not at the request",
         {kTarget, kCorner, false},
         kTarget - kFrame - kFrame,
         kFrame,
         kNone,
         false,
         {},
         kNone},
    };
    for (const Case& c : cases) {
        const velmora::RestoreCorrection got = velmora::correctRestore(c.asked, c.landed, c.frame, c.learned);
        EXPECT_EQ(got.move, c.move) << c.what;
        // The request is compared only when a move was both expected and given, so a wrong move
        // flag is reported once and not followed by a meaningless second failure.
        if (c.move && got.move) {
            EXPECT_EQ(got.request, c.request) << c.what;
        }
        // The learned offset is checked in every case, moves or not: a good landing or a place of
        // the manager's own keeps it, and the frame landing on an offset request clears it.
        EXPECT_EQ(got.learned, c.learnedAfter) << c.what;
    }
}

namespace {

// Feeds the watch the same window for a number of frames and collects what
// it asks for.
std::vector<Position> standFor(RestoreWatch& watch, int frames, Position area, Position frame = kFrame, int width = 600,
                               int height = 600)
{
    std::vector<Position> requests;
    // The size defaults to 600 by 600, the size watching() starts the watch with, so only the
    // place changes unless a test passes another size.
    for (int n = 0; n < frames; ++n) {
        if (const std::optional<Position> r = watch.observe(area, width, height, frame)) {
            requests.push_back(*r);
        }
    }
    return requests;
}

RestoreWatch watching(Position requested = kCorner)
{
    RestoreWatch watch;
    // The first request is not framed and its area target is kTarget; the requested corner
    // defaults to kCorner, the frame-corner reading.
    watch.start({kTarget, requested, false}, 600, 600);
    return watch;
}

}  // namespace

TEST(RestoreWatch, JudgesAPlaceOnlyOnceTheWindowStandsStillWithItsSize)
{
    RestoreWatch watch = watching();
    // On its way: full-screen size, then moving every frame.
    EXPECT_TRUE(standFor(watch, 100, {0, 0}, kNone, 1280, 1024).empty());
    for (int n = 0; n < 100; ++n) {
        EXPECT_FALSE(watch.observe({n, n}, 600, 600, kFrame)) << "frame " << n;
    }
    // Where the frame's corner was asked for: asked once more, not before
    // the window has stood there a while.
    EXPECT_TRUE(standFor(watch, 20, kCorner).empty());
    // Twenty still frames are not yet enough; within the next twenty exactly one request comes,
    // the same corner again, and the watch stays open for the manager's next answer.
    EXPECT_EQ(standFor(watch, 20, kCorner), std::vector<Position>{kCorner});
    EXPECT_TRUE(watch.watching());
}

TEST(RestoreWatch, AtMostTwoCorrectionsAndThenNoMore)
{
    RestoreWatch watch = watching();
    // A manager that never moves the window anywhere but the request.
    EXPECT_EQ(standFor(watch, 100, kCorner), (std::vector<Position>{kCorner, kTarget}));
    // The second landing on the corner, now under a framed request, asked for the target itself
    // and closed the watch, so standing there longer asks nothing.
    EXPECT_FALSE(watch.watching());
    EXPECT_TRUE(standFor(watch, 300, kCorner).empty());
    EXPECT_EQ(watch.learned(), kFrame) << "an area-placing manager is asked for the area's place from now on";
}

TEST(RestoreWatch, AfterAGoodLandingOnlyTheLateAnswerIsCorrected)
{
    {
        RestoreWatch watch = watching(kTarget);
        EXPECT_TRUE(standFor(watch, 100, kTarget).empty());
        EXPECT_EQ(standFor(watch, 100, kTarget + kFrame), std::vector<Position>{kCorner})
            << "the frame put where the area had been asked for";
    }
    {
        RestoreWatch watch = watching();
        EXPECT_TRUE(standFor(watch, 100, kTarget).empty());
        EXPECT_TRUE(watch.watching());
        // (150, 130) is 50 to the right of the target, neither reading of the request.
        EXPECT_FALSE(watch.observe({150, 130}, 600, 600, kFrame)) << "a move by the user";
        EXPECT_FALSE(watch.watching()) << "a move anywhere else ends the watch at once";
        EXPECT_TRUE(standFor(watch, 300, kCorner).empty()) << "even a later move to the request is the user's";
    }
    {
        RestoreWatch watch = watching();
        EXPECT_TRUE(standFor(watch, 100, kTarget).empty());
        EXPECT_TRUE(standFor(watch, 100, kTarget, kFrame, 800, 600).empty()) << "resized by the user";
        EXPECT_FALSE(watch.watching());
    }
}

TEST(RestoreWatch, APlaceOfItsOwnEndsTheWatchWithoutARequest)
{
    RestoreWatch watch = watching();
    EXPECT_TRUE(standFor(watch, 100, {205, 179}).empty());
    EXPECT_FALSE(watch.watching());
}

TEST(RestoreWatch, GivesUpOnAWindowThatNeverGetsItsSizeBack)
{
    RestoreWatch watch = watching();
    // 601 frames at a size other than the one the watch started with end it without any request.
    EXPECT_TRUE(standFor(watch, 601, kCorner, kFrame, 1280, 1024).empty());
    EXPECT_FALSE(watch.watching());
}

TEST(RestoreWatch, WaitsForTheFrameBeforeJudging)
{
    // Without a frame the two readings of the request are one place.
    RestoreWatch watch = watching();
    // A hundred frames without a frame neither judge the place nor end the watch.
    EXPECT_TRUE(standFor(watch, 100, kCorner, kNone).empty());
    EXPECT_TRUE(watch.watching());
    EXPECT_EQ(standFor(watch, 30, kCorner, kFrame), std::vector<Position>{kCorner});
}

TEST(RestoreWatch, AKeyPressedBeforeTheCorrectionMeansThePlaceBeforeFullScreen)
{
    // While the corner answer stands uncorrected, intended reads it as the target; once stopped,
    // every place is returned as given.
    RestoreWatch watch = watching();
    EXPECT_TRUE(standFor(watch, 10, kCorner).empty());
    EXPECT_EQ(watch.intended(kCorner, kFrame), kTarget) << "the manager's answer, not yet corrected";
    EXPECT_EQ(watch.intended({205, 179}, kFrame), (Position{205, 179})) << "a place of the user's";
    watch.stop();
    EXPECT_EQ(watch.intended(kCorner, kFrame), kCorner) << "no restore watched";
}
