#include "transfer/upload.h"

#include <QFile>
#include <QFileInfo>

#include <vector>

#include "link/codec.h"
#include "link/connect.h"
#include "link/link.h"
#include "link/link_ids.h"
#include "link/pump.h"
#include "platform/clock.h"
#include "platform/cp1252.h"
#include "platform/events.h"
#include "platform/gui/dialogs.h"
#include "platform/jobs.h"
#include "platform/settings_file.h"
#include "transfer/board_names.h"
#include "transfer/directives.h"
#include "transfer/source_cipher.h"
#include "transfer/source_text.h"
#include "transfer/transfer_ids.h"
#include "transfer/upload_thread.h"
#include "transfer/xmodem_protocol.h"

namespace {

constexpr char16_t kCtrlC[] = u"\x03";
constexpr char16_t kCtrlZ[] = u"\x1a";

UploadHooks& H() { return UploadHooksOf(); }
Link& L() { return *H().link; }

void Print(const QString& text) {
    if (L().hooks.PrintTerminalLine) L().hooks.PrintTerminalLine(text);
}

QString Timeout() { return QString::fromLatin1(ReplyTimeout); }

bool HasPinQuestion(const QString& reply) {
    return reply.contains(QString::fromLatin1(PinQuestion), Qt::CaseInsensitive);
}

// A send-and-wait until the prompt that also ends on a locked board's PIN
// question, which never comes with a ">".
QString SendAwaitPromptOrPin(const QString& command) {
    Link& link = L();
    LinkReaderClaim claim(link);
    const bool telnet = link.TelnetMode.load() != 0;
    const QByteArray bytes = EncodeCommand(command, telnet);
    WriteToDevice(link, bytes.constData(), static_cast<int>(bytes.size()));
    if (!claim.owned()) return Timeout();
    QString reply;
    std::vector<char> buffer(ReplyReadMax);
    for (int i = 0; i < ReplyPollsPrompt && !link.closing.load(); ++i) {
        LinkSleep(link, ReplyPollMs);
        const int n = ReadFromDevice(link, buffer.data(), ReplyReadMax);
        if (n > 0) reply += DecodeReplyChunk(buffer.data(), n, telnet);
        if (reply.contains(u'>') || HasPinQuestion(reply)) return reply;
    }
    return Timeout();
}

// The bytes that carry a PIN stay out of the debug log's hex dump.
class DebugLogPause {
public:
    explicit DebugLogPause(Link& link) : link_(link), was_(link.DebugMode.exchange(0)) {}
    ~DebugLogPause() { link_.DebugMode.store(was_); }

private:
    Link& link_;
    int was_;
};

// What has arrived since the last read, read by the front end itself.
QString ReadWaiting() {
    Link& link = L();
    std::vector<char> buffer(static_cast<size_t>(std::max(link.pump.ReadChunkSize, 1)));
    const int n = ReadFromDevice(link, buffer.data(), static_cast<int>(buffer.size()));
    return n > 0 ? cp1252_decode(QByteArray(buffer.data(), n)) : QString();
}

// The PIN step; false when the upload ends here.
bool EnterPin(const UploadSettings& set) {
    const QString pin = dialog_input(QStringLiteral("PIN required!"), QStringLiteral("Enter security PIN"), QString(),
                                     DialogInputMasked);
    if (pin.isEmpty()) {
        Print(QStringLiteral("Aborting upload"));
        return false;
    }
    Print(QStringLiteral("Sending PIN"));
    QString reply;
    {
        DebugLogPause quiet(L());
        reply = SendCommand(L(), pin + set.TxLineEnding, PinWaitLineDelays * set.LineDelay);
    }
    for (int reads = 0;;) {
        if (reply.contains(u'>')) {
            Print(QStringLiteral("PIN accepted"));
            return true;
        }
        if (reply.contains(QStringLiteral("PIN")) || reads == PinReads) break;
        LinkSleep(L(), PinWaitLineDelays * set.LineDelay);
        reply = ReadWaiting();
        if (++reads == PinReads) break;
    }
    Print(QStringLiteral("Wrong PIN"));
    Print(QStringLiteral("Aborting upload"));
    return false;
}

// A command with the wait until the prompt, its reply printed; false on no prompt.
bool SendAndPrint(const QString& command) {
    const QString reply = SendCommand(L(), command, WaitForPrompt);
    Print(reply);
    return reply != Timeout();
}

void EncodeSource(QString text, const UploadSettings& set) {
    if (FirstLine(text).contains(QStringLiteral("crunch"))) {
        Print(QStringLiteral("Crunching source code."));
        text = CrunchSource(DropFirstLine(text), set.TxLineEnding);
    } else {
        text = DropFirstLine(text);
    }
    Print(QStringLiteral("Encoding source code."));
    const QString head = text.left(20).toLower();
    if (head.contains(QStringLiteral("'crunch this")) || head.contains(QStringLiteral("' crunch this"))) {
        Print(QStringLiteral("Crunching source code."));
        text = CrunchSource(DropFirstLine(text), set.TxLineEnding);
    }
    const QByteArray file = BuildEncodedFile(text, set.EncodePassphrase);
    const SaveFileChoice choice = dialog_save_file(QStringLiteral("Encoded file"), set.DataFolder,
                                                   QStringLiteral("Code (*.bae)|*.bae;*.txt|All files (*.*)|*.*"), 1);
    if (choice.path.isEmpty()) {
        Print(QStringLiteral("Encoding completed."));
        return;
    }
    QString path = choice.path;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".bae");
    Print(QStringLiteral("Saving to ") + path);
    QString error;
    if (!save_file_bytes(path, file, &error)) {
        PrintStatusLine(L(), SgrRed, QStringLiteral(" Saving ") + path + QStringLiteral(" failed: ") + error + u' ');
        return;
    }
    if (set.EncodePassphrase.isEmpty())
        Print(QStringLiteral("The encode passphrase is empty: the file holds the program as plain text."));
    Print(QStringLiteral("Encoding completed."));
}

