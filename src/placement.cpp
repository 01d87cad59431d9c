// Where the window goes back to after full screen: the judgement of where a
// restore landed, and the watch over the frames that follow it.
#include "placement.h"

namespace velmora {

RestoreCorrection correctRestore(const RestoreRequest& asked, Position landed, Position frame, Position learned)
{
    if (landed == asked.target || frame == Position{}) {
        // Home, or no frame yet to tell the two readings of a request apart.
        return {false, {}, learned};
    }
    if (landed == asked.requested) {
        if (asked.framed) {
            // The area went where the frame's corner was asked for, frame and
            // all: this manager places areas. Ask for the area's own place,
            // now and on later restores.
            return {true, asked.target, learned + (asked.target - landed)};
        }
        // Asked while the window had no frame (on its way out of full
        // screen), where frame and area are one: which one the manager
        // places is still open. The same request again, now that the frame
        // is back, settles it.
        return {true, asked.requested, learned};
    }
    if (landed == asked.requested + frame) {
        // The frame went where it was asked for, past what was learned.
        return {true, asked.target - frame, learned + (asked.target - landed)};
    }
    return {false, {}, learned};
}

void RestoreWatch::start(const RestoreRequest& asked, int width, int height)
{
    phase_ = Phase::Landing;
    asked_ = asked;
    width_ = width;
    height_ = height;
    corrections_ = 0;
    watchedFrames_ = 0;
    awaitAnswer();
}

void RestoreWatch::awaitAnswer()
{
    lastSeen_ = {-1, -1};
    lastFrame_ = {};
    quietFrames_ = 0;
}

bool RestoreWatch::recognisable(Position area, Position frame) const
{
    return area == asked_.requested || (frame != Position{} && area == asked_.requested + frame);
}

Position RestoreWatch::intended(Position area, Position frame) const
{
    return watching() && recognisable(area, frame) ? asked_.target : area;
}

std::optional<Position> RestoreWatch::observe(Position area, int width, int height, Position frame)
{
    // A window manager may answer in several steps; a place is judged once
    // the window has stood still there, with its size back, for
    // kQuietFrames. Counted in frames, not time, so a busy machine that draws
    // slowly waits longer rather than judging a window still on its way.
    constexpr int kQuietFrames = 25;
    constexpr int kWatchFrames = 600;
    constexpr int kMaxCorrections = 2;
    if (phase_ == Phase::Idle) {
        return std::nullopt;
    }
    if (++watchedFrames_ > kWatchFrames) {
        stop();
        return std::nullopt;
    }
    const bool sizeBack = width == width_ && height == height_;
    if (phase_ == Phase::Home && (!sizeBack || (area != asked_.target && !recognisable(area, frame)))) {
        // It stood where it belongs and has been moved or resized since: by
        // the user, or by the desktop for reasons of its own.
        stop();
        return std::nullopt;
    }
    if (!sizeBack || area != lastSeen_ || frame != lastFrame_) {
        lastSeen_ = area;
        lastFrame_ = frame;
        quietFrames_ = 0;
        return std::nullopt;
    }
    if (++quietFrames_ != kQuietFrames) {
        return std::nullopt;
    }
    const RestoreCorrection correction = correctRestore(asked_, area, frame, learned_);
    learned_ = correction.learned;
    if (correction.move) {
        // A correction is a request too; its answer is judged the same way.
        if (++corrections_ == kMaxCorrections) {
            stop();
        } else {
            asked_ = {asked_.target, correction.request, true};
            phase_ = Phase::Landing;
            awaitAnswer();
        }
        return correction.request;
    }
    if (area == asked_.target) {
        phase_ = Phase::Home;
    } else if (frame != Position{}) {
        stop();  // the window manager's own place, or the user's
    }
    // Without a frame the window may still be on its way back; keep looking.
    return std::nullopt;
}

}  // namespace velmora
