// The device-specification line and presets in the window, and the device check.
#include "shell/device_spec_gui.h"

#include <memory>
#include <utility>

#include "filemanager/file_manager.h"
#include "link/connect.h"
#include "link/device_query.h"
#include "link/link.h"
#include "link/link_ids.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/menus.h"
#include "platform/threads.h"
#include "shell/link_gui.h"
#include "shell/main_menu.h"
#include "shell/main_window.h"
#include "shell/main_window_ids.h"
#include "shell/notice.h"
#include "shell/settings.h"
#include "shell/settings_changed.h"
#include "shell/shell_ids.h"
#include "shell/shell_state.h"
#include "terminal/terminal.h"

namespace {
// The check's worker ends right after it posted its result.
constexpr int kCheckEndWaitMs = 1000;

SpecControls ReadControls() {
    SpecControls c;
    // The editable port box shows nothing for "no port", which the rules
    // know as the list's blank entry. What is typed there is one word: the
    // blank of that entry, or one typed by mistake, is no part of the name.
    c.SerialPort = control_get_text(ControlSerialPort).trimmed();
    if (c.SerialPort.isEmpty()) c.SerialPort = QString::fromUtf16(kNoPort);
    c.IpAddress = control_get_text(ControlIpAddress).trimmed();
    // The speed in use: the baud list cannot show one that is not an item.
    c.Baud = AppSettings().SerialSpeed;
    c.DeviceType = control_get_text(ControlDeviceType);
    c.Nickname = control_get_text(ControlNickname);
    c.DeviceSpec = control_get_text(ControlDeviceSpec);
    return c;
}

void SelectIgnoringCase(int control, const QString& text) {
    for (const QString& item : control_items(control))
        if (item.compare(text, Qt::CaseInsensitive) == 0) {
            control_set_text(control, item);
            return;
        }
}

void SelectExact(int control, const QString& text) {
    if (control_items(control).contains(text)) control_set_text(control, text);
}

// What the parser reads of the link's and the shell's state.
void StateFromApp(DeviceSpecState& st) {
    st.CurrentLinkId = AppLink().CurrentLinkId;
    st.IncomingFilePath = Shell().IncomingFilePath;
}

// The device check under way: its worker asks the board, the window goes on.
struct DeviceCheck {
    int thread = 0;
    std::shared_ptr<std::atomic<int>> abort;
    int generation = 0;                       // which start a result belongs to
    std::vector<std::function<void()>> then;  // what follows the check
    // The worker's hold, to revoke when it is given up on; only the worker
    // keeps it alive, so that the link is given back as it ends.
    std::weak_ptr<LinkHoldToken> hold;
    bool byButton = false;                    // "Device?" asked: the user waits to see the answer
};

// "Device?" shows at once that it waits for the board: in a notice (when
// none is shown) and in the file manager's status line.
constexpr const char16_t* kWaitingText = u"Device?: waiting for the board\u2026";

void ShowCheckWaiting() {
    const QString text = QString::fromUtf16(kWaitingText);
    if (!NoticeOpen()) ShowNotice(text, -1, 0);
    ShowFileManagerStatus(text);
}

// The waiting notice goes when the check ends without an answer to show.
void CloseCheckWaiting() {
    if (NoticeOpen() && control_get_text(ControlNoticeText) == QString::fromUtf16(kWaitingText)) CloseNotice();
}
DeviceCheck& Check() {
    static DeviceCheck run;
    return run;
}

struct DeviceCheckResult {
    bool otherReader = false;       // another job held the link: nothing was asked
    QString holder;                 // which
    std::optional<QString> reply;   // none: no prompt to Ctrl+C, or Abort
};

void DeviceCheckEnded(int generation, const DeviceCheckResult& r) {
    DeviceCheck& run = Check();
    // A worker given up on comes back late: nothing of it is left.
    if (generation != run.generation || run.thread == 0) return;
    // Its last act was posting this.
    thread_wait(run.thread, kCheckEndWaitMs);
    run.thread = 0;
    const bool aborted = run.abort && run.abort->load() != 0;
    run.abort.reset();
    const std::vector<std::function<void()>> then = std::move(run.then);
    run.then.clear();
    const bool byButton = std::exchange(run.byButton, false);
    if (byButton) CloseCheckWaiting();
    if (aborted)
        PrintStatusLine(AppLink(), SgrRed, QStringLiteral(" Device check aborted "));
    else if (r.otherReader)
        PrintStatusLine(AppLink(), SgrRed,
                        u' ' + LinkBusyLine(r.holder.isEmpty() ? QStringLiteral("a file transfer") : r.holder) +
                            QStringLiteral(": try again when it has finished "));
    else if (r.reply)
        ApplyDeviceAnswer(*r.reply, byButton);
    else if (byButton)
        PrintStatusLine(AppLink(), SgrRed,
                        QStringLiteral(" Device?: the board gave no prompt after Ctrl+C, so it was not asked what it is "));
    for (const auto& next : then) next();
}

void RunAction(const SpecAction& a) {
    switch (a.kind) {
    case SpecActionKind::PrintTerminalLine: PrintTerminalLine(a.text); break;
    case SpecActionKind::ShowNotice: ShowNotice(a.text, a.number, 0); break;
    case SpecActionKind::Disconnect: GuiDisconnect(); break;
    case SpecActionKind::ApplyPortSpeed: ApplyPortSpeed(AppLink(), a.text); break;
    case SpecActionKind::ChangeLinkSpeed: ChangeLinkSpeed(AppLink(), a.text); break;
    case SpecActionKind::ShowLinkControls:
        control_show(ControlIpAddress, a.number == 1);
        control_show(ControlBaud, a.number != 1);
        break;
    case SpecActionKind::LeaveTcpipPort:
        if (control_get_text(ControlSerialPort) == QString::fromUtf16(kTcpipPort)) {
            control_set_text(ControlSerialPort, QString::fromUtf16(kNoPort));
            sleep_ms(kTcpipSwitchPauseMs);
        }
        break;
    case SpecActionKind::SetBaudList: ShowSerialSpeed(a.text); break;
    case SpecActionKind::SetPortList: SelectExact(ControlSerialPort, a.text); break;
    case SpecActionKind::SetIpBox: control_set_text(ControlIpAddress, a.text); break;
    case SpecActionKind::SetDeviceTypeList:
        SelectIgnoringCase(ControlDeviceType, a.text);
        LinkSetDeviceFamily(AppLink(), control_get_text(ControlDeviceType));
        break;
    case SpecActionKind::CheckTxLineEnding:
        menu_item_check(WindowMain, ItemTxCrLf, a.text == u"CRLF");
        menu_item_check(WindowMain, ItemTxCr, a.text == u"CR");
        menu_item_check(WindowMain, ItemTxLf, a.text == u"LF");
        break;
    }
}
}  // namespace

