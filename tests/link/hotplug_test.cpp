// Hot-plug on fake roots: the port list, the watcher's reports, the link's
// reconnect after an unplug, and the firmware update through the 1200-baud
// touch and the bootloader volume.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "link/connect.h"
#include "link_test_util.h"
#include "platform/device_watch.h"
#include "platform/serial_port.h"

namespace {

void write_file(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// A tty class folder and a mount table of our own.
struct FakeSystem {
    QTemporaryDir dir;
    QString tty_root() const { return dir.filePath("tty"); }
    QString mountinfo() const { return dir.filePath("mountinfo"); }
    QString media() const { return dir.filePath("media"); }
    QStringList mounts;

    FakeSystem() {
        QDir(dir.path()).mkpath("tty");
        QDir(dir.path()).mkpath("media");
        mount("/", "ext4", 22);
    }
    void add_tty(const QString& name, const QByteArray& type = {}) {
        QDir(tty_root()).mkpath(name + "/device");
        if (!type.isEmpty()) write_file(tty_root() + "/" + name + "/type", type);
    }
    void remove_tty(const QString& name) { QDir(tty_root() + "/" + name).removeRecursively(); }
    // Mounts a folder of the test (made here, optionally a bootloader volume).
    QString mount(const QString& point, const QString& type, int id, bool uf2 = false) {
        QString path = point;
        if (point != "/") {
            path = dir.filePath(point);
            QDir().mkpath(path);
            if (uf2) write_file(path + "/INFO_UF2.TXT", "UF2 Bootloader v3.0\n");
        }
        QString escaped = path;
        escaped.replace(" ", "\\040");
        mounts << QString("%1 1 8:1 / %2 rw,relatime shared:1 - %3 /dev/sdx1 rw").arg(id).arg(escaped, type);
        write_file(mountinfo(), mounts.join("\n").toUtf8() + "\n");
        return path;
    }
    void unmount_all_but_root() {
        mounts = mounts.mid(0, 1);
        write_file(mountinfo(), mounts.join("\n").toUtf8() + "\n");
    }
    DeviceWatchRoots roots() const { return {tty_root(), mountinfo(), {media()}}; }
};

// Volumes come back from their checking threads; the test takes them here.
struct VolumeAnswers {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<DeviceChange> got;
    void put(const DeviceChange& c) {
        std::lock_guard lock(mutex);
        got.push_back(c);
        cv.notify_all();
    }
    // Waits for n answers (generous bound) and takes them, sorted by name.
    std::vector<DeviceChange> take(size_t n) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= n; });
        std::vector<DeviceChange> out;
        out.swap(got);
        std::sort(out.begin(), out.end(), [](const DeviceChange& a, const DeviceChange& b) { return a.name < b.name; });
        return out;
    }
};

struct Reports {
    std::vector<DeviceChange> got;
    void clear() { got.clear(); }
    QStringList names(int kind) const {
        QStringList out;
        for (const DeviceChange& c : got)
            if (c.kind == kind) out << c.name;
        return out;
    }
};

}  // namespace

TEST(PortList, TtyEntriesWithADevice) {
    FakeSystem sys;
    sys.add_tty("ttyUSB10");
    sys.add_tty("ttyACM0");
    sys.add_tty("ttyS0", "0\n");  // a legacy UART slot without a chip
    sys.add_tty("ttyS1", "4\n");
    sys.add_tty("ttyUSB2");
    QDir(sys.tty_root()).mkpath("tty0");  // virtual console: no device
    EXPECT_EQ(serial_list_ports(sys.tty_root()), (QStringList{"ttyACM0", "ttyS1", "ttyUSB2", "ttyUSB10"}));
    EXPECT_TRUE(serial_list_ports(sys.dir.filePath("missing")).isEmpty());
}

