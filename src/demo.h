// velmora: a cloud of coloured points drawn as one line strip, spinning
// about the cube's diagonal.
//
// Keys: Escape quits, F11 toggles full screen.
//
// Everything the program knows lives in the one Demo object; the toolkit's
// callbacks in main.cpp only forward to it through g_demo.
#pragma once

#include <array>
#include <cstdint>

namespace velmora {

constexpr int kVertexCount = 500;

struct Vertex {
    float x, y, z;  // position, each in [-1, 1]
    float r, g, b;  // colour, each in [0, 1]
};

// A place on the screen, in pixels from its top-left corner.
struct Position {
    int x = 0;
    int y = 0;
    bool operator==(const Position& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Position& o) const { return !(*this == o); }
    Position operator+(const Position& o) const { return {x + o.x, y + o.y}; }
    Position operator-(const Position& o) const { return {x - o.x, y - o.y}; }
};

// What to do once the window manager has answered a restore from full
// screen: the drawing area should be back at target, it was asked for at
// requested (a frame's corner) and landed at landed; frame is the decoration
// above and left of the area now. At most one more request follows.
struct RestoreCorrection {
    bool move = false;
    Position request{};  // where to ask for the window, if move
    Position learned{};  // the offset to add to the frame's corner from now on
};
RestoreCorrection correctRestore(Position target, Position requested, Position landed, Position frame,
                                 Position learned);

class Demo {
public:
    void init();
    void draw();
    void tick();
    void reshape(int width, int height);
    void keyboard(unsigned char key, int x, int y);
    void special(int key, int x, int y);

private:
    void toggleFullScreen();
    void watchRestore();

    bool fullScreen = false;
    // Window geometry taken on entering full screen; read only on leaving it.
    // savedX and savedY are the frame's corner, which is what a position
    // request places.
    std::int32_t savedX = 0;
    std::int32_t savedY = 0;
    std::int32_t savedWidth = 0;
    std::int32_t savedHeight = 0;
    std::array<Vertex, kVertexCount> vertices;

    // After a restore, the frames watch where the drawing area lands until
    // the window manager is done with it, and correct it once.
    bool restorePending = false;
    Position restoreTarget{};     // the drawing area's place before full screen
    Position restoreRequested{};  // what was asked for on the way back
    Position lastSeen{};
    int quietFrames = 0;
    int watchedFrames = 0;
    // What this window manager has been seen to need on top of the frame's
    // corner, kept for later round trips.
    Position learnedOffset{};
};

extern Demo* g_demo;

// Seeds the generator from the calendar time, creates the one Demo and
// initialises it, which opens the window. Reports and ends the process if
// the Demo cannot be allocated.
void createDemo();

// The 15-bit linear congruential generator, carried here so that a seed gives
// the same cloud on every platform; the C library's rand differs.
void srand(std::uint32_t seed);
int rand();  // 0 ... 32767

// One draw of the generator scaled to [0, 1].
float randUnit();

// The next point of the cloud: six draws, position first, the position mapped
// from [0, 1] to [-1, 1].
Vertex randomVertex();

// Milliseconds since the process started, on a monotonic real-time clock.
std::int64_t elapsedMs();

// The rotation in degrees for a frame drawn at elapsedMs, kept in [0, 360).
float rotationAngle(std::int64_t elapsedMs);

// The orthographic volume that keeps [-1, 1] x [-1, 1] whole and undistorted
// in a drawing area of width x height pixels.
struct OrthoBounds {
    double left, right, bottom, top;
};
OrthoBounds projectionBounds(int width, int height);

}  // namespace velmora