// The program written to an ATTiny85 byte by byte from here.
void UploadToAttiny85(DeviceSpecState& st, const FirstLineChoice& first, const UploadSettings& set) {
    SourceState& src = Source();
    Link& link = L();
    if (!st.DirectiveNoNew) Print(SendCommand(link, QStringLiteral("NEW") + set.TxLineEnding, WaitForPrompt));
    // Crunch may already have removed the directive line.
    if (first.attinyDrop && FindSpecDirective(FirstLine(src.SourceText)) >= 0)
        src.SourceText = DropFirstLine(src.SourceText);
    if (link.LinkIsTcp.load() || !LinkSerialIsOpen(link)) {
        PrintStatusLine(link, SgrRed, QStringLiteral(" An ATTiny85 upload needs a serial port "));
        return;
    }
    // A fresh record: an earlier upload's abort must not stop this one's RUN.
    TransferJob& job = Jobs().SourceUploadJob;
    ResetJob(job);
    job.thread = 0;
    job.startTime = clock_ms();
    const QByteArray bytes = cp1252_encode(src.SourceText);
    for (char byte : bytes) {
        if (link.closing.load() || link.lost.load()) break;
        WriteToDevice(link, &byte, 1);
        // The link paces an ATTiny85 family itself; a directive's type alone does not.
        if (!link.Attiny85.load()) LinkSleep(link, set.Attiny85CharDelay);
    }
    Print(QString::number(src.SourceText.size()) + QStringLiteral(" byte sent"));
    event_post_typed(EventWindowMain, EventUploadDone, 0, 0);
}