TEST(DeviceWatcherTest, EachChangeIsReportedOnce) {
    FakeSystem sys;
    sys.add_tty("ttyACM0");
    sys.mount("existing", "vfat", 30, true);
    PtyPair pty;
    const QString link_path = sys.dir.filePath("board");
    QStringList watched = {link_path};

    Reports r;
    auto volumes = std::make_shared<VolumeAnswers>();
    DeviceWatcher w;
    w.roots = sys.roots();
    w.watched_paths = [&] { return watched; };
    w.report = [&](const DeviceChange& c) { r.got.push_back(c); };
    w.volume_checked = [volumes](const DeviceChange& c) { volumes->put(c); };
    device_watch_poll(w);  // baseline: what is there at start is not news
    EXPECT_TRUE(r.got.empty());

    sys.add_tty("ttyACM1");
    device_watch_poll(w);
    device_watch_poll(w);
    EXPECT_EQ(r.names(DevicePortArrived), QStringList{"ttyACM1"});
    EXPECT_EQ(r.got.size(), 1u);

    r.clear();
    sys.remove_tty("ttyACM0");
    device_watch_poll(w);
    device_watch_poll(w);
    EXPECT_EQ(r.names(DevicePortRemoved), QStringList{"ttyACM0"});
    EXPECT_EQ(r.got.size(), 1u);

    // Volumes: reported once on mount, with or without the bootloader file;
    // kernel pseudo file systems and unmounts are not reported.
    r.clear();
    const QString plain = sys.mount("plain stick", "vfat", 41);
    const QString boot = sys.mount("RPI-RP2", "vfat", 42, true);
    sys.mount("proc2", "proc", 43);
    device_watch_poll(w);
    device_watch_poll(w);
    EXPECT_TRUE(r.got.empty());  // volumes come back from their checks
    std::vector<DeviceChange> v = volumes->take(2);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].name, boot);
    EXPECT_TRUE(v[0].holds_uf2);
    EXPECT_EQ(v[1].name, plain);
    EXPECT_FALSE(v[1].holds_uf2);
    sys.unmount_all_but_root();
    device_watch_poll(w);
    sys.mount("late", "vfat", 44);  // a marker: the answer after the unmount is this one
    device_watch_poll(w);
    v = volumes->take(1);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].name, sys.dir.filePath("late"));
    sys.unmount_all_but_root();
    device_watch_poll(w);
    EXPECT_TRUE(r.got.empty());

    // A port named by a path: a symlink to a pseudo terminal comes and goes.
    ASSERT_TRUE(QFile::link(pty.slave, link_path));
    device_watch_poll(w);
    EXPECT_EQ(r.names(DevicePortArrived), QStringList{link_path});
    QFile::remove(link_path);
    device_watch_poll(w);
    EXPECT_EQ(r.names(DevicePortRemoved), QStringList{link_path});

    // Typing another existing path as the port is no plug-in, and the path
    // no longer watched is no removal.
    r.clear();
    watched = {pty.slave};
    device_watch_poll(w);
    watched = {};
    device_watch_poll(w);
    EXPECT_TRUE(r.got.empty());
}

// Looks happen when the kernel tells of a change: each kind of change wakes
// the wait, and nothing else does.
TEST(DeviceWatcherTest, ChangesWakeTheWaitAndTheLookReportsThem) {
    constexpr int kBound = 10000;  // a hang guard; every wait ends on its event
    FakeSystem sys;
    const QString dev = sys.dir.filePath("dev");
    QDir().mkpath(dev);
    auto pty = std::make_unique<PtyPair>();
    const QString board = sys.dir.filePath("board");
    QStringList watched = {board};
    Reports r;
    auto volumes = std::make_shared<VolumeAnswers>();
    DeviceWatcher w;
    w.roots = sys.roots();
    w.roots.dev_root = dev;
    w.watched_paths = [&] { return watched; };
    w.report = [&](const DeviceChange& c) { r.got.push_back(c); };
    w.volume_checked = [volumes](const DeviceChange& c) { volumes->put(c); };
    ASSERT_TRUE(device_watch_listen(w));
    EXPECT_GE(device_watch_fd(w), 0);
    EXPECT_EQ(device_watch_mount_fd(w), -1);  // a plain file: watched with inotify
    device_watch_poll(w);
    EXPECT_FALSE(device_watch_wait(w, 0));

    // A port's tty entry, and its node in the device folder.
    sys.add_tty("ttyACM1");
    ASSERT_TRUE(device_watch_wait(w, kBound));
    device_watch_poll(w);
    EXPECT_EQ(r.names(DevicePortArrived), QStringList{"ttyACM1"});
    write_file(dev + "/ttyACM1", {});
    ASSERT_TRUE(device_watch_wait(w, kBound));
    QFile::remove(dev + "/ttyACM1");
    ASSERT_TRUE(device_watch_wait(w, kBound));
    sys.remove_tty("ttyACM1");
    ASSERT_TRUE(device_watch_wait(w, kBound));
    device_watch_poll(w);
    EXPECT_EQ(r.names(DevicePortRemoved), QStringList{"ttyACM1"});

    // A volume mounted, and a folder where desktops mount drives.
    sys.mount("stick", "vfat", 50);
    ASSERT_TRUE(device_watch_wait(w, kBound));
    device_watch_poll(w);
    EXPECT_EQ(volumes->take(1).at(0).name, sys.dir.filePath("stick"));
    QDir().mkpath(sys.media() + "/DRIVE");
    ASSERT_TRUE(device_watch_wait(w, kBound));
    device_watch_poll(w);
    EXPECT_EQ(volumes->take(1).at(0).name, sys.media() + "/DRIVE");

    // Beside a port named by a path only that name counts; the link to a
    // pseudo terminal is seen coming, and going stale when the terminal closes.
    r.clear();
    write_file(sys.dir.filePath("other"), "x");
    EXPECT_FALSE(device_watch_wait(w, 0));
    ASSERT_TRUE(QFile::link(pty->slave, board));
    ASSERT_TRUE(device_watch_wait(w, kBound));
    device_watch_poll(w);
    EXPECT_EQ(r.names(DevicePortArrived), QStringList{board});
    pty.reset();
    ASSERT_TRUE(device_watch_wait(w, kBound));
    device_watch_poll(w);
    EXPECT_EQ(r.names(DevicePortRemoved), QStringList{board});
    EXPECT_EQ(r.got.size(), 2u);
}

