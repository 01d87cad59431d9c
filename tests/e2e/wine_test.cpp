// The Windows build, velmora.exe, under Wine on a private Xvfb: its window,
// its picture, its trace, its keys and Ctrl+C; and its installer, installing,
// starting it from the Start menu's shortcut and removing it again. Wine does
// not start on a frozen clock, so these run on the real one: the seed is the
// second of the launch, and the angle is searched for.
#include <gtest/gtest.h>

#include "icons.h"
#include "model.h"
#include "program.h"
#include "trace_text.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

using namespace e2e;
using trace_text::expectedTrace;
using trace_text::sameText;

namespace {

bool exists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether a packed file is the repository's, or where it first differs.
testing::AssertionResult sameFile(const std::string& packed, const std::string& original)
{
    const std::string seen = readFile(packed);
    const std::string expected = readFile(original);
    if (seen == expected) {
        return testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < seen.size() && at < expected.size() && seen[at] == expected[at]) {
        ++at;
    }
    return testing::AssertionFailure() << "expected " << packed << " to be " << original << " (" << expected.size()
                                       << " bytes); it has " << seen.size() << " bytes and differs from byte " << at;
}

// Escape, once the window is open, ends the program with status 0 and the
// whole trace written.
testing::AssertionResult escapeEndsItWithTheWholeTrace(Velmora& app)
{
    if (!pollUntil([&] { return app.trace().size() >= 10752; }, Ms(30000))) {
        return testing::AssertionFailure()
               << "expected the first 10752 characters of the trace, " << app.trace().size() << " arrived";
    }
    app.key(XK_Escape);
    const std::optional<int> status = app.process().waitFor(Ms(30000));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        return testing::AssertionFailure()
               << "expected exit status 0 after Escape, velmora.exe " << describeStatus(status);
    }
    return sameText(app.trace(), expectedTrace());
}

class UnderWine : public testing::Test {
protected:
    // Each test has an X server of its own, but the prefix's Wine server and
    // desktop process outlive the last test's program for a while, bound to
    // its X server: a program started while they were still up was once
    // given a 1024x768 screen on this test's 1280x1024 one. So each test
    // starts a Wine of its own.
    void SetUp() override
    {
        restartWine();
        launch();
    }

    // Ends the program and the prefix's server, which may still keep the
    // locked-up process's state.
    void restartWine()
    {
        app_.reset();
        Child::Options options;
        options.unset = {"DISPLAY"};
        Child server({"wineserver", "-k"}, options);
        server.waitFor(Ms(30000));
    }

    void launch()
    {
        app_.reset();
        launchedAt_ = std::time(nullptr);
        Velmora::Options options;
        options.prefix = {"wine"};
        options.binary = VELMORA_WINDOWS_EXE;
        options.env = {"WINEDEBUG=-all"};
        app_ = std::make_unique<Velmora>(&server_, options);
        // Wine's first start in a prefix takes a while.
        app_->window(Ms(60000));
    }

    Velmora& app() { return *app_; }

    // Whether the picture is the cloud of a seed from around the launch, at
    // an angle the program can have reached since: the search the frozen
    // clock spares the Linux tests.
    // Read from the window itself: Wine's windows on a server without a
    // window manager are not always current in the screen's image.
    Image windowPicture()
    {
        Display* display = server_.display();
        const Geometry g = app().geometry();
        Image image;
        image.width = g.width;
        image.height = g.height;
        XImage* shot = XGetImage(display, app().window(), 0, 0, static_cast<unsigned>(g.width),
                                 static_cast<unsigned>(g.height), AllPlanes, ZPixmap);
        if (shot == nullptr) {
            return image;
        }
        for (int y = 0; y < g.height; ++y) {
            for (int x = 0; x < g.width; ++x) {
                const unsigned long p = XGetPixel(shot, x, y);
                image.pixels.push_back(Rgb{static_cast<std::uint8_t>((p >> 16U) & 0xFFU),
                                           static_cast<std::uint8_t>((p >> 8U) & 0xFFU),
                                           static_cast<std::uint8_t>(p & 0xFFU)});
            }
        }
        XDestroyImage(shot);
        return image;
    }

