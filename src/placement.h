// Where the window goes back to after full screen.
//
// A position request names the frame's corner, and most window managers put
// the frame there. Some put the drawing area there instead: always (fvwm), or
// while the window has no frame, as on its way out of full screen (metacity,
// which may also put the frame there later, once the frame is back). Those
// two answers to the program's own request are the only places it corrects;
// anywhere else is the window manager's or the user's choice and stays.
#pragma once

#include <optional>

namespace velmora {

// A place on the screen, in pixels from its top-left corner.
struct Position {
    int x = 0;
    int y = 0;
    bool operator==(const Position& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Position& o) const { return !(*this == o); }
    Position operator+(const Position& o) const { return {x + o.x, y + o.y}; }
    Position operator-(const Position& o) const { return {x - o.x, y - o.y}; }
};

// A restore as it was asked for.
struct RestoreRequest {
    Position target;     // the drawing area's place before full screen
    Position requested;  // the point asked for
    bool framed = true;  // whether the window had a frame when it was asked
};

// What to do about a window that has come to rest at landed, with frame the
// decoration above and left of its drawing area now.
struct RestoreCorrection {
    bool move = false;
    Position request{};  // where to ask for the window, if move
    Position learned{};  // what to add to the frame's corner on later restores
};
RestoreCorrection correctRestore(const RestoreRequest& asked, Position landed, Position frame, Position learned);

// Follows one restore over the frames that come after it: waits until the
// window has its size back and stands still, judges that place, and after a
// good landing keeps looking only for the window manager's late answer. Two
// corrections at the most; a move anywhere else ends the watch.
class RestoreWatch {
public:
    void start(const RestoreRequest& asked, int width, int height);
    void stop() { phase_ = Phase::Idle; }
    bool watching() const { return phase_ != Phase::Idle; }

    // The window as one frame sees it; a place to ask for, if any.
    std::optional<Position> observe(Position area, int width, int height, Position frame);

    // Where the window should stand when the window manager's answer to the
    // program's request is still on screen (a key pressed again before the
    // watch has corrected it): the place before full screen, not that answer.
    Position intended(Position area, Position frame) const;

    // What this window manager has been seen to need on top of the frame's
    // corner, kept for later restores.
    Position learned() const { return learned_; }

private:
    enum class Phase { Idle, Landing, Home };
    bool recognisable(Position area, Position frame) const;
    void awaitAnswer();

    Phase phase_ = Phase::Idle;
    RestoreRequest asked_{};
    int width_ = 0;
    int height_ = 0;
    Position lastSeen_{};
    Position lastFrame_{};
    int quietFrames_ = 0;
    int watchedFrames_ = 0;
    int corrections_ = 0;
    Position learned_{};
};

}  // namespace velmora
