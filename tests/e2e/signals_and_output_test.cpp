// The real velmora where its output cannot be written, when it is told to
// stop by a signal, and without a display.
#include "desktop_fixture.h"

#include <csignal>
#include <cstdio>

using namespace e2e;
using trace_text::expectedTrace;
using trace_text::sameText;

namespace e2e {
void PrintTo(Velmora::Options::Trace trace, std::ostream* out) { *out << static_cast<int>(trace); }
}  // namespace e2e

// Where the trace cannot be written, it is dropped; the program runs on.
// The real clock here: libfaketime's own file would fill a closed stdout's
// descriptor and hide what happens without it.
class UnwritableTrace : public Desktop, public testing::WithParamInterface<Velmora::Options::Trace> {
protected:
    UnwritableTrace() { useClock_ = false; }
};

TEST_P(UnwritableTrace, DoesNotStopTheAnimation)
{
    Velmora::Options options;
    options.trace = GetParam();
    start(options);
    EXPECT_TRUE(keepsSpinning());
    ASSERT_TRUE(app().process().running());
    app().key(XK_Escape);
    EXPECT_TRUE(exitedWith(app(), 0));
}

INSTANTIATE_TEST_SUITE_P(Outputs, UnwritableTrace,
                         testing::Values(Velmora::Options::Trace::ReaderGone, Velmora::Options::Trace::DevFull,
                                         Velmora::Options::Trace::Closed),
                         [](const testing::TestParamInfo<Velmora::Options::Trace>& info) {
                             switch (info.param) {
                             case Velmora::Options::Trace::ReaderGone:
                                 return std::string("ReaderGone");
                             case Velmora::Options::Trace::DevFull:
                                 return std::string("DevFull");
                             default:
                                 return std::string("Closed");
                             }
                         });

// Ctrl+C, kill and a hang-up: the whole trace, then the signal's own status.
class StopSignal : public Desktop, public testing::WithParamInterface<int> {
protected:
    StopSignal() { useClock_ = false; }  // the program acts on signals from its running frame timer
};

TEST_P(StopSignal, WritesTheTraceOutAndEndsByThatSignal)
{
    start();
    const int sig = GetParam();
    ASSERT_TRUE(pollUntil([&] { return app().trace().size() == 10752; }, Ms(30000)));
    app().process().signal(sig);
    const std::optional<int> status = app().process().waitFor(Ms(30000));
    EXPECT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == sig)
        << "expected to be ended by signal " << sig << " (status " << 128 + sig << " in a shell), velmora "
        << describeStatus(status);
    EXPECT_TRUE(sameText(app().trace(), expectedTrace()));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopSignal, testing::Values(SIGINT, SIGTERM, SIGHUP), [](const testing::TestParamInfo<int>& info) {
        return std::string(info.param == SIGINT ? "SIGINT" : info.param == SIGTERM ? "SIGTERM" : "SIGHUP");
    });

TEST_F(Desktop, HangUpIgnoredByNohupStaysIgnored)
{
    useClock_ = false;
    Velmora::Options options;
    options.ignoredSignals = {SIGHUP};
    start(options);
    ASSERT_TRUE(pollUntil([&] { return app().trace().size() == 10752; }, Ms(30000)));
    app().process().signal(SIGHUP);
    // Two new frames after the hang-up: a noted signal would have ended the
    // program before the second.
    ASSERT_TRUE(keepsSpinning()) << "after a hang-up";
    app().process().signal(SIGTERM);
    const std::optional<int> status = app().process().waitFor(Ms(30000));
    EXPECT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM)
        << "expected the ignored hang-up to change nothing, velmora " << describeStatus(status);
}

TEST(NoDisplay, ToolkitSaysSoAndTheProgramFails)
{
    for (const bool unset : {true, false}) {
        Velmora::Options options;
        if (unset) {
            options.unset = {"DISPLAY"};
        } else {
            options.env = {"DISPLAY=:4093"};
        }
        Velmora app(nullptr, options);
        const std::optional<int> status = app.process().waitFor(Ms(30000));
        ASSERT_TRUE(status) << "velmora was still running 30 s after it could not open a display";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0)
            << "expected a non-zero exit, velmora " << describeStatus(status);
        EXPECT_NE(app.errors().find("failed to open display"), std::string::npos) << "stderr was: " << app.errors();
    }
}
