// The XMODEM workers against a scripted board on virtual time while the
// window takes no event at all: the transfer still ends, and what waits for
// the window is every message in order, one progress line and the end event.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "link_test_util.h"
#include "platform/events.h"
#include "platform/jobs.h"
#include "platform/save_file.h"
#include "transfer/transfer_ids.h"
#include "transfer/xmodem.h"

namespace {

using namespace xmodem;

constexpr int kBlocks = 35;  // progress lines after blocks 10, 20 and 30

QByteArray Pattern(int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 7 + i / 131) & 0xFF);
    return b;
}

// The board's XMODEM SEND: a packet for the first NAK, the next one for each
// ACK, the same again for a NAK, then EOT, whose ACK ends it. Block `damaged` goes with a wrong
// checksum the first time.
struct BoardSends {
    QByteArray file;
    int64_t damaged = 0;
    int64_t block = 0;
    bool damage_done = false;

    QByteArray packet() {
        // BuildPacket reads whole blocks: the image carries the fill bytes.
        QByteArray p = BuildPacket(file + QByteArray(BlockSize, '\0'), block, false, false);
        if (block == damaged && !damage_done) {
            damage_done = true;
            p[p.size() - 1] = static_cast<char>(p[p.size() - 1] ^ 0x5A);
        }
        return p;
    }
    QByteArray answer(const QByteArray& bytes) {
        if (bytes.endsWith("\r\n")) return bytes.startsWith("XMODEM") ? bytes : bytes + "> ";
        QByteArray out;
        for (char c : bytes) {
            if (block < 0) {
                continue;  // the EOT went out; its ACK ends the transfer
            } else if (c == NAK) {
                if (block == 0) block = 1;
                out += packet();
            } else if (c == ACK && block * BlockSize < file.size()) {
                ++block;
                out += packet();
            } else if (c == ACK && block > 0) {
                block = -1;
                out += EOT;
            }
        }
        return out;
    }
};

// The board's XMODEM RECEIVE: NAK (checksum mode) for the command, ACK for
// each packet and for EOT.
struct BoardReceives {
    QByteArray file;
    QByteArray answer(const QByteArray& bytes) {
        if (bytes.startsWith("XMODEM RECEIVE")) return QByteArray(1, NAK);
        if (bytes.size() == ChecksumPacketSize) file += bytes.mid(3, BlockSize);
        if (bytes.size() == ChecksumPacketSize || bytes == QByteArray(1, EOT)) return QByteArray(1, ACK);
        return {};
    }
};

struct Queued {
    int code = 0;
    int type = 0;
    QString text;
};

std::vector<Queued> TakeAll() {
    std::vector<Queued> all;
    ShellEvent e;
    while (event_queue().take(e)) all.push_back({e.code, e.type, e.text});
    return all;
}

// Runs one transfer with nobody taking events; false when the worker did not
// end by itself (it waited for the window).
bool RunStalled(TransferJob& job, const std::function<bool()>& start) {
    event_queue().set_waker({});
    event_queue().clear();
    if (!start()) return false;
    const bool ended = thread_wait(job.thread, 20000);
    if (!ended) {
        job.abort->store(1);
        thread_wait(job.thread, 5000);
    }
    return ended;
}

struct XmodemThreadTest : ::testing::Test {
    ScopedVirtualClock clock;
    Link link;
    std::shared_ptr<FakeWire> wire;
    QTemporaryDir dir;
    void SetUp() override {
        LinkInit(link, 16384);
        wire = InstallFake(link);
        TransferHooks().link = &link;
    }
    void TearDown() override {
        TransferHooks().link = nullptr;
        event_queue().clear();
    }
};

TEST_F(XmodemThreadTest, DownloadEndsWhileTheWindowTakesNothing) {
    const QByteArray data = Pattern(kBlocks * BlockSize - 50);
    auto board = std::make_shared<BoardSends>();
    board->file = data;
    board->damaged = 12;
    wire->on_write = [board](FakeWire& w, const QByteArray& bytes) { w.incoming += board->answer(bytes); };
    const QString path = dir.filePath("f.bin");
    TransferJob& job = Jobs().XmodemDownloadJob;
    ASSERT_TRUE(RunStalled(job, [&] { return StartXmodemDownload("F.BIN", path, data.size()); }))
        << "the worker waited for the window";
    QByteArray arrived;
    ASSERT_TRUE(ReadWholeFile(path, arrived));
    EXPECT_EQ(arrived, data);

    const std::vector<Queued> q = TakeAll();
    ASSERT_EQ(q.size(), 4u);
    // The latest progress line in the place of the first, the error line of
    // block 12 and the end text whole and in order, the end event last.
    EXPECT_EQ(q[0].code, EventXmodemDownloadStatus);
    EXPECT_TRUE(q[0].text.startsWith("Recv: 30 blocks\n")) << q[0].text.toStdString();
    EXPECT_EQ(q[1].code, EventXmodemDownloadStatus);
    EXPECT_EQ(q[1].text, ErrorText(ErrChecksum, 12));
    EXPECT_EQ(q[2].code, EventXmodemDownloadStatus);
    EXPECT_EQ(q[2].text, DownloadOk);
    EXPECT_EQ(q[3].code, EventXmodemDownloadDone);
    EXPECT_EQ(q[3].type, 1);
}

