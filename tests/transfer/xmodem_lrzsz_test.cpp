// Our XMODEM sender and receiver against lrzsz over a pseudo-terminal pair:
// rx and rx -c take our files, sx and sx -k send theirs; plain and Telnet.
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/link.h"
#include "platform/save_file.h"
#include "platform/serial_port.h"
#include "sim_harness.h"
#include "transfer/xmodem.h"

namespace {

constexpr int kPeerTimeoutMs = 120000;
constexpr int kStartWaitMs = 30000;

std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + i / 97) & 0xFF);
    // Bytes that Telnet escapes, and fill bytes inside the data.
    if (size > 10) s[3] = '\r', s[4] = '\0', s[5] = '\xFF', s[6] = '\xFF', s[7] = 0x1A;
    return s;
}

// A pseudo-terminal pair: the link opens the slave side as its serial port,
// the lrzsz program talks through the master side.
struct PtyLink {
    int master = -1;
    Link link;
    explicit PtyLink(bool telnet) {
        int slave = -1;
        char name[256] = {};
        EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        cfmakeraw_on(slave);
        SerialPort port;
        QString why;
        EXPECT_TRUE(serial_open(port, QString::fromLatin1(name), 115200, &why)) << why.toStdString();
        close(slave);
        cfmakeraw_on(master);
        LinkInit(link, 16384);
        LinkInstallTransport(link, LinkSlotSerial, MakeSerialTransport(port));
        link.TelnetMode.store(telnet ? 1 : 0);
    }
    ~PtyLink() {
        LinkCloseTransports(link);
        if (master >= 0) close(master);
    }
    static void cfmakeraw_on(int fd) {
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
};

struct Case {
    const char* name;
    size_t size;
    bool variant;  // rx -c (CRC) / sx -k (1K blocks)
    bool telnet;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"Empty", 0, false, false},       {"One", 1, false, false},         {"Size127", 127, true, false},
    {"Size128", 128, false, false},   {"Size129", 129, true, false},    {"Size4500", 4500, false, false},
    {"Size4500Variant", 4500, true, false}, {"Size100000", 100000, false, false},
    {"Size100000Variant", 100000, true, false}, {"TelnetSize4500", 4500, false, true},
    {"TelnetSize129Variant", 129, true, true},
};

class XmodemAgainstLrzsz : public ::testing::TestWithParam<Case> {};

TEST_P(XmodemAgainstLrzsz, OurSenderToRx) {
    const Case& c = GetParam();
    simtest::TempDir dir;
    PtyLink pty(c.telnet);
    const std::string data = Pattern(c.size);
    int status = -2;
    std::vector<std::string> argv = {"rx", "-q", "-b"};
    if (c.variant) argv.push_back("-c");
    argv.push_back("got.bin");
    std::thread peer([&] { status = simtest::run_peer(argv, dir.path, pty.master, c.telnet, kPeerTimeoutMs); });
    // rx asks first; start once its first byte is here.
    ASSERT_TRUE(WaitForDeviceInput(pty.link, kStartWaitMs));
    xmodem::Sender sender(QByteArray::fromStdString(data), {.baud = 115200, .pad_sub = c.variant}, 0);
    QString end;
    QStringList texts;
    const bool ok = RunXmodemSender(pty.link, sender, 115200, nullptr, [&](const QString& t) { texts << t; }, &end);
    peer.join();
    EXPECT_TRUE(ok) << texts.join("|").toStdString();
    EXPECT_EQ(end, xmodem::UploadOk);
    EXPECT_EQ(sender.crc(), c.variant);
    EXPECT_EQ(status, 0);
    // rx keeps the fill of the last block.
    const std::string got = simtest::read_file(dir.path + "/got.bin");
    const size_t padded = static_cast<size_t>(xmodem::BlockCount(static_cast<int64_t>(c.size))) * 128;
    ASSERT_EQ(got.size(), padded);
    EXPECT_EQ(got.substr(0, c.size), data);
    EXPECT_EQ(got.substr(c.size), std::string(padded - c.size, c.variant ? 0x1A : 0));
}