    // Polls until a picture is the cloud, or says how near the last came.
    testing::AssertionResult showsTheCloud()
    {
        testing::AssertionResult last = testing::AssertionFailure();
        pollUntil(
            [&] {
                last = isTheCloud(windowPicture());
                return static_cast<bool>(last);
            },
            Ms(30000));
        return last;
    }

    testing::AssertionResult isTheCloud(const Image& seen)
    {
        double bestShare = -1;
        double bestAngle = 0;
        std::int64_t bestSeed = 0;
        for (std::int64_t seed = launchedAt_ - 1; seed <= std::time(nullptr); ++seed) {
            const std::vector<Point> cloud = referenceCloud(static_cast<std::uint32_t>(seed));
            for (int step = 0; step < 7200; ++step) {
                const double share = vertexShare(seen, cloud, step * 0.05);
                if (share > bestShare) {
                    bestShare = share;
                    bestAngle = step * 0.05;
                    bestSeed = seed;
                }
            }
        }
        // The whole picture, near the angle the vertices point to.
        const std::vector<Point> cloud = referenceCloud(static_cast<std::uint32_t>(bestSeed));
        Match best;
        for (double d = -0.1; d <= 0.1001; d += 0.025) {
            const Match m = compare(seen, renderModel(cloud, bestAngle + d, seen.width, seen.height));
            if (m.good()) {
                return testing::AssertionSuccess();
            }
            if (m.found + m.explained > best.found + best.explained) {
                best = m;
            }
        }
        seen.savePpm("wine-observed.ppm");
        return testing::AssertionFailure()
               << "expected the cloud of a seed near " << launchedAt_ << " at some angle; the nearest was seed "
               << bestSeed << " at " << bestAngle << " degrees (" << bestShare * 100
               << " % of its vertices seen): " << best.str() << " (picture saved as wine-observed.ppm)";
    }

    XServer server_;
    std::time_t launchedAt_ = 0;
    std::unique_ptr<Velmora> app_;
};

}  // namespace

TEST_F(UnderWine, TitledSquareWindowShowsTheSpinningCloud)
{
    EXPECT_EQ(app().title(), "Velmora for Oruna (pelkadi 2001)");
    const Geometry g = app().geometry();
    EXPECT_EQ(g.width, 600) << str(g);
    EXPECT_EQ(g.height, 600) << str(g);
    EXPECT_TRUE(showsTheCloud());
}

TEST_F(UnderWine, TraceHoldsBackItsLastPartUntilEscape)
{
    ASSERT_TRUE(pollUntil([&] { return app().trace().size() >= 10752; }, Ms(20000)));
    // Frames go by: nothing more may arrive while the window is open.
    const Image before = app().capture();
    ASSERT_TRUE(pollUntil([&] { return app().capture().pixels != before.pixels; }, Ms(10000)));
    EXPECT_TRUE(sameText(app().trace(), expectedTrace().substr(0, 10752)))
        << "while the window is open the reader must have exactly the first 10752 characters, LF line ends";
    app().key(XK_Escape);
    const std::optional<int> status = app().process().waitFor(Ms(20000));
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "expected exit status 0 after Escape, velmora.exe " << describeStatus(status);
    EXPECT_TRUE(sameText(app().trace(), expectedTrace()));
}

TEST_F(UnderWine, F11CoversTheScreenAndComesBackExactly)
{
    Geometry g{};
    const Geometry screen{0, 0, server_.width(), server_.height()};
    Geometry place = app().geometry();
    for (int round = 0; round < 3; ++round) {
        app().key(XK_F11);
        ASSERT_TRUE(app().waitGeometry([&](const Geometry& now) { return now == screen; }, Ms(15000), &g))
            << "round " << round << ": expected full screen " << str(screen) << ", window is " << str(g);
        app().key(XK_F11);
        ASSERT_TRUE(app().waitGeometry([&](const Geometry& now) { return now == place; }, Ms(15000), &g))
            << "round " << round << ": expected the window back at " << str(place) << ", it is at " << str(g);
    }
    EXPECT_TRUE(showsTheCloud()) << "back in the window";
}

