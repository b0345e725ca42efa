// The firmware update against velk-boardsim: a .uf2 file from the command
// line or handed over by a second start restarts the board into its
// bootloader with the 1200-baud touch and lands on the bootloader volume,
// found in the mount table or among the desktop's media folders, and never
// on another drive.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/wait.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "link/app_link.h"
#include "link/link.h"
#include "platform/device_watch.h"
#include "platform/single_instance.h"
#include "private_ports.h"
#include "platform/gui/event_loop.h"
#include "program_harness.h"
#include "shell/app.h"
#include "shell/link_gui.h"
#include "shell/shell_state.h"

namespace {

using e2e::WriteFile;

constexpr int kFirmwareWaitMs = 60000;
constexpr uint32_t kFamilyRp2040 = 0xE48BFF56;

void put32(QByteArray& b, int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A small but well-formed RP2040 image: every block carries the UF2 magics.
QByteArray Uf2Image(int blocks) {
    QByteArray image;
    for (int n = 0; n < blocks; ++n) {
        QByteArray b(512, '\0');
        put32(b, 0, 0x0A324655);
        put32(b, 4, 0x9E5D5157);
        put32(b, 8, 0x00002000);  // family id present
        put32(b, 12, 0x10000000 + 256 * n);
        put32(b, 16, 256);
        put32(b, 20, n);
        put32(b, 24, blocks);
        put32(b, 28, kFamilyRp2040);
        for (int i = 0; i < 256; ++i) b[32 + i] = static_cast<char>(n * 3 + i);
        put32(b, 508, 0x0AB16F30);
        image += b;
    }
    return image;
}

// A tty folder, a mount table and a media folder of the test's own.
struct FakeMounts {
    QTemporaryDir dir;
    QStringList mounts = {QStringLiteral("22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw")};
    FakeMounts() {
        QDir(dir.path()).mkpath("tty");
        QDir(dir.path()).mkpath("media");
        write();
    }
    QString media() const { return dir.filePath("media"); }
    DeviceWatchRoots roots() const { return {dir.filePath("tty"), dir.filePath("mountinfo"), {media()}}; }
    void mount(const QString& path, int id) {
        mounts << QStringLiteral("%1 22 8:17 / %2 rw,relatime - vfat /dev/sdb1 rw").arg(id).arg(path);
        write();
    }
    void write() { WriteFile(dir.filePath("mountinfo"), mounts.join(u'\n').toUtf8() + '\n'); }
};

// What the simulator's bootloader volume took: name, size, valid, family.
bool BoardTookFirmware(e2e::Board& board, const std::string& name, int64_t size) {
    const std::string want = "\"name\":\"" + name + "\",\"size\":" + std::to_string(size) +
                             ",\"blocks\":" + std::to_string(size / 512) + ",\"valid\":true,\"family\":\"0xe48bff56\"";
    return ProgramRun::pump_until([&] { return board.call("uf2").find(want) != std::string::npos; },
                                  kFirmwareWaitMs);
}

bool BoardInBootloader(e2e::Board& board) {
    return ProgramRun::pump_until(
        [&] { return board.call("state").find("\"bootloader\":true") != std::string::npos; }, kFirmwareWaitMs);
}

// The terminal lines printed so far, joined: lines are kept whole here,
// whatever the terminal's width.
QString Lines(const e2e::TerminalTap& tap) { return tap.lines().join(u'\n'); }

bool Printed(const e2e::TerminalTap& tap, const QString& line) {
    return ProgramRun::pump_until([&] { return tap.lines().contains(line); }, kFirmwareWaitMs);
}

QString Settings(const QString& port) { return e2e::DeviceInf("Comport = " + port + "\n"); }

}  // namespace

TEST(E2eFirmware, CommandLineFileGoesOnlyToTheBootloaderVolume) {
    FakeMounts fs;
    // The simulator's volume lies outside the media folder: it is found
    // through the mount table once the test mounts it.
    const QString boot = fs.dir.filePath("boot/RPI-RP2");
    QDir().mkpath(fs.dir.filePath("boot"));
    e2e::Board board({"--family", "picomite", "--bootloader", boot.toStdString()}, "LINK");
    const QString firmware = fs.dir.filePath("picomite.uf2");
    const QByteArray image = Uf2Image(8);
    WriteFile(firmware, image);
    // A bootloader volume that was there before the start is not new.
    const QString old = fs.media() + "/OLD-RP2";
    QDir().mkpath(old);
    WriteFile(old + "/INFO_UF2.TXT", "UF2 Bootloader v3.0\n");

    ProgramRun run(Settings(board.port()), [&] {
        DeviceWatcherRoots() = fs.roots();
        Shell().IncomingFilePath = firmware;
    });
    // The pauses of the touch and before the copy, and the copy, leave the
    // window going.
    event_loop_reset_longest_handler();
    ASSERT_TRUE(ProgramRun::wait_for_text("connected at 1200", kFirmwareWaitMs)) << ProgramRun::terminal_text().toStdString();
    e2e::TerminalTap tap;
    ASSERT_TRUE(BoardInBootloader(board));
    EXPECT_EQ(AppLink().AwaitingBootDrive.load(), 1);

    // A plain drive plugged in meanwhile gets nothing and the wait goes on.
    const QString stick = fs.media() + "/STICK";
    QDir().mkpath(stick);
    ASSERT_TRUE(Printed(tap, "  Device Drive add"));
    EXPECT_EQ(AppLink().AwaitingBootDrive.load(), 1);

    fs.mount(boot, 90);
    ASSERT_TRUE(BoardTookFirmware(board, "picomite.uf2", image.size())) << board.call("uf2");
    const QStringList lines = tap.lines();
    EXPECT_EQ(lines.count("  Device Drive add"), 2) << Lines(tap).toStdString();
    EXPECT_TRUE(lines.contains("  Device " + boot + "; changed ")) << Lines(tap).toStdString();
    EXPECT_TRUE(lines.contains(boot + "/picomite.uf2")) << Lines(tap).toStdString();
    EXPECT_FALSE(Lines(tap).contains("FAILED")) << Lines(tap).toStdString();
    EXPECT_EQ(AppLink().AwaitingBootDrive.load(), 0);
    EXPECT_FALSE(QFile::exists(stick + "/picomite.uf2"));
    EXPECT_FALSE(QFile::exists(old + "/picomite.uf2"));

    // The restarted board comes back on its port and the link reconnects.
    EXPECT_TRUE(ProgramRun::pump_until([] { return AppLink().Connected.load() == 1; }, kFirmwareWaitMs))
        << Lines(tap).toStdString();
    EXPECT_LT(event_loop_longest_handler_ms(), 300)
        << "the window stood still, in the handler of " << event_loop_longest_handler_event().toStdString();
}

TEST(E2eFirmware, FileHandedOverBySecondStartFlashesTheConnectedBoard) {
    FakeMounts fs;
    // The simulator's volume appears in the media folder, where a desktop
    // mounts a removable drive.
    const QString boot = fs.media() + "/RPI-RP2";
    e2e::Board board({"--family", "picomite", "--bootloader", boot.toStdString()}, "LINK");
    const QString firmware = fs.dir.filePath("new firmware.uf2");
    const QByteArray image = Uf2Image(5);
    WriteFile(firmware, image);

    ProgramRun run(Settings(board.port()), [&] { DeviceWatcherRoots() = fs.roots(); });
    e2e::TerminalTap tap;
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));

    // This program is the running instance; the second start is the real
    // program, as a user starts it.
    const QString runtime = fs.dir.filePath("run");
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray saved_runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    const QString name = single_instance_default_name();
    qputenv("XDG_RUNTIME_DIR", saved_runtime);
    ASSERT_TRUE(name.startsWith(runtime)) << name.toStdString();
    ASSERT_EQ(single_instance_start(name, {}, HandOverReceived).role, InstanceRole::Primary);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", fs.dir.path());
    env.insert("XDG_DATA_HOME", fs.dir.filePath("data"));
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    velk_test::EnsurePrivatePortsInf(fs.dir.filePath("data/Tarvex5/VELK.inf").toStdString());
    const pid_t second = SpawnProgram(VELK_PROGRAM, {firmware}, env);
    ASSERT_GT(second, 0);
    int status = -1;
    EXPECT_TRUE(ProgramRun::pump_until([&] { return waitpid(second, &status, WNOHANG) == second; }, kFirmwareWaitMs));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_TRUE(ProgramRun::wait_for_text("Firmware update", kFirmwareWaitMs));
    ASSERT_TRUE(BoardTookFirmware(board, "new firmware.uf2", image.size()))
        << board.call("uf2") << Lines(tap).toStdString();
    const QStringList lines = tap.lines();
    EXPECT_TRUE(lines.contains(" Disconnected ")) << Lines(tap).toStdString();
    EXPECT_TRUE(lines.contains("connected at 1200")) << Lines(tap).toStdString();
    EXPECT_TRUE(lines.contains("  Device " + boot + "; changed ")) << Lines(tap).toStdString();
    EXPECT_TRUE(ProgramRun::pump_until([] { return AppLink().Connected.load() == 1; }, kFirmwareWaitMs))
        << Lines(tap).toStdString();
    single_instance_stop();
}