QString ApplyDeviceSpecLine(const QString& text, bool apply, const CrunchFunction& crunch) {
    DeviceSpecState& st = SpecState();
    StateFromApp(st);
    ParseDeviceSpecResult r = ParseDeviceSpec(text, apply, st, AppSettings(), crunch);
    SettingsChanged();
    for (const SpecAction& a : r.actions) RunAction(a);
    // A program's own line changes the link in use as a preset does.
    if (!r.text.isEmpty()) ShowLinkInUse();
    return r.text;
}

void RebuildDeviceSpecFromControls() {
    SpecControls c = ReadControls();
    RebuildDeviceSpec(c);
    control_set_text(ControlDeviceSpec, c.DeviceSpec);
}

void ShowLinkInUse() {
    const Settings& s = AppSettings();
    const bool tcp = s.LinkIsTcp != 0;
    control_show(ControlIpAddress, tcp);
    control_show(ControlBaud, !tcp);
    if (tcp) {
        control_set_text(ControlSerialPort, QString::fromUtf16(kTcpipPort));
        if (!s.TcpipAddress.isEmpty()) control_set_text(ControlIpAddress, s.TcpipAddress + u':' + s.TcpipPort);
    } else {
        control_set_text(ControlSerialPort, PortIsNotSet(s.Comport) ? QString() : s.Comport);
        ShowSerialSpeed(s.SerialSpeed);
    }
    SpecControls c = ReadControls();
    // A type the "Connected device" list lacks (vgamite) is still the one
    // the line was parsed for: its word stays.
    const QString parsed = SpecState().CurrentDeviceType;
    bool listed = false;
    for (const QString& item : control_items(ControlDeviceType))
        listed = listed || item.compare(parsed, Qt::CaseInsensitive) == 0;
    if (!parsed.isEmpty() && !listed) c.DeviceType = parsed;
    RebuildDeviceSpec(c);
    control_set_text(ControlDeviceSpec, c.DeviceSpec);
}

