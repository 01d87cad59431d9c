// The real main() linked against the recording stand-in. Its glutInit sends
// the trace to a file, and its glutMainLoop, which main() enters last, runs
// these tests against what start-up registered.
#include "recorder.h"
#include "trace_text.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using recorder::Call;
using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

// Kept by glutInit so that glutMainLoop can hand main()'s own argument count and vector to Google
// Mock.
int* g_argc = nullptr;
char** g_argv = nullptr;
// A copy of the console's standard output, held while descriptor 1 points at the trace file and
// put back before the tests print anything.
int g_console = -1;
std::string g_tracePath;
// Bytes that had reached the trace file when the loop began, not those still in stdio's buffer; -1
// until glutMainLoop runs.
long g_arrivedAtMainLoop = -1;
// A copy of every call up to and including glutMainLoop, taken before the Handlers fixture clears
// the recorder.
std::vector<Call> g_startUp;

// One frame's expected names: 4 opening calls, 500 colour and vertex pairs, then 3 closing calls,
// 1007 names in all.
std::vector<std::string> frameNames()
{
    std::vector<std::string> names = {"glClear", "glPushMatrix", "glRotatef", "glBegin"};
    for (int i = 0; i < 500; ++i) {
        names.emplace_back("glColor4f");
        names.emplace_back("glVertex3f");
    }
    names.insert(names.end(), {"glEnd", "glPopMatrix", "glutSwapBuffers"});
    return names;
}

std::vector<std::string> append(std::vector<std::string> front, const std::vector<std::string>& back)
{
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

class Handlers : public testing::Test {
protected:
    // Each handler test then sees only the calls its own handler makes.
    void SetUp() override { recorder::clear(); }
    const recorder::Callbacks& registered = recorder::callbacks();
};

}  // namespace

extern "C" void glutInit(int* pargc, char** argv)
{
    // The count is stored as a double like every recorded argument; StartUp checks that it is at
    // least 1.
    recorder::calls().push_back(Call{"glutInit", {double(*pargc)}, {}});
    g_argc = pargc;
    g_argv = argv;
    // mkstemp fills in the X's in place, so the name must be a writable array.
    char name[] = "/tmp/velmora-trace-XXXXXX";
    const int fd = mkstemp(name);
#ifdef _WIN32
    _setmode(fd, _O_BINARY);  // as main() left the descriptor this one replaces
#endif
    g_tracePath = name;
    // Duplicated before dup2 so the console survives; after dup2, descriptor 1 holds the file, and
    // closing fd leaves it open.
    g_console = dup(1);
    dup2(fd, 1);
    close(fd);
}

extern "C" void glutMainLoop()
{
    recorder::calls().push_back(Call{"glutMainLoop", {}, {}});
    // Snapshot now, because every Handlers test clears the recorder.
    g_startUp = recorder::calls();
    struct stat st {};
    // The file's size counts only what was written through descriptor 1, so output still buffered
    // in stdout is left out.
    fstat(1, &st);
    g_arrivedAtMainLoop = static_cast<long>(st.st_size);
    // Pushes the held-back trace into the file before stdout returns to the console, so the file
    // holds the whole trace for the comparison test.
    std::fflush(stdout);
    dup2(g_console, 1);
    close(g_console);

    testing::InitGoogleMock(g_argc, g_argv);
    // RUN_ALL_TESTS runs after main() has registered its handlers, so the Handlers tests can call
    // them.
    const int failed = RUN_ALL_TESTS();
    // The trace file is removed only after the tests, since one of them reads it back.
    unlink(g_tracePath.c_str());
    // Exits here with the failure result, so glutMainLoop never returns into main().
    std::exit(failed);
}

TEST(StartUp, InitialisesCreatesRegistersArmsThenLoops)
{
    std::vector<std::string> expected = {"glutInit",         "glutInitDisplayMode", "glutInitWindowSize",
                                         "glutCreateWindow", "glClearColor",        "glMatrixMode",
                                         "glLoadIdentity"};
#if defined(VELMORA_X11)
    // The window's identity, given as soon as the window exists.
    expected.emplace_back("glXGetCurrentDisplay");
    expected.emplace_back("glXGetCurrentDrawable");
#endif
    expected.insert(expected.end(),
                    {"glutDisplayFunc", "glutReshapeFunc", "glutMouseFunc", "glutKeyboardFunc", "glutSpecialFunc",
                     "glutPassiveMotionFunc", "glutMotionFunc", "glutTimerFunc", "glutMainLoop"});
    EXPECT_THAT(recorder::names(g_startUp), ElementsAreArray(expected));
    ASSERT_EQ(g_startUp.size(), expected.size());
    // The second-to-last call arms the timer for 5 ms with value 0.
    EXPECT_EQ(g_startUp[g_startUp.size() - 2].str(), "glutTimerFunc(5, 0)");
    EXPECT_GE(g_startUp[0].args[0], 1.0) << "glutInit must see the real argument count";
}

