// TFTP fetch and send over a UDP socket: files, the socket and the waits
// around the protocol's state machine.
#include "transfer/tftp.h"

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <functional>

#include "platform/clock.h"
#include "platform/save_file.h"
#include "platform/udp_socket.h"
#include "transfer/board_names.h"

namespace {

// The longest single poll wait while an abort flag is given, so a raised flag is seen within about
// 100 ms. Without a flag the poll waits the whole time left to the deadline.
constexpr int kAbortSliceMs = 100;
// Datagrams taken in one go before the deadline is looked at again.
constexpr int kDrainLimit = 64;

using WriteData = std::function<bool(const QByteArray& data, QString* why)>;
using ReadBlock = std::function<bool(QByteArray* chunk, QString* why)>;

// Carries out one step and whatever it leads to: write, send, next block.
void Apply(TftpTransfer& t, int fd, uint32_t boardIp, TftpStep step, const WriteData& write,
           const ReadBlock& read) {
    // Each failure replaces the step with the one Fail returns, which may hold an ERROR to send.
    // Once the status is Failed, Fail returns an empty step, so the loop ends at its next return.
    // This holds even when sending that ERROR fails too.
    for (;;) {
        QString why;
        if (!step.write.isEmpty() && !write(step.write, &why)) {
            step = t.Fail(why);
            continue;
        }
        if (!step.send.isEmpty()) {
            // PeerPort is read at each send because Received may have moved it from the request
            // port to the port the board's first reply came from.
            const UdpAddress to {boardIp, t.PeerPort()};
            if (!udp_send_to(fd, to, step.send.constData(), static_cast<int>(step.send.size()), &why)) {
                step = t.Fail(QStringLiteral("cannot send to the board: %1").arg(why), true);
                continue;
            }
        }
        // Only a send's step asks for a block. The step from Block then holds the DATA packet,
        // which the next pass sends before returning.
        if (!step.needBlock) return;
        QByteArray chunk;
        if (!read(&chunk, &why)) {
            step = t.Fail(why);
            continue;
        }
        // A chunk under 512 bytes, including an empty one, makes Block mark that DATA as the last.
        step = t.Block(chunk, clock_ms());
    }
}

// One attempt: the request, then datagrams until the transfer has ended.
// Waits sleep in poll for the time left (in slices while abort can stop it).
void RunAttempt(TftpTransfer& t, const TftpEndpoint& board, uint32_t boardIp, const QString& boardName,
                const WriteData& write, const ReadBlock& read) {
    QString why;
    // A failed bind is marked worth retrying, so the caller may try the next spare local address.
    // The transfer has not started, so no packet goes out.
    const int fd = udp_open(board.ThisLanIp, board.localPort, &why);
    if (fd < 0) {
        const QString local = board.ThisLanIp.isEmpty() ? QStringLiteral("any address") : board.ThisLanIp;
        t.Fail(QStringLiteral("cannot use local port %1 on %2: %3").arg(board.localPort).arg(local, why), true);
        return;
    }
    char buffer[TftpReceiveBufferSize];
    // Start gives the RRQ or WRQ and sets the first deadline.
    Apply(t, fd, boardIp, t.Start(boardName, clock_ms()), write, read);
    while (t.Status() == TftpStatus::Running) {
        // An abort is not worth retrying. When the board has already answered, Apply sends it the
        // ERROR that Fail built.
        if (board.abort && board.abort->load()) {
            Apply(t, fd, boardIp, t.Fail(QStringLiteral("stopped by Abort")), write, read);
            break;
        }
        // The wait is clamped at 0, so a passed deadline polls without waiting and the Tick below
        // fails the transfer. For example, with a 5000 ms wait and an abort flag, this runs in 100
        // ms slices, about 50 passes.
        int64_t left = std::max<int64_t>(t.Deadline() - clock_ms(), 0);
        if (board.abort) left = std::min<int64_t>(left, kAbortSliceMs);
        const int ready = udp_wait(fd, static_cast<int>(left));
        if (ready == UdpFailed) {
            Apply(t, fd, boardIp, t.Fail(QStringLiteral("the network socket failed"), true), write, read);
            break;
        }
        // At most 64 datagrams are taken per wake-up, and none after the transfer has ended, so a
        // flooded socket still reaches the Tick and the abort check.
        for (int n = 0; ready > 0 && n < kDrainLimit && t.Status() == TftpStatus::Running; ++n) {
            UdpAddress from;
            const int size = udp_receive_from(fd, buffer, sizeof buffer, &from);
            if (size == UdpNothing) break;
            if (size == UdpFailed) {
                Apply(t, fd, boardIp, t.Fail(QStringLiteral("the network socket failed"), true), write, read);
                break;
            }
            Apply(t, fd, boardIp, t.Received(from.ip, from.port, buffer, size, clock_ms()), write, read);
        }
        // Tick runs after every wait, with or without datagrams. Only the board moving the
        // transfer on pushes the deadline back.
        Apply(t, fd, boardIp, t.Tick(clock_ms()), write, read);
    }
    udp_close(fd);
}

TftpOutcome Failed(const QString& reason) {
    TftpOutcome out;
    out.reason = reason;
    return out;
}

// Checks the name and finds the board. False with the outcome filled.
bool Prepare(const TftpEndpoint& board, const QString& boardName, uint32_t* ip, TftpOutcome* out) {
    QString why;
    if (!IsSafeBoardName(boardName, &why)) {
        *out = Failed(QStringLiteral("the board file name cannot be used: %1").arg(why));
        return false;
    }
    // The board's address is found once, before any attempt. A failed lookup ends the call without
    // trying other local addresses.
    if (!udp_resolve(board.host, board.replyWaitMs, ip, &why)) {
        *out = Failed(QStringLiteral("cannot find the board's address %1: %2").arg(board.host, why));
        return false;
    }
    return true;
}

// After a failed attempt: true when another local address is to be tried.
bool NextLocalAddress(TftpEndpoint& board, const TftpTransfer& t) {
    // The spare list is used up from the front. ThisLanIp keeps the last address tried, which the
    // caller can store.
    if (!t.WorthRetrying() || board.spareLocalAddresses.isEmpty()) return false;
    board.ThisLanIp = board.spareLocalAddresses.takeFirst();
    return true;
}

}  // namespace

