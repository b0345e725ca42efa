// The real program under a real window manager (openbox on an Xvfb of the
// test's own, its size from VELK_TEST_SCREEN, with a 32-px panel when
// VELK_TEST_PANEL is set): started three times in a row, each ended by
// SIGTERM as at logout, its whole frame (title bar and borders as the window
// manager reports them) lies inside the screen's available area, at the same
// place each time, and the place it stores is the frame's.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "own_x_server.h"
#include "private_ports.h"

extern char** environ;

namespace {

constexpr int kWaitMs = 30000;
constexpr long kPanelHeight = 32;

struct Rect {
    long x = 0, y = 0, w = 0, h = 0;
    bool inside(const Rect& area) const {
        return x >= area.x && y >= area.y && x + w <= area.x + area.w && y + h <= area.y + area.h;
    }
    std::string text() const {
        return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h);
    }
};

// A child process that ends with the test program.
pid_t Spawn(const std::vector<std::string>& args) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

class XSession {
public:
    XSession() : d_(XOpenDisplay(nullptr)) {
        if (!d_) return;
        root_ = DefaultRootWindow(d_);
        XSelectInput(d_, root_, PropertyChangeMask | SubstructureNotifyMask);
        XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });  // windows that went meanwhile
    }
    ~XSession() {
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }
    ::Display* get() const { return d_; }
    Window root() const { return root_; }
    Atom atom(const char* name) const { return XInternAtom(d_, name, False); }

    std::vector<long> cardinals(Window w, const char* property) const {
        std::vector<long> out;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d_, w, atom(property), 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 32) {
            const long* values = reinterpret_cast<const long*>(data);
            out.assign(values, values + count);
        }
        if (data) XFree(data);
        return out;
    }

    // Handles X events until `done` holds (checked after each batch of events
    // and whenever the connection stays quiet for a moment), or the time is up.
    bool wait_until(const std::function<bool()>& done, int limit_ms = kWaitMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        for (;;) {
            while (XPending(d_) > 0) {
                XEvent e;
                XNextEvent(d_, &e);
            }
            if (done()) return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            // A bounded wait for the next event: another program's window
            // changes without an event of ours when it is not yet watched.
            poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
        }
    }

    // The screen less its panels, as the window manager reports it.
    std::optional<Rect> work_area() const {
        const std::vector<long> a = cardinals(root_, "_NET_WORKAREA");
        if (a.size() < 4) return std::nullopt;
        return Rect{a[0], a[1], a[2], a[3]};
    }

    // The client window of process `pid` named `title`, once the window
    // manager lists it.
    std::optional<Window> client_of(pid_t pid, const std::string& title) const {
        for (long w : cardinals(root_, "_NET_CLIENT_LIST")) {
            const std::vector<long> owner = cardinals(static_cast<Window>(w), "_NET_WM_PID");
            if (owner.empty() || owner[0] != pid) continue;
            char* name = nullptr;
            const bool named = XFetchName(d_, static_cast<Window>(w), &name) && name && title == name;
            if (name) XFree(name);
            if (named) return static_cast<Window>(w);
        }
        return std::nullopt;
    }

    // The whole frame of a shown client: its place on the root window grown
    // by the frame the window manager draws around it.
    std::optional<Rect> frame_of(Window client) const {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d_, client, &a) || a.map_state != IsViewable) return std::nullopt;
        const std::vector<long> ext = cardinals(client, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
        if (ext.size() < 4) return std::nullopt;
        int x = 0, y = 0;
        Window child = None;
        if (!XTranslateCoordinates(d_, client, root_, 0, 0, &x, &y, &child)) return std::nullopt;
        return Rect{x - ext[0], y - ext[2], a.width + ext[0] + ext[1], a.height + ext[2] + ext[3]};
    }

private:
    ::Display* d_;
    Window root_ = None;
};

std::string ScreenSize() {
    const char* size = std::getenv("VELK_TEST_SCREEN");
    return size && *size ? size : "1366x768";
}

std::string SettingsPath() { return std::string(std::getenv("XDG_DATA_HOME")) + "/Tarvex5/VELK.inf"; }

