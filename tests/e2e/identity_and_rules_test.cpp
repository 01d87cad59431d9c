// The real velmora's window as desktops know it: its class, process id and
// icons, its instance name, and a window manager's rule by class applied
// from the window's first map.
#include "desktop_fixture.h"
#include "icons.h"

using namespace e2e;
using trace_text::expectedTrace;
using trace_text::sameText;

// ---- the window's identity ------------------------------------------------------

TEST_P(UnderWindowManager, WindowCarriesItsClassProcessAndIcon)
{
    start();
    settledGeometry();
    // The toolkit maps the window before it returns it; the identity follows.
    ASSERT_TRUE(pollUntil([&] { return !app().cardinals("_NET_WM_ICON").empty(); }, Ms(30000)))
        << "the window has no _NET_WM_ICON";
    EXPECT_EQ(app().wmClass(), (std::vector<std::string>{"velmora", "Velmora"}));
    EXPECT_EQ(app().cardinals("_NET_WM_PID"),
              std::vector<unsigned long>{static_cast<unsigned long>(app().process().pid())});
    EXPECT_TRUE(carriesTheIcons(app().cardinals("_NET_WM_ICON"), {16, 24, 32, 48, 64}));
    EXPECT_TRUE(showsCloudAt(0)) << "with its identity given";
}

TEST_F(Desktop, InstanceNameComesFromResourceName)
{
    Velmora::Options options;
    options.env = {"RESOURCE_NAME=spinner"};
    start(options);
    std::vector<std::string> names;
    pollUntil(
        [&] {
            names = app().wmClass();
            return !names.empty();
        },
        Ms(30000));
    EXPECT_EQ(names, (std::vector<std::string>{"spinner", "Velmora"}));
}

// ---- desktops' rules ------------------------------------------------------------

namespace {

// Counts what happens to the windows made on the root from now on (the
// program's and the frames a window manager puts around it; not windows
// from before, such as the manager's own): a window mapped twice, or
// withdrawn and mapped again, shows as more than one map.
class RootWatch {
public:
    explicit RootWatch(const XServer& server) : display_(XOpenDisplay(server.name().c_str()))
    {
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~RootWatch() { XCloseDisplay(display_); }
    RootWatch(const RootWatch&) = delete;
    RootWatch& operator=(const RootWatch&) = delete;

    // "mapped 1, unmapped 0" since the watch began.
    std::string seen()
    {
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == CreateNotify) {
                made_.insert(event.xcreatewindow.window);
            } else if (event.type == MapNotify) {
                maps_ += made_.count(event.xmap.window) > 0 ? 1 : 0;
            } else if (event.type == UnmapNotify) {
                unmaps_ += made_.count(event.xunmap.window) > 0 ? 1 : 0;
            }
        }
        return "mapped " + std::to_string(maps_) + ", unmapped " + std::to_string(unmaps_);
    }

private:
    Display* display_;
    std::set<Window> made_;
    int maps_ = 0;
    int unmaps_ = 0;
};

}  // namespace

TEST_F(Desktop, OpenboxAppliesARuleByClassFromTheFirstMap)
{
    // A user's rule for velmora, as written in openbox's own file: its place,
    // and no decoration (nor the border openbox keeps by default).
    const std::string rule = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme><keepBorder>no</keepBorder></theme>
  <applications>
    <application class="Velmora" name="velmora" type="normal">
      <decor>no</decor>
      <position force="yes"><x>123</x><y>77</y></position>
    </application>
  </applications>
</openbox_config>
)";
    WindowManager wm(server_, "openbox", {{"openbox/rc.xml", rule}});
    RootWatch root(server_);
    start();
    EXPECT_EQ(settledGeometry(), (Geometry{123, 77, 600, 600})) << "the rule's place, undecorated";
    const std::optional<Extents> frame = app().frameExtents();
    ASSERT_TRUE(frame.has_value()) << "openbox announced no frame";
    EXPECT_EQ(frame->left + frame->right + frame->top + frame->bottom, 0)
        << "decoration: " << frame->left << ", " << frame->right << ", " << frame->top << ", " << frame->bottom;
    EXPECT_EQ(root.seen(), "mapped 1, unmapped 0") << "the window shown once, with its class already there";
    EXPECT_TRUE(showsCloudAt(0));
}