namespace {

// Wine 8 turns the SIGINT into Ctrl+C by starting a thread from the signal
// handler, and starting a thread allocates: where the signal lands while the
// program's main thread is inside malloc, that thread waits for the heap
// lock it holds itself, for ever (seen with gdb, about one run in ten here).
// Windows has no such race. Such a process's main thread sleeps on a lock
// and stays there; a program that merely ignored Ctrl+C would go on drawing.
std::string mainThreadWaitChannel(pid_t pid)
{
    return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/wchan";
}

// Waits, a second at most, until the main thread sits in a read of Wine's
// server pipe or a poll: between frames, waiting for its next message.
void mainThreadWaitsForAMessage(pid_t pid)
{
    pollUntil(
        [&] {
            const std::string wchan = readFile(mainThreadWaitChannel(pid));
            return wchan.find("pipe_read") != std::string::npos || wchan.find("poll") != std::string::npos;
        },
        Ms(1000));
}

bool mainThreadStuckOnALock(pid_t pid)
{
    const std::string wchan = mainThreadWaitChannel(pid);
    for (int read = 0; read < 10; ++read) {
        if (readFile(wchan).find("futex") == std::string::npos) {
            return false;
        }
        std::this_thread::sleep_for(Ms(100));
    }
    return true;
}

}  // namespace

TEST_F(UnderWine, CtrlCWritesTheTraceOut)
{
    // Wine hands a SIGINT to a console program as Ctrl+C. Where Wine locks
    // itself up taking it, the program is started again, twice at most.
    std::optional<int> status;
    int lockedUp = 0;
    for (;;) {
        ASSERT_TRUE(pollUntil([&] { return app().trace().size() >= 10752; }, Ms(20000)));
        // Sent while the main thread waits for a message (Wine holds signals
        // back during its server calls), which makes a lock-up rarer.
        mainThreadWaitsForAMessage(app().process().pid());
        app().process().signal(SIGINT);
        status = app().process().waitFor(Ms(20000));
        if (status || !mainThreadStuckOnALock(app().process().pid()) || ++lockedUp == 3) {
            break;
        }
        std::printf("Wine locked itself up taking the SIGINT; starting again\n");
        restartWine();
        launch();
    }
    ASSERT_TRUE(status) << "velmora.exe was still running 20 s after Ctrl+C"
                        << (lockedUp == 3 ? ", its main thread asleep on a lock, three times in a row" : "");
    // 0xC000013A, what Windows reports for Ctrl+C, arrives as its low byte.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0x3A)
        << "expected the Ctrl+C status 0xC000013A (58 here), velmora.exe " << describeStatus(status);
    EXPECT_TRUE(sameText(app().trace(), expectedTrace()));
}

// ---- the installer ----------------------------------------------------------

namespace {

struct Finished {
    std::optional<int> status;
    std::string output;  // standard output and errors together

    bool succeeded() const { return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0; }
};

// Runs a command in the test's Wine prefix, with no display, to its end.
Finished runInPrefix(const std::string& prefix, std::vector<std::string> argv, Ms timeout)
{
    char path[] = "/tmp/velmora-wine-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        throw std::runtime_error("cannot make a temporary file");
    }
    unlink(path);
    Child::Options options;
    options.env = {"WINEPREFIX=" + prefix, "WINEDEBUG=-all",
                   // The installer's shortcuts would otherwise turn into menu entries in our home.
                   "WINEDLLOVERRIDES=winemenubuilder.exe=d"};
    options.unset = {"DISPLAY"};
    options.stdoutFd = fd;
    options.stderrFd = fd;
    Finished done;
    {
        Child child(argv, options);
        done.status = child.waitFor(timeout);
    }
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n = 0; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        done.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return done;
}

std::string describe(const Finished& done)
{
    return describeStatus(done.status) + (done.output.empty() ? "" : ", saying:\n" + done.output);
}

std::uint32_t le32(const std::string& bytes, std::size_t at)
{
    if (at + 4 > bytes.size()) {
        throw std::runtime_error("the shortcut ends early");
    }
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return v;
}

// What a Windows shortcut (.lnk) starts and the icon it names: the target's
// local path from its link information, and its icon location if it has one.
struct Shortcut {
    std::string target;
    bool hasIconLocation = false;
};

