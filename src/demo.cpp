// velmora: the Demo object, its cloud, its frames and its keys.
//
// Keys: Escape quits, F11 toggles full screen.
//
// Results of GL and GLUT calls are deliberately not checked: there is
// nothing useful the program could do about a failed draw call, and the
// toolkit reports its own fatal errors.
#include "demo.h"

#include "glut.h"
#include "platform.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <optional>
#include <string_view>

namespace velmora {

Demo* g_demo = nullptr;

namespace {

// Taken during static initialisation, so before main runs: the rotation
// counts from the start of the process, not from the first frame.
const std::chrono::steady_clock::time_point g_startTime = std::chrono::steady_clock::now();

std::uint32_t g_randState = 1;

// Full buffering with a buffer of this size fixes where the trace is cut
// while the window is open; the rest is written out at the normal exit.
constexpr std::size_t kTraceBufferSize = 512;
std::array<char, kTraceBufferSize> g_traceBuffer;

// "generating vertex N\n". By hand rather than with snprintf, whose
// formatting machinery, floating point and all, would be a third of what the
// web page downloads.
std::array<char, 32> traceLine(unsigned int index)
{
    constexpr std::string_view kText = "generating vertex ";
    std::array<char, 32> line{};
    std::size_t end = kText.copy(line.data(), kText.size());
    std::array<char, 10> digits{};
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + index % 10U);
        index /= 10U;
    } while (index != 0U);
    while (count > 0) {
        line[end++] = digits[--count];
    }
    line[end] = '\n';
    return line;
}

}  // namespace

// ---- generation -----------------------------------------------------------

void srand(std::uint32_t seed) { g_randState = seed; }

int rand()
{
    constexpr std::uint32_t kMultiplier = 214013U;
    constexpr std::uint32_t kIncrement = 2531011U;
    g_randState = g_randState * kMultiplier + kIncrement;
    return static_cast<int>((g_randState >> 16U) & 0x7FFFU);
}

float randUnit()
{
    // 1/32767 rounded to single precision: the largest draw maps to 1.0.
    constexpr float kScale = 1.0F / 32767.0F;
    return static_cast<float>(static_cast<double>(rand()) * static_cast<double>(kScale));
}

Vertex randomVertex()
{
    Vertex v{};
    v.x = randUnit();
    v.y = randUnit();
    v.z = randUnit();
    v.r = randUnit();
    v.g = randUnit();
    v.b = randUnit();
    // Doubled in double precision, then stored as float.
    v.x = static_cast<float>((static_cast<double>(v.x) + v.x) - 1.0);
    v.y = static_cast<float>((static_cast<double>(v.y) + v.y) - 1.0);
    v.z = static_cast<float>((static_cast<double>(v.z) + v.z) - 1.0);
    return v;
}

void createDemo()
{
    srand(static_cast<std::uint32_t>(std::time(nullptr)));
    g_demo = new (std::nothrow) Demo;
    if (g_demo == nullptr) {
        std::fputs("velmora: not enough memory to start\n", stderr);
        std::exit(EXIT_FAILURE);
    }
    g_demo->init();
}

void Demo::init()
{
    constexpr int kWindowSize = 600;

    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);

    bufferTrace(g_traceBuffer.data(), g_traceBuffer.size());
    unsigned int index = 0;
    for (Vertex& v : vertices) {
        // Formatted here and handed over with fputs: the Windows C runtime's
        // printf writes a stream's buffer out at the end of every call, which
        // would show the whole trace at once. A failed write is dropped: the
        // trace is for watching, not for keeping.
        std::fputs(traceLine(index++).data(), stdout);
        v = randomVertex();
    }

    glutInitWindowSize(kWindowSize, kWindowSize);
    glutCreateWindow("Velmora for Oruna (pelkadi 2001)");
    glClearColor(1.0F, 1.0F, 1.0F, 0.0F);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// ---- drawing --------------------------------------------------------------

std::int64_t elapsedMs()
{
    const auto since = std::chrono::steady_clock::now() - g_startTime;
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

float rotationAngle(std::int64_t elapsedMs)
{
    // One turn takes exactly 14 400 ms. Reducing the count first keeps the
    // angle exact however long the program runs; narrowing a large angle to
    // float would make the spin stutter after hours.
    constexpr std::int64_t kTurnMs = 14400;
    constexpr double kDegreesPerMs = 0.025;
    std::int64_t inTurn = elapsedMs % kTurnMs;
    if (inTurn < 0) {
        inTurn += kTurnMs;
    }
    return static_cast<float>(static_cast<double>(inTurn) * kDegreesPerMs);
}

void Demo::draw()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushMatrix();
    glRotatef(rotationAngle(elapsedMs()), 1.0F, 1.0F, 1.0F);
    glBegin(GL_LINE_STRIP);
    for (const Vertex& v : vertices) {
        glColor4f(v.r, v.g, v.b, 1.0F);
        glVertex3f(v.x, v.y, v.z);
    }
    glEnd();
    glPopMatrix();
    glutSwapBuffers();
}

void Demo::tick()
{
    draw();
    watchRestore();
}

// ---- projection -----------------------------------------------------------

