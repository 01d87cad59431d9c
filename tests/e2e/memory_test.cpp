// The real velmora's memory: valgrind's memcheck finds nothing in its own
// code, and a minute of random input (keys, resizes, full screen) with a
// probe reading its heap shows no steady rise.
#include "desktop_fixture.h"

#ifdef HEAP_PROBE_LIBRARY
#include "heap_probe.h"
#endif

#include <sys/mman.h>

#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

using namespace e2e;
using trace_text::expectedTrace;
using trace_text::sameText;

// ---- memcheck ----------------------------------------------------------------

namespace {

// The errors in a memcheck XML report whose innermost frame of the program's
// own (past the allocator and the C and C++ runtimes) lies in velmora itself.
std::vector<std::string> ownErrors(const std::string& xml)
{
    std::vector<std::string> found;
    const auto field = [](const std::string& text, const std::string& tag, std::size_t from = 0) {
        const std::size_t open = text.find("<" + tag + ">", from);
        if (open == std::string::npos) {
            return std::string();
        }
        const std::size_t start = open + tag.size() + 2;
        return text.substr(start, text.find("</" + tag + ">", start) - start);
    };
    for (std::size_t at = xml.find("<error>"); at != std::string::npos; at = xml.find("<error>", at + 1)) {
        const std::string error = xml.substr(at, xml.find("</error>", at) - at);
        bool ours = false;
        for (std::size_t s = error.find("<stack>"); s != std::string::npos && !ours; s = error.find("<stack>", s + 1)) {
            const std::string stack = error.substr(s, error.find("</stack>", s) - s);
            for (std::size_t f = stack.find("<frame>"); f != std::string::npos; f = stack.find("<frame>", f + 1)) {
                const std::string object = field(stack.substr(f, stack.find("</frame>", f) - f), "obj");
                if (object.find("vgpreload") != std::string::npos || object.find("libstdc++") != std::string::npos ||
                    object.find("libc.so") != std::string::npos) {
                    continue;
                }
                ours = object == VELMORA_BINARY;
                break;
            }
        }
        if (ours) {
            std::string what = field(error, "what");
            if (what.empty()) {
                what = field(field(error, "xwhat"), "text");
            }
            found.push_back(field(error, "kind") + ": " + what);
        }
    }
    return found;
}

}  // namespace

TEST_F(Desktop, MemcheckFindsNothingInTheProgramsOwnCode)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "memcheck cannot run a sanitizer build";
#endif
    useClock_ = false;
    char name[] = "/tmp/velmora-memcheck-XXXXXX";
    close(mkstemp(name));
    const std::string report = name;
    Velmora::Options options;
    options.prefix = {"valgrind",
                      "--tool=memcheck",
                      "--xml=yes",
                      "--xml-file=" + report,
                      "--leak-check=full",
                      "--show-leak-kinds=definite",
                      "--track-origins=yes",
                      "--num-callers=40"};
    app_ = std::make_unique<Velmora>(&server_, options);
    // Slow: every frame of the software renderer runs under memcheck.
    const Ms patience(120000);
    app_->window(patience);
    ASSERT_TRUE(keepsSpinning(patience));
    resize(700, 500);
    Geometry g{};
    ASSERT_TRUE(app().waitGeometry([](const Geometry& now) { return now.width == 700; }, patience, &g)) << str(g);
    ASSERT_TRUE(keepsSpinning(patience));
    app().key(XK_a);
    app().key(XK_Escape);
    const std::optional<int> status = app().process().waitFor(patience);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "velmora " << describeStatus(status);

    std::ifstream in(report);
    const std::string xml{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    unlink(report.c_str());
    ASSERT_NE(xml.find("</valgrindoutput>"), std::string::npos) << "memcheck left no complete report";
    const std::vector<std::string> errors = ownErrors(xml);
    std::string list;
    for (const std::string& e : errors) {
        list += "\n  " + e;
    }
    EXPECT_TRUE(errors.empty()) << "expected no memcheck errors in velmora's own code, found " << errors.size() << ":"
                                << list;
}

// ---- soak and storms ---------------------------------------------------------

