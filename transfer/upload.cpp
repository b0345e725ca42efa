#include "transfer/upload.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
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
#include "platform/save_file.h"
#include "platform/serial_port.h"
#include "platform/settings_file.h"
#include "terminal/terminal_ops.h"
#include "transfer/autosave_typing.h"
#include "transfer/board_names.h"
#include "transfer/directives.h"
#include "transfer/source_cipher.h"
#include "transfer/source_text.h"
#include "transfer/transfer_ids.h"
#include "transfer/upload_thread.h"
#include "transfer/xmodem_protocol.h"

namespace {

constexpr char16_t kCtrlZ[] = u"\x1a";

// The program upload's hold on the link: from "Upload started" through the
// connect and the worker to its end event.
LinkHold& UploadHold() {
    static LinkHold hold;
    return hold;
}
// RUN after the end delay is the upload's last step: the link stays the
// upload's until it went.
LinkHold& RunHold() {
    static LinkHold hold;
    return hold;
}
constexpr const char16_t* kUploadJobName = u"a program upload";

UploadHooks& H() { return UploadHooksOf(); }
Link& L() { return *H().link; }

// An ATTiny85 family, by the family box or by the directive's type.
bool IsAttiny85(UploadHooks& h, const DeviceSpecState& st) {
    return h.DeviceFamilyText() == u"ATTiny85" || st.CurrentDeviceType == u"attiny85";
}

void Print(const QString& text) {
    if (L().hooks.PrintTerminalLine) L().hooks.PrintTerminalLine(text);
}

void EncodeSource(QString text, const UploadSettings& set) {
    if (FirstLine(text).contains(QStringLiteral("crunch"), Qt::CaseInsensitive)) {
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

// True, with a line, when the program holds a character the board would
// take as a key.
bool RefuseTypedKey(const QString& program) {
    const std::optional<TypedKey> key = FindTypedKey(program);
    if (!key) return false;
    PrintStatusLine(L(), SgrRed, QStringLiteral(" Upload refused: ") + TypedKeyRefusal(*key) + u' ');
    return true;
}

// The board's answer to the PIN question; "" when cancelled.
QString AskPin() {
    return dialog_input(QStringLiteral("PIN required!"), QStringLiteral("Enter security PIN"), QString(),
                        DialogInputMasked);
}

// The worker readies the board and uploads; every wait on the board is its own.
void StartThread(const DeviceSpecState& st, const UploadSettings& set, bool attiny85) {
    Link& link = L();
    TransferJob& job = Jobs().SourceUploadJob;
    ResetJob(job);
    job.source = Source().SourceText;
    job.startTime = clock_ms();
    job.number = NextJobNumber();
    UploadPrepare prep;
    prep.breakWaitMs = BreakWaitLineDelays * set.LineDelay;
    prep.attiny85 = attiny85;
    // The link paces an ATTiny85 family itself; a directive's type alone does not.
    prep.attinyCharDelay = link.Attiny85.load() ? 0 : set.Attiny85CharDelay;
    prep.noNew = st.DirectiveNoNew != 0;
    prep.setTime = st.DirectiveSetTime != 0;
    prep.setRtc = st.DirectiveSetRtc != 0;
    prep.pinWaitMs = PinWaitLineDelays * set.LineDelay;
    prep.txLineEnding = set.TxLineEnding;
    prep.deviceCheck = H().DeviceCheckRuns && H().DeviceCheckRuns();
    prep.applyDeviceCheck = [](const QString& reply) {
        if (H().ApplyDeviceCheck) H().ApplyDeviceCheck(reply);
        return H().DeviceFamilyText() == u"WEBmite" && L().LinkIsTcp.load() != 0;
    };
    auto jobAbort = job.abort;
    // The question is a dialog: it is asked on the GUI thread; Abort ends the wait.
    prep.askPin = [jobAbort] {
        auto pin = std::make_shared<QString>();
        RunOnGuiThread([pin] { *pin = AskPin(); }, jobAbort.get());
        return *pin;
    };
    prep.showNotice = [] {
        H().ShowNotice(QStringLiteral("Uploading"), 0, true);
        if (H().FocusTerminal) H().FocusTerminal();
    };
    UploadRun run;
    run.prepare = prep;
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
    run.number = job.number;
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
        // The worker goes on once the connect has ended (or at Abort).
        auto ended = std::make_shared<Semaphore>();
        const bool asked = RunOnGuiThread(
            [previous, ended] {
                const QString arrived = L().LastArrivedPort;
                H().SetComport(arrived.isEmpty() ? previous : arrived);
                H().Connect([ended] { ended->signal(); });
            },
            abort.get());
        if (asked) ended->wait(-1, abort.get());
    };
    // The pump leaves the link to the worker from before its first byte.
    PumpPause(link);
    // The worker's copy of the hold goes as it ends, after its end event.
    job.thread = thread_create([run, hold = UploadHold()]() mutable {
        {
            const LinkSendsFor sends(hold);
            UploadSourceThread(run);
        }
        hold.reset();
    });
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
    QString why;
    std::optional<QString> text = ReadProgramFile(path, &why);
    if (!text) {
        Print(QStringLiteral("File read failed!!"));
        PrintStatusLine(L(), SgrRed, u' ' + PrintableText(path) + QStringLiteral(": ") + why + u' ');
        return {};
    }
    return *text;
}

std::optional<QString> ReadProgramFile(const QString& path, QString* why) {
    QByteArray bytes;
    if (!ReadWholeFile(path, bytes, why)) return std::nullopt;
    if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
    return is_valid_utf8(bytes) ? QString::fromUtf8(bytes) : cp1252_decode(bytes);
}

namespace {
// An upload waits for its connect.
bool g_connecting = false;

void UploadConnected(const UploadSettings& set, bool attinyDrop, const QString& text) {
    UploadHooks& h = H();
    Link& link = L();
    SourceState& src = Source();
    if (link.Connected.load() != 1 || link.LinkState.load() == 0) {
        Print(QStringLiteral("Not connected!"));
        UploadHold().reset();
        return;
    }
    // The text as it was when the upload began, whatever came meanwhile.
    src.SourceText = text;
    const DeviceSpecState& st = h.SpecState();
    const bool attiny85 = IsAttiny85(h, st);
    // Crunch may already have removed the directive line.
    if (attiny85 && attinyDrop && FindSpecDirective(FirstLine(src.SourceText)) >= 0)
        src.SourceText = DropFirstLine(src.SourceText);
    StartThread(st, set, attiny85);
}
}  // namespace

void UploadSource() {
    UploadHooks& h = H();
    Link& link = L();
    SourceState& src = Source();
    if (JobRunning(Jobs().SourceUploadJob) || g_connecting) {
        PrintStatusLine(link, SgrRed, QStringLiteral(" An upload is still running: wait for its end or stop it "));
        return;
    }
    // One job owns the link: lines typed into an XMODEM stream would break
    // both. A job that hands its file over (a drop's list) acts for it.
    if (link.owner.HeldByOther()) {
        PrintStatusLine(link, SgrRed,
                        u' ' + LinkBusyLine(link.owner.HolderName()) + QStringLiteral(": try again when it has finished "));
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
    src.SourceText = StripMarkerLines(NormaliseLineEndings(DropEndOfFileMark(src.SourceText)));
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
        if (w.portSpeed) {
            // A port that is not there is said at once and changes no setting.
            const QString port = w.portSpeed->section(u':', 0, 0);
            if (!QFileInfo::exists(serial_device_path(port))) {
                PrintStatusLine(link, SgrRed, u' ' + port + QStringLiteral(": ") + serial_open_reason(ENOENT) + u' ');
                return;
            }
            h.ApplyPortSpeed(*w.portSpeed);
        }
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
        // The save name is the user's own ("B:/prog.bas" saves on B:); only
        // what would break the quoted word is refused.
        QString why;
        if (!IsQuotableBoardName(*name, &why)) {
            PrintStatusLine(link, SgrRed, QStringLiteral(" Upload refused: ") + why + u' ');
            return;
        }
    }

    // A key inside the program would act on the board (end AUTOSAVE early,
    // save and run half of it): nothing is sent. An ATTiny85 and a
    // "command" board take no AUTOSAVE.
    if (!IsAttiny85(h, st) && st.CurrentDeviceType != u"command" && RefuseTypedKey(src.SourceText)) return;

    link.owner.Take(LinkJob::ProgramUpload, QString::fromUtf16(kUploadJobName),
                    [](LinkHold hold) { UploadHold() = std::move(hold); });
    if (!UploadHold()) return;  // cannot happen: the link was free or ours above
    Print(QStringLiteral("Upload started"));
    // The upload goes on once the connect has ended.
    g_connecting = true;
    h.Connect([set, attinyDrop = choice.attinyDrop, text = src.SourceText] {
        g_connecting = false;
        UploadConnected(set, attinyDrop, text);
    });
}

bool IsCurrentUploadEnd(int number) { return number != 0 && number == Jobs().SourceUploadJob.number; }

void OnAutosaveFinished(int end, int elapsedMs, const QString& why) {
    UploadHooks& h = H();
    // The link is given back once the end is shown.
    const LinkHold hold = std::move(UploadHold());
    DeviceSpecState& st = h.SpecState();
    TransferJob& job = Jobs().SourceUploadJob;
    h.ShowProgressText(false);
    // The worker's last act was posting this event: collect it.
    if (job.thread) {
        thread_wait(job.thread, ThreadEndWaitMs);
        job.thread = 0;
    }
    const bool aborted = job.abort && job.abort->load() != 0;
    // A board that was not ready was reported as such; the upload never began.
    if (end == UploadEndNotStarted && !aborted) return;
    if (st.CurrentDeviceType == u"command") {
        st.CurrentDeviceType = st.SavedDeviceType;
        h.SelectDeviceFamily(st.CurrentDeviceType);
    }
    Print(QStringLiteral("Time taken: ") + QString::number(elapsedMs) + QStringLiteral("mS"));
    if (aborted) {
        PrintStatusLine(L(), SgrRed, QStringLiteral(" Upload aborted "));
        return;
    }
    // Only a program the board confirmed is run.
    if (end != UploadEndConfirmed) {
        PrintStatusLine(L(), SgrRed, u' ' + why + u' ');
        return;
    }
    if (st.DirectiveNoRun) return;
    const UploadSettings set = h.Settings();
    RunHold() = hold;
    h.ArmRunTimer(st.CurrentDeviceType.toLower() == u"attiny85" ? Attiny85RunDelayMs : set.AutosaveEndDelay);
}

void RunAfterUpload() {
    const LinkHold hold = std::move(RunHold());
    LinkActing acting(L().owner, hold);
    SendString(L(), QStringLiteral("RUN") + H().Settings().TxLineEnding);
    if (H().SpecState().DirectiveDisconnect == 1) {
        H().Disconnect();
        Print(QStringLiteral("Disconnected."));
    }
}

void DropRunAfterUpload() { RunHold().reset(); }

std::optional<AutosaveJob> PrepareAutosaveUpload(const QString& program) {
    UploadHooks& h = H();
    Link& link = L();
    if (program.isEmpty()) {
        Print(QStringLiteral("Nothing to load."));
        return std::nullopt;
    }
    if (!LinkIsUp(link)) {
        Print(QStringLiteral("Not connected!"));
        return std::nullopt;
    }
    const std::optional<FamilyEnds> family = h.FamilyRow(h.DeviceFamilyText());
    if (!family) {
        PrintStatusLine(link, SgrRed, QStringLiteral(" Unknown device family "));
        return std::nullopt;
    }
    const UploadSettings set = h.Settings();
    AutosaveJob job;
    job.program = DropEndOfFileMark(program);
    if (RefuseTypedKey(job.program)) return std::nullopt;
    job.autostart = family->autostart;
    job.terminator = EndKeyText(family->autoend) + set.TxLineEnding;
    job.tx = set.TxLineEnding;
    job.lineDelay = set.LineDelay;
    return job;
}

bool AutosaveUpload(Link& link, const AutosaveJob& job, const std::atomic<int>* abort) {
    // Lines and the notice's count are the window's: they go through the
    // event queue, in order.
    const auto say = [](const QString& text) { PostGuiCall([text] { Print(text); }); };
    const auto sayRed = [&link](const QString& text) {
        Link* l = &link;
        PostGuiCall([l, text] { PrintStatusLine(*l, SgrRed, text); });
    };
    const auto count = [](const QString& text) {
        PostGuiCall([text] {
            if (H().SetNoticeText) H().SetNoticeText(text);
        });
    };
    const auto aborted = [abort] { return abort && abort->load() != 0; };
    QString text = StripMarkerLines(NormaliseLineEndings(job.program));
    if (!text.endsWith(u'\n')) text += u'\n';
    QStringList lines = text.split(u'\n');
    lines.removeLast();
    AutosaveTypist typist(link, abort);
    EchoTracker& echoes = typist.echoes();
    const auto stopped = [&] {
        // Ctrl+C leaves AUTOSAVE without saving: no half program stays.
        typist.FinishEchoes();
        SendString(link, QStringLiteral("\x03"));
        sayRed(QStringLiteral(" Upload aborted "));
        return false;
    };
    // The board's answer instead of an echo: Ctrl+C at once, before another
    // line can run at its prompt.
    const auto refused = [&](qsizetype confirmed, bool started) {
        const QString more = typist.Interrupt();
        const QString shown = started ? more : echoes.Rest();
        if (!shown.isEmpty()) say(shown);
        sayRed(u' ' + EchoStopReason(echoes.Why(), confirmed, lines.size(), job.autostart, started) + u' ');
        return false;
    };
    say(typist.Start(job.autostart + job.tx, UploadRefusalWaitMs));
    if (echoes.Stopped()) return refused(0, true);
    const QString total = u'/' + QString::number(lines.size());
    count(QStringLiteral(" 1") + total);
    int missing = typist.StartEchoed() ? 0 : 1;
    for (qsizetype i = 1; i <= lines.size(); ++i) {
        if (aborted()) return stopped();
        typist.Type(lines[i - 1], job.tx, -1, true);
        const bool gone = typist.Gone() || !LinkIsUp(link) || link.lost.load();
        if (!gone && echoes.Stopped()) return refused(echoes.Echoed(), false);
        if (echoes.LatestEchoed()) missing = 0;
        if (aborted() && !gone) return stopped();
        // Until the board echoed a line it may be at its prompt: a second
        // line would run there.
        if (gone || (!echoes.LatestEchoed() && (!echoes.Heard() || ++missing >= UploadMissingEchoes))) {
            if (!gone) SendString(link, QStringLiteral("\x03"));
            sayRed(QStringLiteral(" Upload failed after line %1 of %2: %3 ")
                       .arg(echoes.Echoed())
                       .arg(lines.size())
                       .arg(gone ? QStringLiteral("the board is gone") : QStringLiteral("the board stopped answering")));
            return false;
        }
        if (!echoes.LatestEchoed()) echoes.GiveUp();
        if (i % UploadProgressEvery == 0) count(QString::number(i) + total);
    }
    if (aborted()) return stopped();
    int i = 0;
    const QString reply = typist.EndAndAwaitSave(job.terminator, AutosaveEndWaitLineDelays * job.lineDelay,
                                                 AutosaveSavedPolls, AutosaveSavedPollMs, Qt::CaseInsensitive, &i);
    // Only a save the board confirmed lets the caller store or run it.
    if (!reply.contains(QString::fromLatin1(SavedWord), Qt::CaseInsensitive)) {
        say(reply);
        // The board may still be in AUTOSAVE: Ctrl+C leaves it unsaved,
        // unless Ctrl+C is the end key itself (AUTO) and was just sent.
        if (LinkIsUp(link) && !job.terminator.startsWith(u'\x03')) SendString(link, QStringLiteral("\x03"));
        if (aborted()) {
            sayRed(QStringLiteral(" Upload aborted "));
            return false;
        }
        sayRed(QStringLiteral(" Upload failed: the board did not save the program "));
        return false;
    }
    say(QStringLiteral("Upload completed ") + QString::number(std::max(i, 1)));
    say(reply);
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
