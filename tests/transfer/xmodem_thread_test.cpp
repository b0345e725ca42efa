// The XMODEM workers against a scripted board on virtual time while the
// window takes no event at all: the transfer still ends, and what waits for
// the window is every message in order, one progress line and the end event.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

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

}  // namespace