void StartThread(const DeviceSpecState& st, const UploadSettings& set) {
    Link& link = L();
    TransferJob& job = Jobs().SourceUploadJob;
    ResetJob(job);
    job.source = Source().SourceText;
    job.startTime = clock_ms();
    UploadRun run;
    run.link = &link;
    run.source = job.source;
    run.command = st.AutosaveCommand;
    run.terminator = st.AutosaveTerminator;
    run.commandBoard = st.CurrentDeviceType == u"command";
    run.lineDelay = set.LineDelay;
    run.useLineDelay = set.UseLineDelayOnAutosave != 0;
    run.removeIndents = set.RemoveIndentsOnLoad != 0;
    run.webmiteTcp = H().DeviceFamilyText() == u"WEBmite" && link.LinkIsTcp.load() != 0;
    run.rxLineEnding = set.RxLineEnding;
    run.abort = job.abort;
    run.semaphore = job.semaphore;
    auto abort = job.abort;
    run.askLine = [abort](const QString& line) {
        auto answer = std::make_shared<int>(AnswerCancel);
        RunOnGuiThread(
            [answer, line] { *answer = dialog_message(QStringLiteral("Processing:"), line, DialogYesNoCancel); },
            abort.get());
        return *answer;
    };
    run.reconnectBegin = [abort](const std::optional<QString>& portSpeed) {
        auto previous = std::make_shared<QString>();
        RunOnGuiThread(
            [previous, portSpeed] {
                L().LastArrivedPort.clear();
                H().Disconnect();
                *previous = H().Comport();
                if (portSpeed) H().ApplyPortSpeed(*portSpeed);
            },
            abort.get());
        return *previous;
    };
    run.reconnectEnd = [abort](const QString& previous) {
        RunOnGuiThread(
            [previous] {
                const QString arrived = L().LastArrivedPort;
                H().SetComport(arrived.isEmpty() ? previous : arrived);
                H().Connect();
            },
            abort.get());
    };
    // The pump leaves the link to the worker from before its first byte.
    PumpPause(link);
    job.thread = thread_create([run] { UploadSourceThread(run); });
    if (H().FocusTerminal) H().FocusTerminal();
}

}  // namespace

UploadHooks& UploadHooksOf() {
    static UploadHooks hooks;
    return hooks;
}

SourceState& Source() {
    static SourceState state;
    return state;
}

QString ReadTextFile(const QString& path) {
    SourceState& src = Source();
    src.SourceIsPasted = 0;
    src.SourceFilePath = path;
    if (path.isEmpty()) return {};
    std::optional<QString> text = ReadProgramFile(path);
    if (!text) {
        Print(QStringLiteral("File read failed!!"));
        return {};
    }
    return *text;
}

std::optional<QString> ReadProgramFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
    return is_valid_utf8(bytes) ? QString::fromUtf8(bytes) : cp1252_decode(bytes);
}