TEST(DeviceWatcherTest, FoldersWhereDesktopsMountDrivesAreVolumes) {
    FakeSystem sys;
    QDir().mkpath(sys.media() + "/OLD");
    Reports r;
    auto volumes = std::make_shared<VolumeAnswers>();
    DeviceWatcher w;
    w.roots = sys.roots();
    w.roots.media_roots << sys.dir.filePath("no such folder");
    w.report = [&](const DeviceChange& c) { r.got.push_back(c); };
    w.volume_checked = [volumes](const DeviceChange& c) { volumes->put(c); };
    device_watch_poll(w);

    // A new folder is a new volume; a link placed there is none. The
    // bootloader's file may show a moment after the folder (the drive is
    // being mounted on it): the check waits for it.
    const QString boot = sys.media() + "/RPI-RP2";
    QDir().mkpath(boot);
    QFile::link(sys.dir.path(), sys.media() + "/LINKED");
    device_watch_poll(w);
    write_file(boot + "/INFO_UF2.TXT", "UF2 Bootloader v3.0\n");
    std::vector<DeviceChange> v = volumes->take(1);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].name, boot);
    EXPECT_TRUE(v[0].holds_uf2);
    device_watch_poll(w);

    // A drive mounted on a folder that was already there is new again; a
    // folder made again after it went is new too.
    const QString stick = sys.media() + "/STICK";
    QDir().mkpath(stick);
    device_watch_poll(w);
    EXPECT_EQ(volumes->take(1).at(0).name, stick);
    sys.mounts << QString("61 1 8:17 / %1 rw - vfat /dev/sdb1 rw").arg(stick);
    write_file(sys.mountinfo(), sys.mounts.join("\n").toUtf8() + "\n");
    device_watch_poll(w);
    v = volumes->take(1);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].name, stick);
    EXPECT_FALSE(v[0].holds_uf2);
    QDir(boot).removeRecursively();
    device_watch_poll(w);
    QDir().mkpath(boot);
    device_watch_poll(w);
    EXPECT_EQ(volumes->take(1).at(0).name, boot);
    device_watch_poll(w);
    EXPECT_TRUE(r.got.empty());
    std::lock_guard lock(volumes->mutex);
    EXPECT_TRUE(volumes->got.empty());
}

TEST(DeviceWatcherTest, AHungVolumeHoldsOnlyItsOwnCheck) {
    FakeSystem sys;
    Reports r;
    auto volumes = std::make_shared<VolumeAnswers>();
    // A check that hangs until the test lets it go, as a stat on a dead
    // network mount does.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        int calls = 0;
    };
    auto gate = std::make_shared<Gate>();
    DeviceWatcher w;
    w.roots = sys.roots();
    w.report = [&](const DeviceChange& c) { r.got.push_back(c); };
    w.volume_checked = [volumes](const DeviceChange& c) { volumes->put(c); };
    w.volume_check = [gate](const QString&) {
        std::unique_lock lock(gate->m);
        ++gate->calls;
        gate->cv.wait(lock, [&] { return gate->open; });
        return true;
    };
    device_watch_poll(w);

    const QString hung = sys.mount("nfs", "nfs4", 70);
    device_watch_poll(w);  // returns although the check hangs
    sys.add_tty("ttyACM5");
    device_watch_poll(w);  // and later looks still report ports
    EXPECT_EQ(r.names(DevicePortArrived), QStringList{"ttyACM5"});
    // Mounted again while the first check still hangs: no second thread.
    sys.unmount_all_but_root();
    device_watch_poll(w);
    sys.mount("nfs", "nfs4", 71);
    device_watch_poll(w);
    {
        std::lock_guard lock(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
    const std::vector<DeviceChange> v = volumes->take(1);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].name, hung);
    std::lock_guard lock(gate->m);
    EXPECT_EQ(gate->calls, 1);
}