TEST(StartUp, TraceIsHandedOverBeforeTheWindowAndHeldBackInPart)
{
    const recorder::TraceAtWindow seen = recorder::traceAtWindow();
    // 10890 handed minus 10752 arrived: 138 characters were still buffered when the window was
    // created.
    EXPECT_EQ(seen.handed, 10890) << "characters handed to stdout when the window was created";
    EXPECT_EQ(seen.arrived, 10752) << "characters that had reached the reader when the window was created";
    // Equal to the count at window creation: nothing more reached the reader before the loop.
    EXPECT_EQ(g_arrivedAtMainLoop, 10752) << "characters that had reached the reader when the loop began";

    std::ifstream in(g_tracePath, std::ios::binary);
    const std::string trace{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(trace_text::sameText(trace, trace_text::expectedTrace()));
}

TEST_F(Handlers, DisplayDrawsOneFrame)
{
    ASSERT_NE(registered.display, nullptr);
    registered.display();
    EXPECT_EQ(recorder::names(recorder::calls()), frameNames());
}

TEST_F(Handlers, ReshapeSetsProjectionForTheNewSizeAndDraws)
{
    ASSERT_NE(registered.reshape, nullptr);
    // A 1200 by 600 window is twice as wide as tall, so the expected projection spans x from -2 to
    // 2 and y from -1 to 1.
    registered.reshape(1200, 600);
    const std::vector<Call>& calls = recorder::calls();
    EXPECT_EQ(recorder::names(calls),
              append({"glMatrixMode", "glLoadIdentity", "glViewport", "glOrtho"}, frameNames()));
    ASSERT_GE(calls.size(), 4U);
    EXPECT_EQ(calls[2].str(), "glViewport(0, 0, 1200, 600)");
    EXPECT_EQ(calls[3].str(), "glOrtho(-2, 2, -1, 1, -2, 2)");
}

TEST_F(Handlers, TimerDrawsFirstThenRearmsItselfWithItsValue)
{
    for (int value : {0, 7, -3}) {
        recorder::clear();
        // Saved before the call so that it can be compared after the timer re-arms.
        void (*const timer)(int) = registered.timer;
        ASSERT_NE(timer, nullptr);
        timer(value);
        const std::vector<Call>& calls = recorder::calls();
        EXPECT_EQ(recorder::names(calls), append(frameNames(), {"glutTimerFunc"})) << "value " << value;
        EXPECT_EQ(calls.back().str(), Call({"glutTimerFunc", {5, double(value)}, {}}).str());
        EXPECT_EQ(registered.timer, timer) << "the timer must re-arm the same handler";
    }
}

TEST_F(Handlers, MouseButtonsAndMotionDoNothing)
{
    ASSERT_NE(registered.mouse, nullptr);
    ASSERT_NE(registered.passiveMotion, nullptr);
    ASSERT_NE(registered.motion, nullptr);
    for (int button : {GLUT_LEFT_BUTTON, GLUT_MIDDLE_BUTTON, GLUT_RIGHT_BUTTON, 3, 4}) {
        registered.mouse(button, GLUT_DOWN, 10, 20);
        registered.motion(30, 40);
        registered.mouse(button, GLUT_UP, 50, 60);
    }
    // Coordinates outside any window must be ignored too.
    registered.passiveMotion(-5, 5000);
    EXPECT_THAT(recorder::strs(recorder::calls()), ElementsAre());
}

TEST_F(Handlers, KeysReachTheDemo)
{
    ASSERT_NE(registered.keyboard, nullptr);
    ASSERT_NE(registered.special, nullptr);
    registered.keyboard('a', 0, 0);
    registered.special(GLUT_KEY_F1, 0, 0);
    EXPECT_THAT(recorder::strs(recorder::calls()), ElementsAre());

    // The first F11 asks for full screen.
    registered.special(GLUT_KEY_F11, 0, 0);
    EXPECT_EQ(recorder::calls().back().str(), "glutFullScreen()");
#if VELMORA_GLUT_EXTRAS
    recorder::answer(GLUT_FULL_SCREEN, 1);  // the toolkit's own flag, as glutFullScreen leaves it
#endif
    recorder::clear();
    // The second F11 should restore the window; glutGet queries are dropped from the names because
    // their number varies.
    registered.special(GLUT_KEY_F11, 0, 0);
    std::vector<std::string> requests = recorder::names(recorder::calls());
    requests.erase(std::remove(requests.begin(), requests.end(), "glutGet"), requests.end());
    EXPECT_THAT(requests, ElementsAre("glutReshapeWindow", "glutPositionWindow"));

    // A death test runs in a child process, so Escape's exit with code 0 does not end the run.
    EXPECT_EXIT(registered.keyboard(27, 0, 0), testing::ExitedWithCode(0), "");
}