void UploadSource() {
    UploadHooks& h = H();
    Link& link = L();
    SourceState& src = Source();
    if (JobRunning(Jobs().SourceUploadJob)) {
        PrintStatusLine(link, SgrRed, QStringLiteral(" An upload is still running: wait for its end or stop it "));
        return;
    }
    if (link.LinkIsTcp.load() && !link.Connected.load()) {
        dialog_message(QStringLiteral("Notice"), QStringLiteral("Please connect to your device first"));
        return;
    }
    const bool override = h.OverrideChecked();
    h.BringMainWindowToFront();
    if (src.SourceText.isEmpty()) {
        Print(QStringLiteral("Nothing to load."));
        return;
    }
    h.BringMainWindowToFront();
    h.ShowProgressText(true);
    const UploadSettings set = h.Settings();

    if (src.SourceText.startsWith(QString::fromLatin1(kEncodedMagic)) && !src.SourceIsPasted) {
        QFile file(src.SourceFilePath);
        if (!file.open(QIODevice::ReadOnly)) {
            Print(QStringLiteral("File read failed!!"));
            return;
        }
        src.SourceText = DecodeEncodedBytes(file.readAll().mid(kEncodedMagicSize), set.EncodePassphrase);
    }
    src.SourceText = StripMarkerLines(NormaliseLineEndings(src.SourceText));
    const QString first = FirstLine(src.SourceText);
    if (IsEncodeLine(first)) return EncodeSource(src.SourceText, set);

    DeviceSpecState& st = h.SpecState();
    st.DirectiveNoRun = st.DirectiveSetTime = st.DirectiveSetRtc = st.DirectiveNoNew = 0;
    st.AutosaveCommand = QStringLiteral("AUTOSAVE");
    st.AutosaveTerminator = QString::fromUtf16(kCtrlZ);

    // A crunch token sees the line ending as parsed up to there.
    const CrunchFunction crunch = [&h](const QString& t) { return CrunchSource(t, h.link->settings->TxLineEnding); };
    const FirstLineChoice choice = ClassifyFirstLine(first, override);
    if (choice.kind == FirstLineKind::Onload) {
        const OnloadWords w = ApplyOnloadWords(first, st, src.SourceIsPasted ? h.IncomingFilePath() : src.SourceFilePath);
        if (w.crunch) src.SourceText = CrunchSource(src.SourceText, set.TxLineEnding);
        if (w.portSpeed) h.ApplyPortSpeed(*w.portSpeed);
        st.DirectiveDisconnect = 1;
    } else if (choice.kind == FirstLineKind::Target) {
        const bool endsWithLf = src.SourceText.endsWith(u'\n');
        src.SourceText = h.ApplySpecLine(src.SourceText, crunch);
        // The parser ends the text with a line feed of its own; one that the
        // text already had must not become an empty program line.
        if (endsWithLf && src.SourceText.endsWith(QStringLiteral("\n\n"))) src.SourceText.chop(1);
    } else if (!choice.attinyDrop) {
        Print(QStringLiteral("Uploading using:  ") + h.DeviceSpecText());
        h.ApplySpecLine(h.DeviceSpecText() + u'\n', crunch);
    }
    if (std::optional<QString> name = AutosaveCommandName(st.AutosaveCommand)) {
        QString why;
        if (!IsSafeBoardName(*name, &why)) {
            PrintStatusLine(link, SgrRed, QStringLiteral(" Upload refused: ") + why + u' ');
            return;
        }
    }

    Print(QStringLiteral("Upload started"));
    h.Connect();
    if (link.Connected.load() != 1 || link.LinkState.load() == 0) {
        Print(QStringLiteral("Not connected!"));
        return;
    }
    SendCommand(link, QString::fromUtf16(kCtrlC), BreakWaitLineDelays * set.LineDelay);

    const QString type = st.CurrentDeviceType;
    if (h.DeviceFamilyText() == u"ATTiny85" || type == u"attiny85") return UploadToAttiny85(st, choice, set);

    QString reply = SendAwaitPromptOrPin(QString::fromUtf16(kCtrlC));
    if (reply == Timeout()) {
        Print(QStringLiteral("Not responding!"));
        return;
    }
    if (!HasPinQuestion(reply)) {
        if (type != u"command") h.DetectDeviceType();
        reply = SendAwaitPromptOrPin(QString::fromUtf16(kCtrlC));
        if (reply == Timeout()) return;
    }
    if (HasPinQuestion(reply) && !EnterPin(set)) return;
    if (!st.DirectiveNoNew && !SendAndPrint(QStringLiteral("NEW") + set.TxLineEnding)) return;
    // One clock reading for both lines: midnight cannot split them.
    const int64_t now = date_now();
    if (st.DirectiveSetTime) {
        Print(QStringLiteral("Setting clock"));
        if (!SendAndPrint(ClockLine(now) + set.TxLineEnding)) return;
    }
    if (st.DirectiveSetRtc) {
        Print(QStringLiteral("Setting RTC"));
        if (!SendAndPrint(RtcLine(now) + set.TxLineEnding)) return;
    }
    if (st.CurrentDeviceType != u"command") h.ShowNotice(QStringLiteral("Uploading"), 0, true);
    StartThread(st, set);
}

