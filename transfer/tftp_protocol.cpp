// TFTP packets and the client's state machine for one fetch or send.
#include "transfer/tftp_protocol.h"

#include "platform/cp1252.h"

namespace {

// The value is written high byte first, which is network byte order.
void put16(QByteArray& out, uint16_t value) {
    out.append(static_cast<char>(value >> 8));
    out.append(static_cast<char>(value & 0xFF));
}

// The caller must make sure two bytes are readable.
uint16_t get16(const char* p) {
    return static_cast<uint16_t>((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]));
}

// The board's text goes into a terminal line: no control characters.
QString printable(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        // C0 controls, DEL and C1 controls become spaces. simplified then squeezes and trims the
        // runs, so "Disk\tfull\r\n" becomes "Disk full".
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) c = QLatin1Char(' ');
    }
    return out.simplified();
}

}  // namespace

QByteArray TftpRequestPacket(TftpOpcode opcode, const QString& boardName) {
    QByteArray out;
    put16(out, opcode);
    QString name = boardName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    out.append(cp1252_encode(name));
    // Both the name and the mode end in NUL: opcode, name, 0, "octet", 0.
    out.append('\0');
    out.append("octet");
    out.append('\0');
    return out;
}

QByteArray TftpDataPacket(uint16_t block, const QByteArray& data) {
    QByteArray out;
    out.reserve(4 + data.size());
    put16(out, TftpData);
    put16(out, block);
    out.append(data);
    return out;
}

QByteArray TftpAckPacket(uint16_t block) {
    QByteArray out;
    put16(out, TftpAck);
    put16(out, block);
    return out;
}

// The text is ended by NUL, after the opcode and the 16-bit error code.
QByteArray TftpErrorPacket(uint16_t code, const QString& text) {
    QByteArray out;
    put16(out, TftpError);
    put16(out, code);
    out.append(cp1252_encode(text));
    out.append('\0');
    return out;
}

TftpPacket ParseTftpPacket(const char* bytes, int size) {
    TftpPacket p;
    // Fewer than 4 bytes, or a non-zero high opcode byte, leaves the packet as Other.
    if (size < 4 || bytes[0] != 0) return p;
    const uint16_t number = get16(bytes + 2);
    switch (static_cast<unsigned char>(bytes[1])) {
    case TftpData:
        // A DATA carrying over 512 bytes is Other, not data to write.
        if (size > 4 + TftpBlockSize) return p;
        p.kind = TftpPacket::Data;
        p.number = number;
        p.data = QByteArray(bytes + 4, size - 4);
        break;
    case TftpAck:
        p.kind = TftpPacket::Ack;
        p.number = number;
        break;
    case TftpError: {
        p.kind = TftpPacket::Error;
        p.number = number;
        // The text runs up to the first NUL, or to the end when there is none. An empty text
        // becomes "error" and the code.
        QByteArray text(bytes + 4, size - 4);
        const qsizetype end = text.indexOf('\0');
        if (end >= 0) text.truncate(end);
        p.text = printable(cp1252_decode(text));
        if (p.text.isEmpty()) p.text = QStringLiteral("error %1").arg(number);
        break;
    }
    default:
        break;
    }
    return p;
}

TftpTransfer::TftpTransfer(TftpDirection direction, uint32_t boardIp, uint16_t boardPort, int replyWaitMs)
    : direction_(direction), boardIp_(boardIp), peerPort_(boardPort), replyWaitMs_(replyWaitMs) {}

TftpStep TftpTransfer::Start(const QString& boardName, int64_t now) {
    TftpStep step;
    // A second Start returns an empty step and leaves the deadline alone.
    if (started_) return step;
    started_ = true;
    deadline_ = now + replyWaitMs_;
    step.send = TftpRequestPacket(direction_ == TftpDirection::Get ? TftpReadRequest : TftpWriteRequest, boardName);
    return step;
}

TftpStep TftpTransfer::Received(uint32_t ip, uint16_t port, const char* bytes, int size, int64_t now) {
    // Datagrams dropped here do not count among the other datagrams.
    if (!started_ || status_ != TftpStatus::Running || ip != boardIp_) return {};
    if (moved_ && port != peerPort_) return {};
    // Any datagram from the board's address is enough, even an unusable one, so Tick can say "no
    // usable answer".
    heard_ = true;
    const TftpPacket packet = ParseTftpPacket(bytes, size);
    switch (packet.kind) {
    case TftpPacket::Error:
        // The board's refusal is not worth retrying, because Finish defaults retry to false.
        if (!moved_) {
            Finish(TftpStatus::Failed, QStringLiteral("the board answered: %1").arg(packet.text));
            return {};
        }
        lastError_ = packet.text;
        return Other();
    case TftpPacket::Data:
        if (direction_ != TftpDirection::Get) return Other();
        // The port is taken only from the first expected packet: DATA 1 for a fetch, ACK 0 (the
        // WRQ's answer) for a send.
        if (!moved_ && packet.number == 1) peerPort_ = port;
        return OnData(packet, now);
    case TftpPacket::Ack:
        if (direction_ != TftpDirection::Put) return Other();
        if (!moved_ && packet.number == 0) peerPort_ = port;
        return OnAck(packet, now);
    case TftpPacket::Other:
        break;
    }
    return Other();
}