void AddSpecTokenFromOptions() {
    SpecControls c = ReadControls();
    AddSpecToken(c, control_get_text(ControlSpecOptions));
    control_set_text(ControlDeviceSpec, c.DeviceSpec);
    RebuildDeviceSpecFromControls();
}

void SavePresetFromControls() {
    Settings& s = AppSettings();
    QString name = control_get_text(ControlNickname).trimmed();
    if (name.isEmpty())
        name = dialog_input(QStringLiteral("Save as..."),
                            QStringLiteral("Name to save device specifications as?\nUsing an existing name will "
                                           "update that device."),
                            QStringLiteral("MYmite"))
                   .trimmed();
    if (!name.isEmpty()) {
        SavePresetResult r = SavePreset(s.Presets, name, control_get_text(ControlDeviceSpec).trimmed());
        if (!r.message.isEmpty()) dialog_message(QStringLiteral("Save settings"), r.message);
    }
    BuildMainMenu();
    LabelPresetButtons();
}

void ChoosePresetAt(int index) {
    Settings& s = AppSettings();
    std::optional<PresetChoice> choice = ChoosePreset(s.Presets, index, s.LastUsed, AppLink().Connected);
    if (!choice) return;
    if (choice->stillConnectedNotice)
        ShowNotice(QStringLiteral("You are still connected!!!"), kStillConnectedNoticeMs, 0);
    s.LastUsed = choice->LastUsed;
    control_set_text(ControlDeviceSpec, choice->spec);
    control_set_text(ControlNickname, choice->nickname);
    ApplyDeviceSpecLine(control_get_text(ControlDeviceSpec), true);
}

bool DeviceCheckRuns() {
    return DetectDeviceTypeRuns(AppLink().LinkState, control_get_text(ControlDeviceType),
                                AppSettings().AutoConfigureDeviceType, Shell().CurrentEventObject);
}

void ApplyDeviceAnswer(const QString& reply, bool shownInStatus) {
    Settings& s = AppSettings();
    Link& link = AppLink();
    QStringList names;
    for (const DeviceFamily& f : s.FamilyList) names.append(f.Fname);
    DeviceDetection d = DetectDeviceType(reply, names, control_get_text(ControlDeviceType),
                                         SpecState().CurrentDeviceType, s.AutoConfigureDeviceType);
    if (d.setDeviceType) {
        SelectIgnoringCase(ControlDeviceType, d.family);
        SpecState().CurrentDeviceType = control_get_text(ControlDeviceType);
        LinkSetDeviceFamily(link, SpecState().CurrentDeviceType);
        RebuildDeviceSpecFromControls();
    }
    if (!d.notice.isEmpty()) ShowNotice(d.notice, kDetectNoticeMs, 0);
    // The notice goes after a while; the file manager's status keeps the answer.
    if (shownInStatus && !d.notice.isEmpty()) ShowFileManagerStatus(d.notice);
    if (!d.terminalLine.isEmpty()) PrintTerminalLine(d.terminalLine);
}