TftpOutcome TftpGetFile(TftpEndpoint& board, const QString& boardName, const QString& pcTarget) {
    TftpOutcome out;
    uint32_t ip = 0;
    if (!Prepare(board, boardName, &ip, &out)) return out;
    for (;;) {
        // Each attempt opens a new SafeFile, so data from a failed attempt never mixes with the
        // next attempt's.
        SafeFile file;
        QString why;
        if (!file.open(pcTarget, &why)) return Failed(QStringLiteral("cannot write %1: %2").arg(pcTarget, why));
        const WriteData write = [&](const QByteArray& data, QString* why) {
            if (file.write(data, why)) return true;
            *why = QStringLiteral("cannot write %1: %2").arg(pcTarget, *why);
            return false;
        };
        const ReadBlock noRead = [](QByteArray*, QString*) { return false; };
        // A new TftpTransfer is made for each attempt because its state has no reset.
        TftpTransfer t(TftpDirection::Get, ip, static_cast<uint16_t>(board.boardPort), board.replyWaitMs);
        RunAttempt(t, board, ip, boardName, write, noRead);
        if (t.Status() == TftpStatus::Succeeded) {
            if (!file.commit(&why)) return Failed(QStringLiteral("cannot write %1: %2").arg(pcTarget, why));
            out.ok = true;
            out.bytes = t.Bytes();
            // A board file of 0 bytes arrives as a single empty DATA 1, which succeeds with
            // Bytes() 0.
            out.emptyFile = t.Bytes() == 0;
            return out;
        }
        file.discard();
        out.reason = t.Reason();
        if (!NextLocalAddress(board, t)) return out;
    }
}

TftpOutcome TftpPutFile(TftpEndpoint& board, const QString& pcPath, const QString& boardName,
                        const std::optional<QByteArray>& block) {
    TftpOutcome out;
    uint32_t ip = 0;
    if (!Prepare(board, boardName, &ip, &out)) return out;
    for (;;) {
        // A block is sent straight from memory; nothing is written to disk.
        QFile file(pcPath);
        QBuffer memory;
        QIODevice* source = &file;
        if (block) {
            memory.setData(*block);
            source = &memory;
        }
        if (!source->open(QIODevice::ReadOnly)) {
            return Failed(QStringLiteral("cannot read %1: %2").arg(pcPath, file.errorString()));
        }
        const ReadBlock read = [&](QByteArray* chunk, QString* why) {
            chunk->clear();
            // Reads are repeated until 512 bytes or an empty read, so a short read does not end
            // the send early. A 1024-byte file gives 512, 512 and then 0 bytes, so an empty DATA 3
            // marks the end.
            while (chunk->size() < TftpBlockSize) {
                const QByteArray part = source->read(TftpBlockSize - chunk->size());
                if (part.isEmpty()) break;
                chunk->append(part);
            }
            // An empty read means either the end or an error. The file's error state tells them
            // apart; the memory block has no such state to check.
            if (block || file.error() == QFileDevice::NoError) return true;
            *why = QStringLiteral("cannot read %1: %2").arg(pcPath, file.errorString());
            return false;
        };
        const WriteData noWrite = [](const QByteArray&, QString*) { return false; };
        TftpTransfer t(TftpDirection::Put, ip, static_cast<uint16_t>(board.boardPort), board.replyWaitMs);
        RunAttempt(t, board, ip, boardName, noWrite, read);
        if (t.Status() == TftpStatus::Succeeded) {
            out.ok = true;
            out.bytes = t.Bytes();
            return out;
        }
        out.reason = t.Reason();
        if (!NextLocalAddress(board, t)) return out;
    }
}

QString TftpOutcomeLine(TftpDirection direction, const TftpOutcome& outcome) {
    // These are ANSI SGR sequences: 41 is a red background, 42 a green one, and 0 resets. Send
    // outcomes stay uncoloured.
    const QString csi = QStringLiteral("\x1b[");
    if (direction == TftpDirection::Get) {
        if (!outcome.ok) return csi + QStringLiteral("41m File transfer failed: ") + outcome.reason + csi + QStringLiteral("0m");
        if (outcome.emptyFile) return csi + QStringLiteral("42m Completed OK, the board file was empty") + csi + QStringLiteral("0m");
        return csi + QStringLiteral("42m Completed OK") + csi + QStringLiteral("0m");
    }
    if (!outcome.ok) return QStringLiteral("Transfer failed: ") + outcome.reason;
    return QStringLiteral("Transfer completed OK!");
}

QStringList TftpLocalAddressesToTry() {
    QStringList out;
    // Addresses starting with "127." are dropped. The rest keep the order net_local_ip_list gives.
    for (const QString& ip : net_local_ip_list()) {
        if (!ip.startsWith(QLatin1String("127."))) out << ip;
    }
    return out;
}