// "[Windows]" values of the settings file (keys as written, values trimmed).
std::map<std::string, long> WindowSettings() {
    std::ifstream in(SettingsPath());
    std::map<std::string, long> out;
    std::string line;
    bool windows = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            windows = line == "[Windows]";
            continue;
        }
        const size_t eq = line.find('=');
        if (!windows || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        out[key] = std::strtol(line.c_str() + eq + 1, nullptr, 10);
    }
    return out;
}

// This program's environment with VELK's platform set to X: a platform the
// caller left (offscreen, as headless runs often set) is replaced, since the
// first of two entries is the one a program reads.
std::vector<std::string> EnvironmentOnXcb() {
    static const std::string kName = "QT_QPA_PLATFORM=";
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind(kName, 0) != 0) out.emplace_back(*e);
    out.push_back(kName + "xcb");
    return out;
}

bool Exited(pid_t pid, int* status) { return waitpid(pid, status, WNOHANG) == pid; }

}  // namespace

TEST(WindowManager, TheFrameStaysInsideTheScreenAndInPlaceOverThreeStarts) {
    OwnXServer x(ScreenSize() + "x24");
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    XSession d;
    ASSERT_TRUE(d.ok());
    const long screen_w = DisplayWidth(d.get(), DefaultScreen(d.get()));
    const long screen_h = DisplayHeight(d.get(), DefaultScreen(d.get()));

    // The panel is the window manager's own margin along the top edge: the
    // available area it reports is what a desktop's panel leaves.
    const bool panel = std::getenv("VELK_TEST_PANEL") != nullptr;
    const std::string rc = std::string(std::getenv("HOME")) + "/openbox-rc.xml";
    {
        std::ofstream out(rc);
        out << "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
            << "<margins><top>" << (panel ? kPanelHeight : 0) << "</top><bottom>0</bottom><left>0</left>"
            << "<right>0</right></margins>\n</openbox_config>\n";
    }
    const pid_t wm = Spawn({"openbox", "--sm-disable", "--config-file", rc});
    ASSERT_GT(wm, 0);
    ASSERT_TRUE(d.wait_until([&] { return !d.cardinals(d.root(), "_NET_SUPPORTING_WM_CHECK").empty(); }))
        << "openbox did not start";
    Rect area{0, 0, screen_w, screen_h};
    ASSERT_TRUE(d.wait_until([&] {
        const auto a = d.work_area();
        if (!a) return false;
        area = *a;
        return !panel || area.y == kPanelHeight;
    })) << "the window manager did not take the panel in: " << area.text();

    ASSERT_TRUE(velk_test::EnsurePrivatePortsInf(SettingsPath()));
    std::optional<Rect> first;
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        std::vector<std::string> env_text = EnvironmentOnXcb();
        std::vector<char*> env;
        for (std::string& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        char* argv[] = {const_cast<char*>(VELK_PROGRAM), nullptr};
        pid_t velk = -1;
        ASSERT_EQ(posix_spawn(&velk, VELK_PROGRAM, nullptr, nullptr, argv, env.data()), 0);

        std::optional<Window> client;
        Rect frame;
        // Shown with its frame inside the area (and, after the first start,
        // where the first one was).
        const bool placed = d.wait_until([&] {
            if (!client) client = d.client_of(velk, "Velk Control Centre");
            if (!client) return false;
            XSelectInput(d.get(), *client, StructureNotifyMask | PropertyChangeMask);
            const auto f = d.frame_of(*client);
            if (!f) return false;
            frame = *f;
            return frame.inside(area) && (!first || (frame.x == first->x && frame.y == first->y));
        });
        EXPECT_TRUE(placed) << "frame " << frame.text() << ", available area " << area.text()
                            << (first ? ", first start's frame " + first->text() : std::string());
        if (!first) first = frame;

        kill(velk, SIGTERM);
        int status = 0;
        ASSERT_TRUE(d.wait_until([&] { return Exited(velk, &status); })) << "VELK did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (!placed) break;
        // The settings file was written at the end: it keeps the frame's corner.
        const std::map<std::string, long> w = WindowSettings();
        EXPECT_EQ(w.count("MainX") ? w.at("MainX") : -1, frame.x);
        EXPECT_EQ(w.count("MainY") ? w.at("MainY") : -1, frame.y);
    }
    kill(wm, SIGTERM);
    waitpid(wm, nullptr, 0);
}
