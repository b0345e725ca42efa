// Hot-plug on fake roots: the port list, the watcher's reports, the link's
// reconnect after an unplug, and the firmware update through the 1200-baud
// touch and the bootloader volume.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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
    QStringList mounts;

    FakeSystem() {
        QDir(dir.path()).mkpath("tty");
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
    DeviceWatchRoots roots() const { return {tty_root(), mountinfo()}; }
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
    DeviceWatcher w;
    w.roots = sys.roots();
    w.watched_paths = [&] { return watched; };
    w.report = [&](const DeviceChange& c) { r.got.push_back(c); };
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
    ASSERT_EQ(r.got.size(), 2u);
    EXPECT_EQ(r.got[0].name, boot);
    EXPECT_TRUE(r.got[0].holds_uf2);
    EXPECT_EQ(r.got[1].name, plain);
    EXPECT_FALSE(r.got[1].holds_uf2);
    r.clear();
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
    ScopedVirtualClock vc;
    QStringList combo;

    void SetUp() override {
        LinkInit(link, 16384);
        rec.attach(link);
        port_path = sys.dir.filePath("board");
        ASSERT_TRUE(QFile::link(pty->slave, port_path));
        link.config.Comport = port_path;
        link.config.TtyRoot = sys.tty_root();
        link.hooks.PortListChanged = [this](const QStringList& items, const QString&) { combo = items; };
        w.roots = sys.roots();
        w.watched_paths = [this] { return LinkWatchedPaths(link); };
        w.report = [this](const DeviceChange& c) { LinkDeviceChanged(link, c); };
        device_watch_poll(w);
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
    EXPECT_GE(clock_ms() - t, link.config.ReconnectDelay);
    EXPECT_EQ(rec.count_lines(" Connected to " + port_path + " at 38400 "), 1);
}

TEST_F(HotPlugFixture, WithoutReconnectDelayThePortIsClosedAndDisconnected) {
    link.config.ReconnectDelay = 0;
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
    link.config.AdviseAllPortChanges = true;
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
    device_watch_poll(w);
    EXPECT_EQ(rec.lines, QStringList{"  Device Drive add"});
    EXPECT_FALSE(QFile::exists(stick + "/picomite.uf2"));
    EXPECT_EQ(link.AwaitingBootDrive.load(), 1);

    rec.clear();
    const QString boot = sys.mount("RPI-RP2", "vfat", 51, true);
    device_watch_poll(w);
    EXPECT_EQ(rec.lines, (QStringList{"  Device Drive add", "  Device " + boot + "; changed ", boot + "/picomite.uf2"}));
    QFile copied(boot + "/picomite.uf2");
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), image);
    EXPECT_EQ(link.AwaitingBootDrive.load(), 0);

    // Only once: the next bootloader volume is left alone.
    const QString boot2 = sys.mount("RP2350", "vfat", 52, true);
    device_watch_poll(w);
    EXPECT_FALSE(QFile::exists(boot2 + "/picomite.uf2"));
}

TEST_F(HotPlugFixture, FailuresOfTheTouchAndTheCopyAreReported) {
    link.config.Comport = "/nonexistent/ttyX";
    link.config.PicoPort = "ttyACM0";
    TouchPortAt1200(link, sys.dir.filePath("missing.uf2"));
    ASSERT_EQ(rec.lines.size(), 1);
    EXPECT_TRUE(rec.lines[0].startsWith(" /nonexistent/ttyX failed at 1200 baud"));
    EXPECT_TRUE(rec.text().startsWith("\x1b[41m"));
    EXPECT_EQ(link.LinkState.load(), 0);
    EXPECT_EQ(link.AwaitingBootDrive.load(), 1);  // the board may be put into its bootloader by hand

    rec.clear();
    const QString boot = sys.mount("RPI-RP2", "vfat", 60, true);
    device_watch_poll(w);
    ASSERT_FALSE(rec.lines.isEmpty());
    EXPECT_TRUE(rec.lines.back().startsWith(" Copy to " + boot + "/missing.uf2 FAILED!! "));
    EXPECT_TRUE(rec.text().contains("\x1b[41m Copy to"));
}