void CheckDeviceFromButton() {
    if (!DeviceCheckRuns()) {
        const QString family = control_get_text(ControlDeviceType);
        const bool connected = AppLink().LinkState != 0;
        PrintStatusLine(AppLink(), SgrRed,
                        connected ? QStringLiteral(" Device?: a board set as \"%1\" is not asked what it is ").arg(family)
                                  : QStringLiteral(" Device?: not connected to a board "));
        return;
    }
    Check().byButton = true;
    ShowCheckWaiting();
    DetectDeviceTypeOnBoard();
}

void DetectDeviceTypeOnBoard(std::function<void()> then) {
    DeviceCheck& run = Check();
    if (!DeviceCheckRuns()) {
        if (then) then();
        return;
    }
    // One check at a time: the one under way answers for both.
    if (run.thread != 0) {
        if (then) run.then.push_back(std::move(then));
        return;
    }
    Link& link = AppLink();
    run.abort = std::make_shared<std::atomic<int>>(0);
    if (then) run.then.push_back(std::move(then));
    const int generation = ++run.generation;
    auto abort = run.abort;
    const QString tx = AppSettings().TxLineEnding;
    // A job that holds the link would get the questions in its stream.
    LinkHold hold;
    link.owner.Take(LinkJob::DeviceCheck, QStringLiteral("the device check"), [&hold](LinkHold h) { hold = std::move(h); });
    run.hold = hold;
    run.thread = thread_create([&link, abort, generation, tx, hold]() mutable {
        auto result = std::make_shared<DeviceCheckResult>();
        {
            const LinkSendsFor sends(hold);
            LinkReaderClaim claim(link);
            if (!claim.owned() || !link.owner.Holds(hold)) {
                result->otherReader = true;
                result->holder = link.owner.HolderName();
            }
            else result->reply = AskDeviceName(link, tx, abort.get());
        }
        PostGuiCall([result, generation] { DeviceCheckEnded(generation, *result); });
        hold.reset();
    });
}

bool DeviceCheckRunning() { return Check().thread != 0; }

void AbortDeviceCheck() {
    if (Check().abort) Check().abort->store(1);
}

void StopDeviceCheck(int wait_ms) {
    DeviceCheck& run = Check();
    if (run.thread == 0) return;
    AbortDeviceCheck();
    // Never killed: a worker that does not end in time is given up, and the
    // link with it (it can send nothing more).
    if (!thread_wait(run.thread, wait_ms)) {
        thread_abandon(run.thread);
        AppLink().owner.Revoke(run.hold.lock());
    }
    run.hold.reset();
    // Its result, still in the event queue, finds nothing to finish.
    ++run.generation;
    run.thread = 0;
    run.abort.reset();
    run.then.clear();
}

void RestoreLastDevice() {
    const Settings& s = AppSettings();
    LastDeviceParts last = SplitLastDevice(s.LastDevice);
    control_set_text(ControlNickname, last.nickname);
    control_set_text(ControlDeviceSpec, last.spec);
    RebuildDeviceSpecFromControls();
    if (!last.nickname.isEmpty()) {
        int i = FindPreset(s.Presets, last.nickname);
        if (i >= 0) {
            control_set_text(ControlDeviceSpec, s.Presets[i].spec);
            ApplyDeviceSpecLine(control_get_text(ControlDeviceSpec), false);
        }
    }
    if (s.ShowFullMenus == 0) {
        SpecControls c = ReadControls();
        ApplyManualSetting(c, s.ManualSetting);
        control_set_text(ControlIpAddress, c.IpAddress);
        SelectExact(ControlSerialPort, c.SerialPort);
        ShowSerialSpeed(c.Baud);
        SelectIgnoringCase(ControlDeviceType, c.DeviceType);
        control_set_text(ControlDeviceSpec, c.DeviceSpec);
    }
    // The line Connect will apply is the link in use from the start: the
    // port, speed and family controls and the settings follow it.
    if (ApplyDeviceSpecLine(control_get_text(ControlDeviceSpec), false).isEmpty()) ShowLinkInUse();
}