Shortcut readShortcut(const std::string& bytes)
{
    const std::uint32_t flags = le32(bytes, 0x14);
    constexpr std::uint32_t kHasIdList = 0x1;
    constexpr std::uint32_t kHasLinkInfo = 0x2;
    constexpr std::uint32_t kHasIconLocation = 0x40;
    if (le32(bytes, 0) != 0x4C || (flags & kHasLinkInfo) == 0) {
        throw std::runtime_error("not a shortcut with link information");
    }
    std::size_t at = 0x4C;
    if ((flags & kHasIdList) != 0) {
        at += 2 + (le32(bytes, at) & 0xFFFFU);
    }
    const std::size_t localBasePath = at + le32(bytes, at + 16);
    const std::size_t end = bytes.find('\0', localBasePath);
    if (end == std::string::npos) {
        throw std::runtime_error("the shortcut's path has no end");
    }
    return Shortcut{bytes.substr(localBasePath, end - localBasePath), (flags & kHasIconLocation) != 0};
}

// The values of a registry key as `reg query` lists them: name, type, data.
std::map<std::string, std::string> registryValues(const std::string& listing)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t type = line.find("    REG_");
        if (line.rfind("    ", 0) != 0 || type == std::string::npos) {
            continue;
        }
        const std::size_t data = line.find("    ", type + 4);
        values[line.substr(4, type - 4)] = data == std::string::npos ? "" : line.substr(data + 4);
    }
    return values;
}

// A fresh Wine prefix of its own, the installer run in it as a user runs a
// download, and the prefix's server stopped at the end.
class InstalledUnderWine : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::remove_all(prefix_);
        const Finished boot = runInPrefix(prefix_, {"wineboot", "-i"}, Ms(180000));
        ASSERT_TRUE(boot.succeeded()) << "a fresh Wine prefix could not be made: wineboot " << describe(boot);
        settle();
    }

    void TearDown() override
    {
        runInPrefix(prefix_, {"wineserver", "-k"}, Ms(30000));
        if (!HasFailure()) {
            std::filesystem::remove_all(prefix_);  // kept to look into otherwise
        }
    }

    // Waits for every program in the prefix, and for its registry on disk.
    void settle() { runInPrefix(prefix_, {"wineserver", "-w"}, Ms(120000)); }

    std::string unix(const std::string& windowsPath) const
    {
        std::string path = prefix_ + "/drive_c" + windowsPath.substr(2);
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    }

    const std::string prefix_ = VELMORA_INSTALL_PREFIX;
    const std::string installDir_ = "C:\\Program Files\\Velmora";
    const std::string menuDir_ = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Velmora";
    const std::string uninstallKey_ = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora";
};

}  // namespace