TEST_F(XmodemThreadTest, UploadEndsWhileTheWindowTakesNothing) {
    const QByteArray data = Pattern(kBlocks * BlockSize);
    const QString path = dir.filePath("up.bin");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(data) == data.size());
    }
    auto board = std::make_shared<BoardReceives>();
    wire->on_write = [board](FakeWire& w, const QByteArray& bytes) { w.incoming += board->answer(bytes); };
    TransferJob& job = Jobs().XmodemUploadJob;
    ASSERT_TRUE(RunStalled(job, [&] { return StartXmodemUpload(path, "UP.BIN", 0); }))
        << "the worker waited for the window";
    {
        std::lock_guard lock(wire->m);
        EXPECT_EQ(board->file, data);
    }

    const std::vector<Queued> q = TakeAll();
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(q[0].text, "Blocks: " + QString::number(kBlocks));
    EXPECT_EQ(q[1].code, EventXmodemUploadStatus);
    EXPECT_TRUE(q[1].text.startsWith("Sent: 30/" + QString::number(kBlocks) + "\n")) << q[1].text.toStdString();
    EXPECT_EQ(q[2].code, EventXmodemUploadStatus);
    EXPECT_EQ(q[2].text, UploadOk);
    EXPECT_EQ(q[3].code, EventXmodemUploadDone);
}

// Abort's clean-up gives up on an upload worker that does not end (here it
// is held up handing over its progress line before block 10): from then on
// it neither sends nor reads, although it still runs, and the next job takes
// the link and gets its reply. Let go, the worker ends without another byte
// to the board.
TEST(XmodemGivenUp, AWorkerGivenUpOnSendsAndReadsNothingAndTheNextJobGetsItsReply) {
    ScopedVirtualClock clock;
    // The worker may touch the link up to its very last moment, after the
    // test has looked: it is never freed.
    Link& link = *new Link;
    LinkInit(link, 16384);
    auto wire = InstallFake(link);
    wire->on_write = [](FakeWire& w, const QByteArray& bytes) {
        if (bytes == "PRINT 42\r") w.incoming += "PRINT 42\r\n 42\r\n> ";
        if (bytes.startsWith("XMODEM")) w.incoming += NAK;
        if (bytes.size() == ChecksumPacketSize) w.incoming += ACK;
    };
    TransferHooks().link = &link;
    QTemporaryDir dir;
    const QString path = dir.filePath("up.bin");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(Pattern(20 * BlockSize)) == 20 * BlockSize);
    }
    // The worker's second message ("Sent: 10/20") waits until the test lets
    // it go.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        int posts = 0;
        bool held = false;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    const std::thread::id test = std::this_thread::get_id();
    event_queue().clear();
    event_queue().set_waker([gate, test] {
        if (std::this_thread::get_id() == test) return;
        std::unique_lock lock(gate->m);
        if (++gate->posts < 2) return;
        gate->held = true;
        gate->cv.notify_all();
        gate->cv.wait(lock, [&] { return gate->open; });
    });
    auto letGo = [gate] {
        std::lock_guard lock(gate->m);
        gate->open = true;
        gate->cv.notify_all();
    };

    TransferJob& job = Jobs().XmodemUploadJob;
    ASSERT_TRUE(StartXmodemUpload(path, "UP.BIN", 0));
    {
        std::unique_lock lock(gate->m);
        gate->cv.wait(lock, [&] { return gate->held; });
    }
    EXPECT_FALSE(StopJob(job, 0));  // Abort, and its clean-up gives up on it
    const QByteArray before = wire->written();
    EXPECT_EQ(before.size() - before.indexOf(SOH), 9 * ChecksumPacketSize);  // blocks 1 to 9

    LinkHold next;
    EXPECT_EQ(link.owner.Take(LinkJob::BoardButton, QStringLiteral("a button"), [&](LinkHold h) { next = h; }),
              LinkTake::Started);
    SendString(link, QStringLiteral("PRINT 42\r"));
    {
        LinkReaderClaim mine(link);
        EXPECT_TRUE(mine.owned());
        char buffer[64];
        const int n = ReadFromDevice(link, buffer, sizeof buffer);
        EXPECT_EQ(QByteArray(buffer, std::max(n, 0)), QByteArray("PRINT 42\r\n 42\r\n> "));
    }
    next.reset();

    letGo();
    bool ended = false;
    std::vector<Queued> said;
    for (int waited = 0; !ended && waited < 60000; ++waited) {
        ShellEvent e;
        if (event_queue().take(e)) {
            said.push_back({e.code, e.type, e.text});
            ended = e.code == EventXmodemUploadDone;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(wire->written(), before + "PRINT 42\r");
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.front().text, "Blocks: 20");
    event_queue().set_waker({});
    event_queue().clear();
    TransferHooks().link = nullptr;
}

}  // namespace