TftpStep TftpTransfer::OnData(const TftpPacket& packet, int64_t now) {
    TftpStep step;
    // The block number is 16-bit, so after block 65535 the expected one is 0.
    const uint16_t expected = static_cast<uint16_t>(block_ + 1);
    if (packet.number != expected) {
        // The block before came again: our ACK was lost. Answer it again.
        if (moved_ && packet.number == block_) step.send = TftpAckPacket(block_);
        return step;
    }
    moved_ = true;
    block_ = expected;
    ++blocks_;
    bytes_ += packet.data.size();
    deadline_ = now + replyWaitMs_;
    step.write = packet.data;
    step.send = TftpAckPacket(block_);
    // The final ACK still goes out, because the step's send is taken after the status changes.
    if (packet.data.size() < TftpBlockSize) Finish(TftpStatus::Succeeded);
    return step;
}

TftpStep TftpTransfer::OnAck(const TftpPacket& packet, int64_t now) {
    TftpStep step;
    // After a DATA is sent, block_ has already moved on, so a repeated ACK of the previous block
    // is ignored and no DATA is resent.
    if (wantBlock_ || packet.number != block_) return step;  // older ACKs change nothing
    moved_ = true;
    // The ACK 0 of the WRQ acknowledges no data block.
    if (sentBlocks_ > 0) ++blocks_;
    deadline_ = now + replyWaitMs_;
    if (lastSent_) {
        Finish(TftpStatus::Succeeded);
        return step;
    }
    wantBlock_ = true;
    step.needBlock = true;
    return step;
}

TftpStep TftpTransfer::Block(const QByteArray& chunk, int64_t now) {
    TftpStep step;
    if (status_ != TftpStatus::Running || !wantBlock_) return step;
    wantBlock_ = false;
    const QByteArray data = chunk.left(TftpBlockSize);
    block_ = static_cast<uint16_t>(block_ + 1);
    // Any chunk under 512 bytes is the last, including an empty one.
    lastSent_ = data.size() < TftpBlockSize;
    ++sentBlocks_;
    bytes_ += data.size();
    deadline_ = now + replyWaitMs_;
    step.send = TftpDataPacket(block_, data);
    return step;
}

TftpStep TftpTransfer::Tick(int64_t now) {
    if (!started_ || status_ != TftpStatus::Running || now < deadline_) return {};
    QString reason;
    // When the board never moved the transfer on, the reason says whether anything at all came
    // from its address.
    if (!moved_) {
        reason = heard_ ? QStringLiteral("no usable answer from the board")
                        : QStringLiteral("no answer from the board");
    } else if (direction_ == TftpDirection::Get) {
        reason = QStringLiteral("the board stopped sending after block %1").arg(blocks_);
    } else {
        reason = QStringLiteral("the board did not acknowledge block %1").arg(sentBlocks_);
    }
    if (!lastError_.isEmpty()) reason += QStringLiteral(" (it reported: %1)").arg(lastError_);
    // A timeout is worth retrying from another local address.
    Finish(TftpStatus::Failed, reason, true);
    return {};
}

TftpStep TftpTransfer::Fail(const QString& reason, bool worthRetrying) {
    TftpStep step;
    // Fail also turns a Succeeded fetch into a failure, for when the last block cannot be written.
    if (status_ == TftpStatus::Failed) return step;
    // The ERROR goes only to a board that has answered, at its locked port.
    if (moved_) step.send = TftpErrorPacket(0, QStringLiteral("Transfer stopped"));
    Finish(TftpStatus::Failed, reason, worthRetrying);
    return step;
}

TftpStep TftpTransfer::Other() {
    // With 3 tolerated, the fourth unexpected datagram ends the transfer.
    if (++others_ > TftpOtherDatagramsTolerated) {
        QString reason = QStringLiteral("too many unexpected datagrams from the board");
        if (!lastError_.isEmpty()) reason += QStringLiteral(" (it reported: %1)").arg(lastError_);
        Finish(TftpStatus::Failed, reason, true);
    }
    return {};
}

void TftpTransfer::Finish(TftpStatus status, const QString& reason, bool retry) {
    status_ = status;
    reason_ = reason;
    retry_ = retry;
}