TEST_F(InstalledUnderWine, InstallsRunsFromItsShortcutAndUninstallsWithoutATrace)
{
    // Installed silently, as /S asks.
    const Finished install = runInPrefix(prefix_, {"wine", VELMORA_INSTALLER, "/S"}, Ms(120000));
    ASSERT_TRUE(install.succeeded()) << "expected the silent installer to return 0, it " << describe(install);
    settle();
    for (const char* file : {"velmora.exe", "Uninstall.exe", "README.txt", "LICENSE.txt"}) {
        EXPECT_TRUE(exists(unix(installDir_ + "\\" + file))) << "expected " << installDir_ << "\\" << file;
    }
    EXPECT_TRUE(sameFile(unix(installDir_ + "\\LICENSE.txt"), std::string(VELMORA_SOURCE) + "/LICENSE"));

    // The Start menu's entry starts the installed program, with its icon.
    const std::string link = unix(menuDir_ + "\\Velmora.lnk");
    ASSERT_TRUE(exists(link)) << "expected the shortcut " << menuDir_ << "\\Velmora.lnk";
    const Shortcut shortcut = readShortcut(readFile(link));
    EXPECT_EQ(shortcut.target, installDir_ + "\\velmora.exe");
    EXPECT_FALSE(shortcut.hasIconLocation) << "the shortcut should show the program's own icon";
    EXPECT_TRUE(exists(unix(menuDir_ + "\\Uninstall.lnk")));

    // "Installed apps" lists it, and knows how to remove it.
    const Finished query = runInPrefix(prefix_, {"wine", "reg", "query", uninstallKey_}, Ms(60000));
    const std::map<std::string, std::string> entry = registryValues(query.output);
    const std::map<std::string, std::string> expected = {
        {"DisplayName", "Velmora"},
        {"DisplayVersion", VELMORA_VERSION},
        {"Publisher", "Velmora developers"},
        {"DisplayIcon", installDir_ + "\\velmora.exe"},
        {"UninstallString", "\"" + installDir_ + "\\Uninstall.exe\""},
    };
    for (const auto& [name, value] : expected) {
        const auto found = entry.find(name);
        EXPECT_TRUE(found != entry.end() && found->second == value)
            << "expected " << name << " = " << value << " in " << uninstallKey_ << "; reg query " << describe(query);
    }

    {
        XServer server;
        Velmora::Options options;
        options.prefix = {"wine"};
        options.binary = shortcut.target;
        options.env = {"WINEPREFIX=" + prefix_, "WINEDEBUG=-all", "WINEDLLOVERRIDES=winemenubuilder.exe=d"};
        Velmora app(&server, options);
        app.window(Ms(60000));
        EXPECT_EQ(app.title(), "Velmora for Oruna (pelkadi 2001)");
        // Wine hands X the window class's icons, the toolkit's GLUT_ICON,
        // at the two sizes Windows asks for: 32 and 16 pixels.
        ASSERT_TRUE(pollUntil([&] { return !app.cardinals("_NET_WM_ICON").empty(); }, Ms(30000)))
            << "the installed program's window has no _NET_WM_ICON";
        EXPECT_TRUE(carriesTheIcons(app.cardinals("_NET_WM_ICON"), {32, 16}));
        EXPECT_TRUE(escapeEndsItWithTheWholeTrace(app));
    }
    settle();

    // The uninstaller copies itself away and returns at once; the copy
    // finishes before the prefix's programs are all gone.
    const Finished uninstall = runInPrefix(prefix_, {"wine", installDir_ + "\\Uninstall.exe", "/S"}, Ms(120000));
    ASSERT_TRUE(uninstall.succeeded()) << "expected the silent uninstaller to return 0, it " << describe(uninstall);
    settle();
    EXPECT_FALSE(exists(unix(installDir_))) << "expected " << installDir_ << " gone";
    EXPECT_FALSE(exists(unix(menuDir_))) << "expected " << menuDir_ << " gone";
    const Finished after = runInPrefix(prefix_, {"wine", "reg", "query", uninstallKey_}, Ms(60000));
    EXPECT_FALSE(after.succeeded()) << "expected " << uninstallKey_ << " gone, reg query " << describe(after);
    const Finished settings =
        runInPrefix(prefix_, {"wine", "reg", "query", "HKLM\\Software\\Velmora developers"}, Ms(60000));
    EXPECT_FALSE(settings.succeeded()) << "expected HKLM\\Software\\Velmora developers gone, reg query "
                                       << describe(settings);
}

TEST(UnpackedUnderWine, ZipHoldsTheProgramItsReadmeAndLicenceAndTheProgramRuns)
{
    char folder[] = "/tmp/velmora-zip-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string zip = std::string(VELMORA_ZIP);
    ASSERT_EQ(std::system(("unzip -q '" + zip + "' -d '" + dir + "'").c_str()), 0) << "cannot unpack " << zip;
    std::string top = zip.substr(zip.rfind('/') + 1);
    top = dir + "/" + top.substr(0, top.size() - 4);
    for (const char* file : {"velmora.exe", "README.txt", "LICENSE.txt"}) {
        EXPECT_TRUE(exists(top + "/" + file)) << "expected " << file << " in " << zip;
    }
    EXPECT_TRUE(sameFile(top + "/LICENSE.txt", std::string(VELMORA_SOURCE) + "/LICENSE"));
    EXPECT_TRUE(sameFile(top + "/README.txt", std::string(VELMORA_SOURCE) + "/README.md"));
    {
        XServer server;
        Velmora::Options options;
        options.prefix = {"wine"};
        options.binary = top + "/velmora.exe";
        options.env = {"WINEDEBUG=-all"};
        Velmora app(&server, options);
        app.window(Ms(60000));
        EXPECT_EQ(app.title(), "Velmora for Oruna (pelkadi 2001)");
        EXPECT_TRUE(escapeEndsItWithTheWholeTrace(app));
    }
    std::filesystem::remove_all(dir);
}
