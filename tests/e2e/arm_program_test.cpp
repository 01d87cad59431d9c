// velmora for ARM (Debian's arm64 and armhf), as its package installs it,
// run under qemu-user on a private Xvfb with the architecture's own Mesa:
// its window, its picture against the model of the cloud at known angles on
// a clock moved by the architecture's own libfaketime, its trace, Escape,
// and F11 and back under openbox. Emulation is slow: everything here waits
// on what it sees, and no speed is asserted.
#include "desktop_fixture.h"

#include <cstring>
#include <string>

using namespace e2e;
using trace_text::expectedTrace;
using trace_text::sameText;

namespace {

struct Architecture {
    const char* name;      // Debian's
    const char* package;   // the .deb that scripts/package built
    const char* emulator;  // qemu-user for it
    const char* faketime;  // libfaketime of that architecture
};

const Architecture kArchitectures[] = {
    {"arm64", VELMORA_ARM64_PACKAGE, QEMU_AARCH64, FAKETIME_ARM64},
    {"armhf", VELMORA_ARMHF_PACKAGE, QEMU_ARM, FAKETIME_ARMHF},
};

const Architecture& architecture(const char* name)
{
    for (const Architecture& a : kArchitectures) {
        if (std::strcmp(a.name, name) == 0) {
            return a;
        }
    }
    fail(std::string("no such architecture: ") + name);
}

// The program of an architecture's package, unpacked into a folder of the
// test's own as dpkg would lay it out under /, and how to run it there; the
// folder goes with the object.
class EmulatedProgram {
public:
    explicit EmulatedProgram(const char* name) : arch_(architecture(name)), dir_(makeTempDir())
    {
        if (access(arch_.package, R_OK) != 0) {
            fail(std::string("expected the package ") + arch_.package + "; scripts/package " + arch_.name +
                 " builds it");
        }
        Child unpack({"dpkg-deb", "-x", arch_.package, dir_}, {});
        const std::optional<int> status = unpack.waitFor(Ms(60000));
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            fail(std::string("dpkg-deb -x ") + arch_.package + " " + describeStatus(status));
        }
    }
    ~EmulatedProgram() { removeTree(dir_); }
    EmulatedProgram(const EmulatedProgram&) = delete;
    EmulatedProgram& operator=(const EmulatedProgram&) = delete;

    Velmora::Options options() const
    {
        Velmora::Options options;
        options.binary = dir_ + "/usr/bin/velmora";
        options.emulator = {arch_.emulator};
        options.faketime = arch_.faketime;
        return options;
    }

private:
    const Architecture& arch_;
    std::string dir_;
};

std::string architectureName(const testing::TestParamInfo<const char*>& info) { return info.param; }

// Emulated on a busy machine, a frame has been seen to take many seconds.
constexpr Ms kEmulatedPatience = Ms(180000);

}  // namespace

class ArmProgram : public Desktop, public testing::WithParamInterface<const char*> {
protected:
    ArmProgram() { patience_ = kEmulatedPatience; }
    void start() { Desktop::start(program_.options()); }

    EmulatedProgram program_{GetParam()};
};

TEST_P(ArmProgram, WindowIsTitledSquareAndTheCloudTurnsAt25DegreesASecond)
{
    start();
    expectTitledSquareWindow();

    ASSERT_TRUE(showsCloudAt(0));
    clock_.set(1000);
    ASSERT_TRUE(showsCloudAt(25));
    EXPECT_FALSE(pictureAgainst(-25).good()) << "the cloud also matches a turn by -25 degrees";
    clock_.set(2000);
    EXPECT_TRUE(showsCloudAt(50));
    // Where a long is 32 bits (armhf), as where it is 64.
    clock_.set(30 * kDay + 1000);
    EXPECT_TRUE(showsCloudAt(25)) << "after 30 days and 1000 ms, past a 32-bit millisecond count";
}

TEST_P(ArmProgram, TraceHoldsBackItsLastPartUntilEscape)
{
    start();
    expectTraceHeldBackUntilEscape();
}

INSTANTIATE_TEST_SUITE_P(Emulated, ArmProgram, testing::Values("arm64", "armhf"), architectureName);

// The architecture is the parameter here; the window manager is openbox.
class ArmUnderOpenbox : public UnderWindowManager {
protected:
    ArmUnderOpenbox() { patience_ = kEmulatedPatience; }
    void SetUp() override { wm_ = std::make_unique<WindowManager>(server_, "openbox"); }
    void start() { Desktop::start(program_.options()); }

    EmulatedProgram program_{GetParam()};
};

TEST_P(ArmUnderOpenbox, F11CoversTheScreenAndComesBackExactly)
{
    start();
    const Geometry place = settledGeometry();
    const Geometry screen{0, 0, server_.width(), server_.height()};
    app().key(XK_F11);
    Geometry g{};
    ASSERT_TRUE(waitWindow([&](const Geometry& now) { return now == screen; }, &g))
        << "expected full screen " << str(screen) << ", window is " << str(g);
    EXPECT_TRUE(showsCloudNow()) << "in full screen";
    app().key(XK_F11);
    ASSERT_TRUE(waitWindow([&](const Geometry& now) { return now == place; }, &g))
        << "expected the window back at " << str(place) << ", it is at " << str(g);
    ASSERT_TRUE(framesPass(kWatchedFrames, Ms(600000)));
    EXPECT_EQ(app().geometry(), place) << "it moved on to " << str(app().geometry());
    EXPECT_TRUE(showsCloudNow()) << "back in the window";

    app().key(XK_Escape);
    EXPECT_TRUE(exitedWith(app(), 0));
    EXPECT_TRUE(sameText(app().trace(), expectedTrace()));
}

INSTANTIATE_TEST_SUITE_P(Emulated, ArmUnderOpenbox, testing::Values("arm64", "armhf"), architectureName);
