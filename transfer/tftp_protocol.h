#pragma once
// TFTP (RFC 1350, "octet" mode, 512-byte blocks) as a client speaks it to a
// board's server: packet building and parsing, and the state machine of one
// fetch or one send. No I/O and no clock of its own: datagrams and the time
// go in; packets to send, data to write and the outcome come out.
#include <QByteArray>
#include <QString>

#include <cstdint>

constexpr int TftpBoardPort = 69;
constexpr int TftpLocalPort = 50850;
constexpr int TftpBlockSize = 512;
// How long the client waits for the board to move on (the next DATA of a
// fetch, the ACK of the block just sent).
constexpr int TftpReplyWaitMs = 5000;
// Datagrams that are neither the expected DATA/ACK nor a repeat; the one
// after this many ends the transfer.
constexpr int TftpOtherDatagramsTolerated = 3;
// Received datagrams are taken up to this size.
constexpr int TftpReceiveBufferSize = 1000;

enum TftpOpcode : uint16_t {
    TftpReadRequest = 1,
    TftpWriteRequest = 2,
    TftpData = 3,
    TftpAck = 4,
    TftpError = 5,
};

// RRQ or WRQ for a board file: "\" becomes "/", the name goes in the ANSI
// code page, the mode is "octet".
QByteArray TftpRequestPacket(TftpOpcode opcode, const QString& boardName);
QByteArray TftpDataPacket(uint16_t block, const QByteArray& data);
QByteArray TftpAckPacket(uint16_t block);
QByteArray TftpErrorPacket(uint16_t code, const QString& text);

struct TftpPacket {
    enum Kind { Data, Ack, Error, Other };
    Kind kind = Other;
    uint16_t number = 0;  // Data, Ack: the block number; Error: the error code
    QByteArray data;      // Data: 0 to 512 bytes
    QString text;         // Error: the message, safe to print
};
// A received datagram. Anything that is not a well-formed DATA (at most 512
// data bytes), ACK or ERROR is Other.
TftpPacket ParseTftpPacket(const char* bytes, int size);

enum class TftpDirection { Get, Put };
enum class TftpStatus { Running, Succeeded, Failed };

// What the caller does after each call, in this order: append `write` to the
// file, send `send` to the board at PeerPort(), and when `needBlock` is set,
// read the next (up to) 512 bytes of the file and hand them to Block().
struct TftpStep {
    QByteArray write;
    QByteArray send;
    bool needBlock = false;
};

// One transfer. Replies are taken only from the board's address; until the
// board first moves the transfer on they may come from any of its ports,
// after that only from the port that reply came from, which then receives
// every later packet.
//
// Fetch: only the expected block is written (block numbers wrap from 65535
// to 0); the block before it, when it comes again, is acknowledged again and
// not written; a DATA of fewer than 512 bytes is the last.
// Send: the next block goes only on the ACK of the current one; older ACKs
// are ignored; no DATA is ever sent twice (older board servers write every
// DATA they receive); success only on the ACK of the last block.
// An ERROR before the board moved the transfer on ends it at once with the
// board's text; later ones count among the other datagrams, of which three
// are tolerated. The transfer fails when the board has not moved it on for
// the reply wait.
class TftpTransfer {
public:
    // board: the board's address (host byte order) and the port requests go to.
    TftpTransfer(TftpDirection direction, uint32_t boardIp, uint16_t boardPort,
                 int replyWaitMs = TftpReplyWaitMs);

    // Sends the request.
    TftpStep Start(const QString& boardName, int64_t now);
    // One datagram from ip:port.
    TftpStep Received(uint32_t ip, uint16_t port, const char* bytes, int size, int64_t now);
    // Time has passed without a datagram; fails the transfer at the deadline.
    TftpStep Tick(int64_t now);
    // Send: the bytes asked for by needBlock (fewer than 512 at the end).
    TftpStep Block(const QByteArray& chunk, int64_t now);
    // A failure on the PC's side (file, socket), also right after the last
    // block was taken, before it was written. Tells the board with an ERROR
    // when it has answered.
    TftpStep Fail(const QString& reason, bool worthRetrying = false);

    TftpStatus Status() const { return status_; }
    // Failed: the reason in plain words.
    const QString& Reason() const { return reason_; }
    // Failed in a way another local address might mend (no answer, the
    // board went quiet, too many stray datagrams); not after the board
    // refused the request or a failure on the PC's side.
    bool WorthRetrying() const { return retry_; }
    int64_t Deadline() const { return deadline_; }
    uint16_t PeerPort() const { return peerPort_; }
    // Data blocks written (fetch) or acknowledged (send), counted past 65535.
    int64_t Blocks() const { return blocks_; }
    int64_t Bytes() const { return bytes_; }

private:
    TftpStep Other();
    void Finish(TftpStatus status, const QString& reason = {}, bool retry = false);
    TftpStep OnData(const TftpPacket& packet, int64_t now);
    TftpStep OnAck(const TftpPacket& packet, int64_t now);

    TftpDirection direction_;
    uint32_t boardIp_;
    uint16_t peerPort_;
    int replyWaitMs_;
    TftpStatus status_ = TftpStatus::Running;
    QString reason_;
    bool retry_ = false;
    bool started_ = false;
    bool heard_ = false;     // any datagram from the board's address
    bool moved_ = false;     // the board moved the transfer on: port locked
    int64_t deadline_ = 0;
    int others_ = 0;
    QString lastError_;      // text of the board's latest ERROR
    uint16_t block_ = 0;     // fetch: last block written; send: block awaiting its ACK
    bool lastSent_ = false;  // send: the block awaiting its ACK is the last
    bool wantBlock_ = false; // send: Block() is expected next
    int64_t sentBlocks_ = 0;
    int64_t blocks_ = 0;
    int64_t bytes_ = 0;
};
