// Streams and signals on POSIX systems: what the process does before the
// window opens and when it is told to stop.
#include "platform.h"
#include "stdout_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace stdout_capture;

TEST(StopSignals, WriteTheTraceOutThenEndByTheSameSignal)
{
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string path = makeTempPath();
        EXPECT_EXIT(
            {
                sendStdoutTo(path);
                velmora::watchStopSignals();
                std::fputs("held in the buffer", stdout);
                std::raise(sig);  // only noted: the process goes on
                velmora::stopIfSignalled();
                std::_Exit(5);
            },
            testing::KilledBySignal(sig), "")
            << "signal " << sig;
        EXPECT_EQ(readFile(path), "held in the buffer") << "signal " << sig;
        unlink(path.c_str());
    }
}

TEST(StopSignals, WithoutASignalNothingHappens)
{
    EXPECT_EXIT(
        {
            velmora::watchStopSignals();
            velmora::stopIfSignalled();
            std::_Exit(7);
        },
        testing::ExitedWithCode(7), "");
}

TEST(StopSignals, OneIgnoredAtStartStaysIgnored)
{
    EXPECT_EXIT(
        {
            std::signal(SIGHUP, SIG_IGN);
            velmora::watchStopSignals();
            std::raise(SIGHUP);
            velmora::stopIfSignalled();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNull)
{
    EXPECT_EXIT(
        {
            close(0);
            close(1);
            velmora::prepareStandardStreams();
            char target[64] = {};
            for (int fd = 0; fd <= 1; ++fd) {
                const std::string link = "/proc/self/fd/" + std::to_string(fd);
                const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
                if (n <= 0 || std::string(target, static_cast<std::size_t>(n)) != "/dev/null") {
                    std::fprintf(stderr, "descriptor %d is not /dev/null\n", fd);
                    std::_Exit(1);
                }
            }
            // An open descriptor is left as it was: stderr still reaches the test.
            std::fputs("stderr untouched", stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "stderr untouched");
}

TEST(StopSignals, ASecondOneWhileTheFirstWaitsEndsAtOnce)
{
    // The first may be stuck behind a display that does not answer: the
    // second must not wait for the frame timer.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_EXIT(
            {
                velmora::watchStopSignals();
                std::raise(SIGINT);
                std::raise(sig);
                std::_Exit(6);
            },
            testing::KilledBySignal(sig), "")
            << "signal " << sig << " after SIGINT";
    }
}

TEST(StopSignals, AReaderGoingAwayEndsNothing)
{
    EXPECT_EXIT(
        {
            velmora::watchStopSignals();
            int fds[2];
            if (pipe(fds) != 0) {
                std::_Exit(2);
            }
            close(fds[0]);
            const bool failed = write(fds[1], "x", 1) == -1;
            velmora::stopIfSignalled();
            std::_Exit(failed ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}