TEST_P(XmodemAgainstLrzsz, SxToOurReceiver) {
    const Case& c = GetParam();
    simtest::TempDir dir;
    PtyLink pty(c.telnet);
    const std::string data = Pattern(c.size);
    simtest::write_file(dir.path + "/send.bin", data);
    int status = -2;
    std::vector<std::string> argv = {"sx", "-q", "-b"};
    if (c.variant) argv.push_back("-k");
    argv.push_back("send.bin");
    std::thread peer([&] { status = simtest::run_peer(argv, dir.path, pty.master, c.telnet, kPeerTimeoutMs); });

    // An old file of that name stays until the new one is complete.
    const QString target = QString::fromStdString(dir.path) + "/copy.bin";
    simtest::write_file(target.toStdString(), "old");
    SafeFile file;
    ASSERT_TRUE(file.open(target));
    xmodem::Receiver receiver({.size = static_cast<int64_t>(c.size), .trim = false}, 0);
    QString end;
    QStringList texts;
    bool ok = RunXmodemReceiver(pty.link, receiver, file, nullptr, [&](const QString& t) { texts << t; }, &end);
    EXPECT_EQ(simtest::read_file(target.toStdString()), "old");
    ok = ok && file.commit();
    peer.join();
    EXPECT_TRUE(ok) << texts.join("|").toStdString();
    EXPECT_EQ(end, xmodem::DownloadOk);
    EXPECT_EQ(status, 0);
    const std::string got = simtest::read_file(target.toStdString());
    // The listing's size decides; an empty file has none, so its one block
    // of fill is kept.
    if (c.size > 0) {
        EXPECT_EQ(got.size(), c.size);
        EXPECT_TRUE(got == data) << "content differs";
    } else {
        EXPECT_EQ(got.size() % 128, 0u);
    }
    EXPECT_EQ(QDir(QString::fromStdString(dir.path)).entryList(QDir::Files | QDir::Hidden).size(), 2)
        << "no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(Files, XmodemAgainstLrzsz, ::testing::ValuesIn(kCases), CaseName);

// rx that starts seconds after our sender, as a board may: the sender waits
// for its first NAK.
TEST(XmodemAgainstLrzszTiming, RxThatStartsLate) {
    simtest::TempDir dir;
    PtyLink pty(false);
    const std::string data = Pattern(1000);
    int status = -2;
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::seconds(4));  // the receiver's late start, not a wait for a result
        status = simtest::run_peer({"rx", "-q", "-b", "got.bin"}, dir.path, pty.master, false, kPeerTimeoutMs);
    });
    xmodem::Sender sender(QByteArray::fromStdString(data), {.baud = 115200}, 0);
    QString end;
    const bool ok = RunXmodemSender(pty.link, sender, 115200, nullptr, {}, &end);
    peer.join();
    EXPECT_TRUE(ok) << end.toStdString();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(simtest::read_file(dir.path + "/got.bin").substr(0, data.size()), data);
}

// sx sends a file larger than the list said: the download fails and says the
// list is stale; the old file stays.
TEST(XmodemAgainstLrzszTiming, SxFileLargerThanListed) {
    simtest::TempDir dir;
    PtyLink pty(false);
    simtest::write_file(dir.path + "/send.bin", Pattern(2000));
    int status = -2;
    std::thread peer([&] { status = simtest::run_peer({"sx", "-q", "-b", "send.bin"}, dir.path, pty.master, false, kPeerTimeoutMs); });
    const QString target = QString::fromStdString(dir.path) + "/copy.bin";
    simtest::write_file(target.toStdString(), "old");
    SafeFile file;
    ASSERT_TRUE(file.open(target));
    xmodem::Receiver receiver({.size = 1000}, 0);
    QString end;
    QStringList texts;
    const bool ok = RunXmodemReceiver(pty.link, receiver, file, nullptr, [&](const QString& t) { texts << t; }, &end);
    file.discard();
    peer.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(end, xmodem::DownloadFailed);
    EXPECT_TRUE(texts.contains(xmodem::StaleListText(1000))) << texts.join("|").toStdString();
    EXPECT_NE(status, 0) << "sx was cancelled";
    EXPECT_EQ(simtest::read_file(target.toStdString()), "old");
}

}  // namespace
