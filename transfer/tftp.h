#pragma once
// Fetching and sending one file by TFTP, for the file queues. Each call runs
// the whole transfer on the calling thread and returns its outcome; the
// caller prints TftpOutcomeLine.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

#include "transfer/tftp_protocol.h"

// Where a transfer goes and where it is sent from.
struct TftpEndpoint {
    QString host;                   // the board's address (TcpipAddress)
    int boardPort = TftpBoardPort;  // where requests go
    int localPort = TftpLocalPort;  // 0: any free port
    // Local address to send from (the "This lan IP" setting); empty: any.
    // When an attempt fails in a way another address might mend, the next of
    // spareLocalAddresses becomes ThisLanIp and the transfer starts again;
    // they are used up, so the next transfer begins with the last one tried.
    QString ThisLanIp;
    QStringList spareLocalAddresses;
    int replyWaitMs = TftpReplyWaitMs;
    // Looked at every 100 ms; non-zero ends the transfer as a failure.
    const std::atomic<int>* abort = nullptr;
};

struct TftpOutcome {
    bool ok = false;
    bool emptyFile = false;  // fetch: the board's file was empty
    QString reason;          // failure, in plain words
    int64_t bytes = 0;
};

// Fetches boardName into pcTarget. The data go into a temporary file of a
// unique name beside pcTarget, which replaces pcTarget only on success (also
// when the board's file is empty) and is removed on failure.
TftpOutcome TftpGetFile(TftpEndpoint& board, const QString& boardName, const QString& pcTarget);

// Sends the PC file pcPath as boardName. With a block (an archive entry held
// in memory) the block is sent from memory and pcPath only names it.
TftpOutcome TftpPutFile(TftpEndpoint& board, const QString& pcPath, const QString& boardName,
                        const std::optional<QByteArray>& block = std::nullopt);

// The terminal line that reports an outcome, worded and coloured as the
// XMODEM transfers of the same direction report theirs.
QString TftpOutcomeLine(TftpDirection direction, const TftpOutcome& outcome);

// The PC's IPv4 addresses to try in turn, loopback left out.
QStringList TftpLocalAddressesToTry();