OrthoBounds projectionBounds(int width, int height)
{
    // An empty drawing area shows nothing; any finite volume will do.
    if (width <= 0 || height <= 0) {
        return {-1.0, 1.0, -1.0, 1.0};
    }
    if (width < height) {
        const double ratio = static_cast<double>(height) / width;
        return {-1.0, 1.0, -ratio, ratio};
    }
    const double ratio = static_cast<double>(width) / height;
    return {-ratio, ratio, -1.0, 1.0};
}

void Demo::reshape(int width, int height)
{
    // Every rotated vertex lies within sqrt(3) of the origin, inside this depth.
    constexpr double kDepth = 2.0;

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glViewport(0, 0, width, height);
    const OrthoBounds bounds = projectionBounds(width, height);
    glOrtho(bounds.left, bounds.right, bounds.bottom, bounds.top, -kDepth, kDepth);
    draw();
}

// ---- keys -----------------------------------------------------------------

void Demo::keyboard(unsigned char key, int /*x*/, int /*y*/)
{
    constexpr unsigned char kEscape = 27;
    if (key == kEscape) {
        std::exit(EXIT_SUCCESS);
    }
}

void Demo::special(int key, int /*x*/, int /*y*/)
{
    if (key == GLUT_KEY_F11) {
        toggleFullScreen();
    }
}

namespace {

// A window in full screen covers the screen. One that no longer does has been
// taken out of it by the desktop itself (its own key or menu, or a browser's
// Escape), and the next F11 enters full screen again.
bool coversScreen()
{
    return glutGet(GLUT_WINDOW_WIDTH) >= glutGet(GLUT_SCREEN_WIDTH) &&
           glutGet(GLUT_WINDOW_HEIGHT) >= glutGet(GLUT_SCREEN_HEIGHT);
}

}  // namespace

#if VELMORA_GLUT_EXTRAS

namespace {

Position frameSize()
{
    const int border = glutGet(GLUT_WINDOW_BORDER_WIDTH);
    const int header = glutGet(GLUT_WINDOW_HEADER_HEIGHT);
    return {border, header};
}

// The toolkit keeps a full-screen flag of its own and flips it only on its
// own requests. When the desktop has changed the state itself (its own key
// or menu), that flag is stale: glutFullScreen then does nothing and
// glutReshapeWindow does not leave full screen, and only a toggle reaches the
// window manager.
void requestFullScreen(bool on)
{
    if ((glutGet(GLUT_FULL_SCREEN) != 0) == on) {
        glutFullScreenToggle();
    } else if (on) {
        glutFullScreen();
    }
}

}  // namespace

void Demo::toggleFullScreen()
{
    fullScreen = !fullScreen || !coversScreen();
    if (fullScreen) {
        // GLUT_WINDOW_X and _Y give the drawing area, but glutPositionWindow
        // places the frame around it; saving the frame's corner is what makes
        // the way back exact under a window manager that decorates windows.
        const Position area{glutGet(GLUT_WINDOW_X), glutGet(GLUT_WINDOW_Y)};
        const Position frame = frameSize();
        savedArea = restoreWatch.intended(area, frame);
        restoreWatch.stop();
        savedX = savedArea.x - frame.x;
        savedY = savedArea.y - frame.y;
        savedWidth = glutGet(GLUT_WINDOW_WIDTH);
        savedHeight = glutGet(GLUT_WINDOW_HEIGHT);
        savedByDesktop = maximizedByDesktop();
        requestFullScreen(true);
    } else {
        const bool framed = frameSize() != Position{};
        requestFullScreen(false);
        // The tile, or the maximized place, is the desktop's to give back. A
        // size or place asked for now would reach a tiling manager while it
        // is still taking the window out of full screen, and sway answers it
        // with the full-screen size, over its own tile. The toolkit leaves
        // full screen on a size request; without one it is asked to itself.
        if (savedByDesktop) {
            glutLeaveFullScreen();
            return;
        }
        glutReshapeWindow(savedWidth, savedHeight);
        const Position requested = Position{savedX, savedY} + restoreWatch.learned();
        glutPositionWindow(requested.x, requested.y);
        restoreWatch.start({savedArea, requested, framed}, savedWidth, savedHeight);
    }
}

void Demo::watchRestore()
{
    if (!restoreWatch.watching()) {
        return;
    }
    const Position area{glutGet(GLUT_WINDOW_X), glutGet(GLUT_WINDOW_Y)};
    const std::optional<Position> request =
        restoreWatch.observe(area, glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT), frameSize());
    // After the desktop has ended full screen by itself, the toolkit's flag
    // stays stale, and it would turn a position request into a full-screen
    // toggle: then the learned offset has to do.
    if (request && glutGet(GLUT_FULL_SCREEN) == 0) {
        glutPositionWindow(request->x, request->y);
    }
}

#else

// A toolkit with only the classic API reports neither the frame nor its own
// full-screen state: the window's place is saved and asked for as reported.
void Demo::toggleFullScreen()
{
    fullScreen = !fullScreen || !coversScreen();
    if (fullScreen) {
        savedX = glutGet(GLUT_WINDOW_X);
        savedY = glutGet(GLUT_WINDOW_Y);
        savedWidth = glutGet(GLUT_WINDOW_WIDTH);
        savedHeight = glutGet(GLUT_WINDOW_HEIGHT);
        glutFullScreen();
    } else {
        glutReshapeWindow(savedWidth, savedHeight);
        glutPositionWindow(savedX, savedY);
    }
}

void Demo::watchRestore() {}

#endif

}  // namespace velmora