TEST(FirmwareCopy, LandsOnlyAsAPlainFileInTheVolumesOwnFolder) {
    QTemporaryDir dir;
    const QString volume = dir.filePath("RPI-RP2");
    const QString outside = dir.filePath("outside");
    QDir().mkpath(volume);
    QDir().mkpath(outside);
    const QString firmware = dir.filePath("fw.uf2");
    write_file(firmware, "new firmware");
    write_file(outside + "/victim", "keep me");

    struct Case {
        const char* name;
        std::function<void()> prepare;
        QString mount_point;
        QString file_name;
        bool copied;
    };
    const Case cases[] = {
        {"plain copy", [] {}, volume, "fw.uf2", true},
        {"an older file of that name is replaced",
         [&] { write_file(volume + "/fw.uf2", "an older and much longer firmware image"); }, volume, "fw.uf2", true},
        {"link to a file elsewhere", [&] { QFile::link(outside + "/victim", volume + "/fw.uf2"); }, volume, "fw.uf2", false},
        {"dangling link", [&] { QFile::link(outside + "/created", volume + "/fw.uf2"); }, volume, "fw.uf2", false},
        {"FIFO at the name", [&] { mkfifo(QFile::encodeName(volume + "/fw.uf2").constData(), 0644); }, volume, "fw.uf2", false},
        {"name with a folder part", [] {}, volume, "../outside/victim", false},
        {"volume path is a link", [&] { QFile::link(outside, dir.filePath("LINKVOL")); }, dir.filePath("LINKVOL"), "fw.uf2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(volume + "/fw.uf2");
        c.prepare();
        QString error;
        EXPECT_EQ(volume_copy_file(firmware, c.mount_point, c.file_name, &error), c.copied) << error.toStdString();
        if (c.copied) {
            QFile f(volume + "/fw.uf2");
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), "new firmware");
        } else {
            EXPECT_FALSE(error.isEmpty());
        }
        QFile victim(outside + "/victim");
        ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
        EXPECT_EQ(victim.readAll(), "keep me");
        EXPECT_FALSE(QFile::exists(outside + "/created"));
        EXPECT_FALSE(QFile::exists(outside + "/fw.uf2"));
    }
}

namespace {

// The link on a pseudo terminal reached through a symlink, as the board
// simulator offers it, with the watcher feeding the link.
struct HotPlugFixture : ::testing::Test {
    FakeSystem sys;
    std::unique_ptr<PtyPair> pty = std::make_unique<PtyPair>();
    QString port_path;
    Link link;
    Recorder rec;
    DeviceWatcher w;
    std::shared_ptr<VolumeAnswers> volumes = std::make_shared<VolumeAnswers>();
    ScopedVirtualClock vc;
    QStringList combo;

    void SetUp() override {
        LinkInit(link, 16384);
        rec.attach(link);
        port_path = sys.dir.filePath("board");
        ASSERT_TRUE(QFile::link(pty->slave, port_path));
        link.settings->Comport = port_path;
        link.config.TtyRoot = sys.tty_root();
        link.hooks.PortListChanged = [this](const QStringList& items, const QString&) { combo = items; };
        w.roots = sys.roots();
        w.watched_paths = [this] { return LinkWatchedPaths(link); };
        w.report = [this](const DeviceChange& c) { LinkDeviceChanged(link, c); };
        w.volume_checked = [v = volumes](const DeviceChange& c) { v->put(c); };
        device_watch_poll(w);
    }
    // One look that finds one new volume; its answer is reported to the link
    // here, as the program's event queue does.
    void poll_volume() {
        device_watch_poll(w);
        for (const DeviceChange& c : volumes->take(1)) LinkDeviceChanged(link, c);
    }
    void unplug() {
        pty->close_master();
        QFile::remove(port_path);
        device_watch_poll(w);
    }
    void plug_back() {
        pty = std::make_unique<PtyPair>();
        ASSERT_TRUE(QFile::link(pty->slave, port_path));
        device_watch_poll(w);
    }
};

}  // namespace

