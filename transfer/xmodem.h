#pragma once
// XMODEM transfers between the PC and the board. A starter on the GUI thread
// fills the direction's job record and starts a worker; the worker runs the
// board command and the protocol machine on the link and hands its texts to
// the main loop with the events below. One transfer per direction at a time.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "link/link_owner.h"
#include "transfer/transfer_ids.h"
#include "transfer/xmodem_protocol.h"

struct Link;
class SafeFile;

// The settings a transfer reads, taken when it starts.
struct XmodemSettings {
    bool TrimFilesOnTransfer = true;
    QString FileTypesToTrim = QStringLiteral("bas txt inc mmc htm html cgi js csv");
    bool PadWithSub = false;  // "Xmodem pad character" not 0
};

// What the transfers need from the rest of the program, filled at start-up.
struct XmodemHooks {
    Link* link = nullptr;
    std::function<void(const QString& text, int time_ms, int with_abort)> ShowNotice;
    std::function<XmodemSettings()> ReadSettings;
};
XmodemHooks& TransferHooks();

// An archive entry handed to the next upload (which takes it over).
QByteArray& SendDataBlock();

// Starts a download of the board file deviceName into pcPath (expectedSize
// from the board's listing, below 1 unknown). Refused, with a red terminal
// line, while another job holds the link (a queue's items act for it); an unusable name is refused too and the end
// event still follows, so a queue moves on. True when the worker started.
// The end event carries a job number as its object; *job gets it (0 when no
// end event follows).
bool StartXmodemDownload(const QString& deviceName, const QString& pcPath, int64_t expectedSize,
                         int* job = nullptr);
// Starts an upload of pcPath (blockLength 0) or of SendDataBlock (its
// length) as the board file deviceName. Same rules as the download.
bool StartXmodemUpload(const QString& pcPath, const QString& deviceName, int64_t blockLength,
                       int* job = nullptr);

// What one worker gets: its own copies and its job's abort flag.
struct XmodemTask {
    Link* link = nullptr;
    std::shared_ptr<std::atomic<int>> abort;
    QString source;
    QString target;
    int64_t size = 0;
    bool from_block = false;  // send `block` instead of reading `source`
    QByteArray block;
    XmodemSettings settings;
    int baud = 0;
    // The job's hold on the link: without it the worker sends nothing.
    LinkHold hold;
    // Hands a text to the main loop without waiting; `type` goes into the
    // event. A progress line may replace one still queued; nothing else is
    // dropped or merged, and the end event comes after every text.
    std::function<void(int event, const QString& text, int type)> post;
};

void XmodemUploadThread(XmodemTask& task);
void XmodemDownloadThread(XmodemTask& task);

// The protocol loops on a link whose reader the caller owns, without the
// board commands (the workers add those; tests run these against lrzsz).
// `report` gets every text but the end text, which is returned in *end; a
// transfer that failed gives in *why the text that said why (the board's
// line, an error), when one did.
using XmodemReport = std::function<void(const QString&)>;
bool RunXmodemSender(Link& link, xmodem::Sender& sender, int baud, const std::atomic<int>* abort,
                     const XmodemReport& report, QString* end, QString* why = nullptr);
// The data goes into `file`; a file that cannot be written cancels the transfer.
// `before`: what the board said after its command, already read.
bool RunXmodemReceiver(Link& link, xmodem::Receiver& receiver, SafeFile& file, const std::atomic<int>* abort,
                       const XmodemReport& report, QString* end, const QByteArray& before = {},
                       QString* why = nullptr);

// The end of one file's transfer in one line, as its end event carries it
// for a window that covers the terminal: the board's name of the file, the
// end text and, when it failed, why ("DATA.TXT: Transfer failed! (Error :
// Disk full)").
QString TransferEndLine(const QString& name, const QString& end, const QString& why = {});
