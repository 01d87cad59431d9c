// Streams and console events on Windows.
#include "platform.h"
#include "stdout_capture.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace stdout_capture;

TEST(StandardStreams, TheTraceKeepsItsLineEnds)
{
    // Counted in the buffer as LF and written as LF: the same characters on
    // every system.
    const std::string path = makeTempPath();
    EXPECT_EXIT(
        {
            sendStdoutTo(path);
            _setmode(1, _O_TEXT);  // as a console or a pipe gives it
            velmora::prepareStandardStreams();
            std::fputs("generating vertex 0\ngenerating vertex 1\n", stdout);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFile(path), "generating vertex 0\ngenerating vertex 1\n");
    std::remove(path.c_str());
}

TEST(StandardStreams, AClosedOneGetsTheNullDevice)
{
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            _close(1);
            velmora::prepareStandardStreams();
            const bool wrote = std::fputs("nowhere\n", stdout) >= 0 && std::fflush(stdout) == 0;
            std::fputs(wrote ? "written" : "write failed", stderr);
            std::_Exit(wrote ? 0 : 1);
        },
        testing::ExitedWithCode(0), "written");
}

TEST(StopRequests, WithoutOneNothingHappens)
{
    EXPECT_EXIT(
        {
            velmora::watchStopSignals();
            velmora::stopIfSignalled();
            std::_Exit(7);
        },
        testing::ExitedWithCode(7), "");
}