void OnAutosaveFinished() {
    UploadHooks& h = H();
    DeviceSpecState& st = h.SpecState();
    TransferJob& job = Jobs().SourceUploadJob;
    h.ShowProgressText(false);
    if (st.CurrentDeviceType == u"command") {
        st.CurrentDeviceType = st.SavedDeviceType;
        h.SelectDeviceFamily(st.CurrentDeviceType);
    }
    Print(QStringLiteral("Time taken: ") + QString::number(clock_ms() - job.startTime) + QStringLiteral("mS"));
    // The worker's last act was posting this event: collect it.
    if (job.thread) {
        thread_wait(job.thread, ThreadEndWaitMs);
        job.thread = 0;
    }
    if (job.abort && job.abort->load() != 0) {
        PrintStatusLine(L(), SgrRed, QStringLiteral(" Upload aborted "));
        return;
    }
    if (st.DirectiveNoRun) return;
    const UploadSettings set = h.Settings();
    h.ArmRunTimer(st.CurrentDeviceType.toLower() == u"attiny85" ? Attiny85RunDelayMs : set.AutosaveEndDelay);
}

void RunAfterUpload() {
    SendString(L(), QStringLiteral("RUN") + H().Settings().TxLineEnding);
    if (H().SpecState().DirectiveDisconnect == 1) {
        H().Disconnect();
        Print(QStringLiteral("Disconnected."));
    }
}

bool AutosaveUpload(const QString& program) {
    UploadHooks& h = H();
    Link& link = L();
    if (program.isEmpty()) {
        Print(QStringLiteral("Nothing to load."));
        return false;
    }
    if (!LinkIsUp(link)) {
        Print(QStringLiteral("Not connected!"));
        return false;
    }
    const std::optional<FamilyEnds> family = h.FamilyRow(h.DeviceFamilyText());
    if (!family) {
        PrintStatusLine(link, SgrRed, QStringLiteral(" Unknown device family "));
        return false;
    }
    const UploadSettings set = h.Settings();
    const QString terminator = EndKeyText(family->autoend) + set.TxLineEnding;
    Print(SendCommand(link, family->autostart + set.TxLineEnding, WaitForLineFeed));
    QString text = StripMarkerLines(NormaliseLineEndings(program));
    if (!text.endsWith(u'\n')) text += u'\n';
    QStringList lines = text.split(u'\n');
    lines.removeLast();
    const QString total = u'/' + QString::number(lines.size());
    h.SetNoticeText(QStringLiteral(" 1") + total);
    for (qsizetype i = 1; i <= lines.size(); ++i) {
        SendCommand(link, lines[i - 1] + set.TxLineEnding, WaitForLineFeed);
        if (i % UploadProgressEvery == 0) h.SetNoticeText(QString::number(i) + total);
    }
    QString reply = SendCommand(link, terminator, AutosaveEndWaitLineDelays * set.LineDelay);
    int i = 0;
    std::vector<char> buffer(SavedReadMax);
    while (i < AutosaveSavedPolls) {
        ++i;
        LinkSleep(link, AutosaveSavedPollMs);
        const int n = ReadFromDevice(link, buffer.data(), SavedReadMax);
        if (n > 0) reply += cp1252_decode(QByteArray(buffer.data(), n));
        if (reply.contains(QString::fromLatin1(SavedWord), Qt::CaseInsensitive)) break;
    }
    Print(QStringLiteral("Upload completed ") + QString::number(i));
    Print(reply);
    return true;
}

void LoadFileForDevice(const QString& path) {
    if (path.isEmpty()) return;
    Print(path);
    if (QFileInfo(path).suffix().toLower() == u"uf2") return H().Firmware(path);
    Source().SourceText = ReadTextFile(path);
    UploadSource();
}

HandOverKind ClassifyHandOver(const QString& path, const QString& textTypes) {
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == u"uf2") return HandOverKind::Firmware;
    if (!ext.isEmpty() && xmodem::ExtensionInList(ext, textTypes, Qt::CaseInsensitive)) return HandOverKind::Program;
    return HandOverKind::SendFile;
}