namespace {

// Every key code of the server's keyboard map that produces neither Escape
// nor F11 at any level.
std::vector<KeyCode> harmlessKeys(Display* display)
{
    int low = 0;
    int high = 0;
    XDisplayKeycodes(display, &low, &high);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &perCode);
    std::vector<KeyCode> keys;
    for (int code = low; code <= high; ++code) {
        bool mapped = false;
        bool harmful = false;
        for (int level = 0; level < perCode; ++level) {
            const KeySym sym = map[(code - low) * perCode + level];
            mapped = mapped || sym != NoSymbol;
            harmful = harmful || sym == XK_Escape || sym == XK_F11;
        }
        if (mapped && !harmful) {
            keys.push_back(static_cast<KeyCode>(code));
        }
    }
    XFree(map);
    return keys;
}

}  // namespace

#ifdef HEAP_PROBE_LIBRARY

namespace {

// The record the heap probe writes inside the program after every frame.
class HeapRecord {
public:
    HeapRecord()
    {
        char name[] = "/tmp/velmora-heap-XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        if (fd < 0 || ftruncate(fd, sizeof(HeapProbe)) != 0) {
            throw std::runtime_error("cannot make the heap probe's record");
        }
        void* p = mmap(nullptr, sizeof(HeapProbe), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (p == MAP_FAILED) {
            throw std::runtime_error("cannot map the heap probe's record");
        }
        record_ = static_cast<HeapProbe*>(p);
    }
    ~HeapRecord()
    {
        munmap(record_, sizeof(HeapProbe));
        unlink(path_.c_str());
    }
    HeapRecord(const HeapRecord&) = delete;
    HeapRecord& operator=(const HeapRecord&) = delete;

    std::string env() const { return "HEAP_PROBE_FILE=" + path_; }
    std::uint64_t frames() const { return __atomic_load_n(&record_->frames, __ATOMIC_ACQUIRE); }
    long heapKiB() const { return static_cast<long>(__atomic_load_n(&record_->heapInUse, __ATOMIC_RELAXED) / 1024); }

private:
    std::string path_;
    HeapProbe* record_ = nullptr;
};

// Whether the heap rose across the readings as a leak makes it rise: by more
// than a little in most of the intervals. One interval's jump, or a fall
// after a rise, is the renderer's and the toolkit's own business.
bool risesSteadily(const std::vector<long>& kib)
{
    constexpr long kRiseKiB = 64;
    int rising = 0;
    for (std::size_t i = 1; i < kib.size(); ++i) {
        rising += kib[i] - kib[i - 1] > kRiseKiB ? 1 : 0;
    }
    const int intervals = static_cast<int>(kib.size()) - 1;
    return rising * 3 >= intervals * 2 && kib.back() - kib.front() > kRiseKiB * intervals;
}

}  // namespace

TEST(HeapVerdict, ASteadyRiseIsALeakAndNoiseIsNot)
{
    struct Case {
        std::vector<long> kib;
        bool leak;
    };
    const Case cases[] = {
        {{9000, 9000, 9000, 9000, 9000, 9000, 9000}, false},
        {{9000, 9600, 9010, 9005, 9020, 9000, 9030}, false},  // one jump, then back
        {{9000, 8000, 9500, 8800, 9700, 8600, 9400}, false},  // up and down
        {{9000, 9004, 9010, 9020, 9030, 9031, 9040}, false},  // a few KiB of bookkeeping
        {{9000, 10200, 11500, 12700, 13900, 15000, 16300}, true},
        {{9000, 9300, 9300, 9700, 10000, 10300, 10700}, true},  // one interval quiet
    };
    for (const Case& c : cases) {
        std::string readings;
        for (const long k : c.kib) {
            readings += " " + std::to_string(k);
        }
        EXPECT_EQ(risesSteadily(c.kib), c.leak) << "readings" << readings;
    }
}

#endif

