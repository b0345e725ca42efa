// Companion-editor servers wired into the main window and the link.
#include "shell/editor_link.h"

#include <memory>

#include "link/editor_servers.h"
#include "link/link.h"
#include "platform/gui/timers.h"
#include "shell/debug_log.h"
#include "shell/dispatch.h"
#include "shell/link_gui.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "terminal/terminal.h"
#include "transfer/upload.h"

namespace {

// Both servers live from StartEditorServers to StopEditorServers. The link hooks reach the data
// server only through g_data.
std::shared_ptr<PortServer> g_data;
std::shared_ptr<PortServer> g_control;
// Set by a "/load" and read when TimerControlLoad fires; a second "/load" before then replaces the
// path and re-arms the timer.
QString g_load_path;  // ControlLoadPath

// Builds a server description without starting it. vtMode points at the link's own VtMode, so the
// server reads the current mode, and the start is announced only with full menus.
std::shared_ptr<PortServer> MakeServer(int kind, int port, const char* label, int delay) {
    const Settings& cfg = AppSettings();
    auto s = std::make_shared<PortServer>();
    s->kind = kind;
    s->port = port;
    s->label = QString::fromLatin1(label);
    s->startDelayMs = delay;
    s->vtMode = &AppLink().VtMode;
    s->announceStart = cfg.ShowFullMenus == 1;
    s->welcome = cfg.WelcomeMessage;
    return s;
}

}  // namespace

void StartEditorServers() {
    const Settings& cfg = AppSettings();
    g_data = MakeServer(DataPortKind, cfg.IpDataPort, "   Data", DataPortStartDelayMs);
    g_control = MakeServer(ControlPortKind, cfg.IpControlPort, "Control", ControlPortStartDelayMs);
    LinkHooks& hooks = AppLink().hooks;
    // The hook is true only while the data server exists and has a client.
    hooks.DataClientConnected = [] { return g_data && g_data->currentClient() != nullptr; };
    hooks.SendToDataClient = [](const QByteArray& bytes) {
        QString why;
        // A failed send is only logged; with no data server the bytes are dropped without a word.
        if (g_data && !SendToClient(*g_data, bytes, &why))
            AppendDebugLog(QStringLiteral("Data port: ") + why);
    };
    StartPortServer(g_data);
    StartPortServer(g_control);
}

void StopEditorServers() {
    // Both are told first, then each gets its time.
    for (const auto& s : {g_data, g_control}) RequestPortServerStop(s);
    StopPortServer(g_data, ShutdownWorkerWaitMs);
    StopPortServer(g_control, ShutdownWorkerWaitMs);
    LinkHooks& hooks = AppLink().hooks;
    // The hooks are cleared after the servers stop, so the link no longer calls into them.
    hooks.DataClientConnected = nullptr;
    hooks.SendToDataClient = nullptr;
}

void OnServerStatus(const ShellEvent& e) { PrintTerminalLine(e.text); }

void OnServerData(const ShellEvent& e) {
    Link& link = AppLink();
    // Bytes from the data port go to the board as typed keys; any other kind is a control-port
    // message.
    if (e.type == DataPortKind) {
        const int count = static_cast<int>(e.data.size());
        if (count <= 0) return;
        // The editor types for the user: while a job holds the link its
        // bytes are refused like keys, never put into the job's own.
        if (!SendTypedKeys(link, e.data)) return;
        const int mode = link.VtMode.load();
        if (mode == VtModeMonitor && link.hooks.ShowMonitorBytes) {
            // In the two monitor modes the sent bytes are also echoed in reverse video (ESC[7m)
            // through the monitor hooks.
            WriteToTerminal(QStringLiteral("\x1b[7m"));
            link.hooks.ShowMonitorBytes(e.data.constData(), count);
        } else if (mode == VtModeHexMonitor && link.hooks.ShowHexMonitorBytes) {
            WriteToTerminal(QStringLiteral("\x1b[7m"));
            link.hooks.ShowHexMonitorBytes(e.data.constData(), count);
        }
        return;
    }
    if (!e.text.isEmpty()) PrintTerminalLine(e.text);
    const ControlCommand command = ParseControlMessage(QString::fromUtf8(e.data));
    if (command.kind != ControlCommand::Load) return;
    QString why;
    if (!CheckLoadPath(command.path, &why)) {
        QString shown = command.path;
        // Control characters below 0x20 and DEL become '?', so the echoed path cannot send control
        // codes or escape sequences to the terminal.
        for (QChar& c : shown)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = u'?';
        PrintTerminalLine(QStringLiteral("\x1b[91m/load refused: ") + why + QStringLiteral(" (") + shown +
                          QStringLiteral(")\x1b[0m"));
        return;
    }
    BringMainWindowToFront();
    g_load_path = command.path;
    // The load does not run at once; it runs when the timer fires ControlLoadDelayMs later.
    timer_add(WindowMain, TimerControlLoad, ControlLoadDelayMs);
}

void OnControlLoadTimer() {
    // Removing the timer makes each "/load" load only once.
    timer_remove(WindowMain, TimerControlLoad);
    LoadFileForDevice(g_load_path);
}