TEST_F(HotPlugFixture, UnplugAndReturnReconnects) {
    sys.add_tty("ttyUSB0");
    Connect(link);
    ASSERT_EQ(link.Connected.load(), 1);
    rec.clear();

    unplug();
    EXPECT_EQ(link.LinkState.load(), -1);
    EXPECT_EQ(link.Connected.load(), 0);
    EXPECT_FALSE(LinkSerialIsOpen(link));
    EXPECT_TRUE(rec.text().contains(" Port: " + port_path + " removed "));
    EXPECT_EQ(rec.count_lines(" Disconnected "), 1);
    EXPECT_EQ(combo, (QStringList{"ttyUSB0", "TCPIP", " "}));

    rec.clear();
    const int64_t t = clock_ms();
    plug_back();
    EXPECT_TRUE(rec.text().contains(" Port: " + port_path + " inserted "));
    EXPECT_EQ(link.LastArrivedPort, port_path);
    EXPECT_EQ(link.LinkState.load(), 1);
    EXPECT_EQ(link.Connected.load(), 1);
    EXPECT_TRUE(LinkSerialIsOpen(link));
    EXPECT_GE(clock_ms() - t, link.settings->ReconnectDelay);
    EXPECT_EQ(rec.count_lines(" Connected to " + port_path + " at 38400 "), 1);
}

// The pump saw the hang-up before the port's removal was reported: the
// link is disconnected once, with one line.
TEST_F(HotPlugFixture, AHangUpBeforeTheRemovalSaysDisconnectedOnce) {
    Connect(link);
    ASSERT_EQ(link.Connected.load(), 1);
    rec.clear();
    link.lost.store(true);
    LinkCheckLost(link);
    unplug();
    EXPECT_EQ(link.LinkState.load(), -1);
    EXPECT_EQ(link.Connected.load(), 0);
    EXPECT_EQ(rec.count_lines(" Connection closed by device "), 1);
    EXPECT_EQ(rec.count_lines(" Disconnected "), 1);
    // A later unplug with nothing connected says it as before.
    plug_back();
    rec.clear();
    Disconnect(link);
    unplug();
    EXPECT_EQ(rec.count_lines(" Disconnected "), 2);
}

// A port that comes back but is held by another program for a moment (a
// modem manager probing it): the reconnect tries again while it stays
// plugged in, and gives up after its tries.
TEST_F(HotPlugFixture, AReturningPortHeldForAMomentIsTriedAgain) {
    std::vector<std::function<void()>> later;
    link.hooks.RunLater = [&later](int, std::function<void()> step) { later.push_back(std::move(step)); };
    auto runLater = [&later] {
        auto steps = std::move(later);
        later.clear();
        for (auto& step : steps) step();
    };
    Connect(link);
    ASSERT_EQ(link.Connected.load(), 1);
    for (int held : {2, ReconnectRetries + 1}) {
        SCOPED_TRACE(held);
        unplug();
        ASSERT_EQ(link.LinkState.load(), -1);
        plug_back();
        const int other = ::open(QFile::encodeName(pty->slave).constData(), O_RDWR | O_NOCTTY);
        ASSERT_GE(other, 0);
        ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
        for (int i = 0; i < held && !later.empty(); ++i) runLater();
        EXPECT_EQ(link.Connected.load(), 0);
        ::close(other);
        runLater();
        if (held <= ReconnectRetries) {
            EXPECT_EQ(link.Connected.load(), 1);
            EXPECT_EQ(link.LinkState.load(), 1);
        } else {
            // Given up: the port stays closed, as after a failed connect.
            EXPECT_TRUE(later.empty());
            EXPECT_EQ(link.Connected.load(), 0);
            EXPECT_EQ(link.LinkState.load(), 0);
        }
    }
}