TEST_F(Desktop, SurvivesAMinuteOfRandomInput)
{
    Velmora::Options options;
#ifdef HEAP_PROBE_LIBRARY
    // The heap is read only at checkpoints where the window is brought back
    // to one size and has drawn the same few frames there: in between, the
    // renderer's memory follows the window's size, and only what the
    // program keeps from one checkpoint to the next shows as a rise.
    HeapRecord heap;
    options.preload = {HEAP_PROBE_LIBRARY};
    options.env = {heap.env()};
#endif
    start(options);
    ASSERT_TRUE(showsCloudAt(0));
    Display* display = server_.display();
    const std::vector<KeyCode> keys = harmlessKeys(display);
    ASSERT_GT(keys.size(), 50U);

    const unsigned seed = testing::UnitTest::GetInstance()->random_seed() + 20261211U;
    std::mt19937 random(seed);
    SCOPED_TRACE("storm seed " + std::to_string(seed));
    const auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::int64_t now = 0;
    std::size_t nextKey = 0;
    const auto startedAt = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration_cast<Ms>(Clock::now() - startedAt); };

    std::vector<long> heapKiB;
    std::string counts;
    long resizes = 0;
    long presses = 0;
    const auto checkpoint = [&]() -> testing::AssertionResult {
        resize(640, 480);
        Geometry g{};
        if (!app().waitGeometry([](const Geometry& s) { return s.width == 640 && s.height == 480; }, Ms(20000), &g)) {
            return testing::AssertionFailure() << "the window did not take 640x480 for a checkpoint; it is " << str(g);
        }
        // The program may still be working through the storm's events; the
        // picture at a new time says it has caught up.
        now += 14400 + 40;
        clock_.set(now);
        if (testing::AssertionResult shown = showsCloudAt(static_cast<double>(now % 14400) * 0.025, Ms(120000));
            !shown) {
            return shown << " at a checkpoint";
        }
#ifdef HEAP_PROBE_LIBRARY
        // The same few frames at that size each time, each one seen drawn.
        for (int frame = 0; frame < 5; ++frame) {
            const std::uint64_t drawn = heap.frames();
            now += 14400;
            clock_.set(now);
            if (!pollUntil([&] { return heap.frames() > drawn; }, Ms(20000))) {
                return testing::AssertionFailure() << "no frame was drawn within 20 s of a clock step";
            }
        }
        heapKiB.push_back(heap.heapKiB());
        counts += " " + std::to_string(resizes) + "/" + std::to_string(presses);
#endif
        return testing::AssertionSuccess();
    };

    ASSERT_TRUE(checkpoint());
    auto nextCheckpoint = Ms(10000);
    for (long action = 0; elapsed() < Ms(60000); ++action) {
        if (elapsed() >= nextCheckpoint) {
            ASSERT_TRUE(checkpoint()) << "after " << action << " actions";
            nextCheckpoint += Ms(10000);
        }
        switch (pick(0, 9)) {
        case 0: {
            const int extremes[] = {1, 2000};
            resize(pick(0, 3) == 0 ? extremes[pick(0, 1)] : pick(1, 2000),
                   pick(0, 3) == 0 ? extremes[pick(0, 1)] : pick(1, 2000));
            ++resizes;
            break;
        }
        case 1:
        case 2:
            XTestFakeMotionEvent(display, DefaultScreen(display), pick(0, server_.width() - 1),
                                 pick(0, server_.height() - 1), CurrentTime);
            break;
        case 3: {
            const auto button = static_cast<unsigned>(pick(1, 5));
            XTestFakeButtonEvent(display, button, True, CurrentTime);
            XTestFakeButtonEvent(display, button, False, CurrentTime);
            break;
        }
        case 4:
        case 5:
        case 6: {
            // Every harmless key in turn, so a minute sweeps the whole map.
            app().pressKey(keys[nextKey++ % keys.size()]);
            ++presses;
            break;
        }
        default:
            now += pick(0, 3) == 0 ? pick(0, 10) * kDay / 10 : pick(1, 500);
            clock_.set(now);
        }
        app().sync();
        if (action % 8 == 0) {
            std::this_thread::sleep_for(Ms(10));  // a storm's pace, not a wait for anything
        }
        ASSERT_TRUE(app().process().running()) << "velmora " << describeStatus(app().process().waitFor(Ms(0)))
                                               << " after " << action << " actions; stderr: " << app().errors();
    }
    ASSERT_TRUE(checkpoint()) << "after the storm";
    EXPECT_GE(nextKey, keys.size()) << "the storm did not reach every key";
    now += 1000;
    clock_.set(now);
    EXPECT_TRUE(showsCloudAt(static_cast<double>(now % 14400) * 0.025)) << "after the storm, at " << now << " ms";
#ifdef HEAP_PROBE_LIBRARY
    std::string readings;
    for (const long k : heapKiB) {
        readings += " " + std::to_string(k);
    }
    RecordProperty("heapKiBAtCheckpoints", readings);
    EXPECT_FALSE(risesSteadily(heapKiB))
        << "expected the heap in use at 640x480 to hold steady from checkpoint to checkpoint; it read (KiB)" << readings
        << " after (resizes/key presses)" << counts;
#endif
    ASSERT_TRUE(app().process().running());
    app().key(XK_Escape);
    EXPECT_TRUE(exitedWith(app(), 0));
}