TEST_F(HotPlugFixture, WithoutReconnectDelayThePortIsClosedAndDisconnected) {
    link.settings->ReconnectDelay = 0;
    Connect(link);
    ASSERT_EQ(link.Connected.load(), 1);
    rec.clear();
    unplug();
    EXPECT_EQ(link.LinkState.load(), -1);
    EXPECT_FALSE(LinkSerialIsOpen(link));  // so the board can come back under its name
    EXPECT_EQ(link.Connected.load(), 0);
    EXPECT_EQ(rec.count_lines(" Disconnected "), 1);
    EXPECT_EQ(rec.states, (std::vector<int>{LinkUiDisconnected}));
    plug_back();
    EXPECT_EQ(link.LinkState.load(), 1);
    EXPECT_FALSE(LinkSerialIsOpen(link));  // no automatic reconnect
    EXPECT_EQ(link.Connected.load(), 0);

    // A TCP link is not touched when the serial port goes.
    link.LinkIsTcp = 1;
    link.Connected = 1;
    unplug();
    EXPECT_EQ(link.Connected.load(), 1);
}

TEST_F(HotPlugFixture, OtherPortsAreReportedOnlyWhenAsked) {
    sys.add_tty("ttyUSB3");
    device_watch_poll(w);  // not connected: reported
    EXPECT_TRUE(rec.text().contains(" Port: ttyUSB3 inserted "));
    Connect(link);
    rec.clear();
    sys.remove_tty("ttyUSB3");
    device_watch_poll(w);
    EXPECT_TRUE(rec.lines.isEmpty());
    EXPECT_EQ(link.LinkState.load(), 1);
    EXPECT_EQ(combo, (QStringList{"TCPIP", " "}));
    link.settings->AdviseAllPortChanges = true;
    sys.add_tty("ttyUSB3");
    device_watch_poll(w);
    EXPECT_TRUE(rec.text().contains(" Port: ttyUSB3 inserted "));
}

TEST_F(HotPlugFixture, FirmwareGoesOnlyToTheBootloaderVolume) {
    const QString firmware = sys.dir.filePath("picomite.uf2");
    QByteArray image;
    for (int i = 0; i < 4096; ++i) image.append(char(i * 7));
    write_file(firmware, image);

    TouchPortAt1200(link, firmware);
    EXPECT_EQ(rec.lines, (QStringList{"Set port number then run 'Program'", " Disconnected ", "connected at 1200"}));
    EXPECT_EQ(master_speed(*pty), 1200);
    EXPECT_EQ(link.AwaitingBootDrive.load(), 1);
    EXPECT_EQ(link.LinkState.load(), 1);
    EXPECT_EQ(link.Connected.load(), 0);

    // A plain stick gets nothing; the bootloader volume gets the file.
    rec.clear();
    const QString stick = sys.mount("stick", "vfat", 50);
    poll_volume();
    EXPECT_EQ(rec.lines, QStringList{"  Device Drive add"});
    EXPECT_FALSE(QFile::exists(stick + "/picomite.uf2"));
    EXPECT_EQ(link.AwaitingBootDrive.load(), 1);

    rec.clear();
    const QString boot = sys.mount("RPI-RP2", "vfat", 51, true);
    poll_volume();
    EXPECT_EQ(rec.lines, (QStringList{"  Device Drive add", "  Device " + boot + "; changed ", boot + "/picomite.uf2"}));
    QFile copied(boot + "/picomite.uf2");
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), image);
    EXPECT_EQ(link.AwaitingBootDrive.load(), 0);

    // Only once: the next bootloader volume is left alone.
    const QString boot2 = sys.mount("RP2350", "vfat", 52, true);
    poll_volume();
    EXPECT_FALSE(QFile::exists(boot2 + "/picomite.uf2"));
}

TEST_F(HotPlugFixture, FailuresOfTheTouchAndTheCopyAreReported) {
    link.settings->Comport = "/nonexistent/ttyX";
    link.settings->PicoPort = "ttyACM0";
    TouchPortAt1200(link, sys.dir.filePath("missing.uf2"));
    ASSERT_EQ(rec.lines.size(), 1);
    EXPECT_TRUE(rec.lines[0].startsWith(" /nonexistent/ttyX failed at 1200 baud"));
    EXPECT_TRUE(rec.text().startsWith("\x1b[41m"));
    EXPECT_EQ(link.LinkState.load(), 0);
    EXPECT_EQ(link.AwaitingBootDrive.load(), 1);  // the board may be put into its bootloader by hand

    rec.clear();
    const QString boot = sys.mount("RPI-RP2", "vfat", 60, true);
    poll_volume();
    ASSERT_FALSE(rec.lines.isEmpty());
    EXPECT_TRUE(rec.lines.back().startsWith(" Copy to " + boot + "/missing.uf2 FAILED!! "));
    EXPECT_TRUE(rec.text().contains("\x1b[41m Copy to"));
}
