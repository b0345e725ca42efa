#include "shell/app.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include <cstdio>

#include "platform/events.h"
#include "platform/gui/event_loop.h"
#include "platform/quit_signals.h"
#include "platform/single_instance.h"
#include "shell/lifecycle.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "shell/shell_state.h"
#include "shell/startup.h"
#include "terminal/terminal.h"

void HandOverReceived(const QByteArray& data) {
    // The path travels inside its event, so a later hand-over cannot replace it.
    event_post_typed(WindowMain, EventOpenFile, ObjectHandOver, 0, {}, DecodeHandOver(data));
}

namespace {
void PostCloseRequest() {
    ShellEvent e;
    e.code = EventCloseRequest;
    event_queue().post(std::move(e));
}
}  // namespace

int ApplicationMain(int argc, char** argv) {
    ShellState& s = Shell();
    SetProcessDefaults();
    QString local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    AppSettings().DataFolder = FindDataFolder(s.ProgramFolder, local, QDir::homePath());

    QStringList args;
    for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    const CommandLineRequest request = ReadCommandLine(args, QDir::currentPath());
    switch (request.kind) {
    case CommandLineRequest::Usage: std::fputs(qUtf8Printable(UsageText()), stdout); return 0;
    case CommandLineRequest::Version:
        std::printf("velk %s (build date %s)\n", qUtf8Printable(AppSettings().VersionText),
                    qUtf8Printable(AppSettings().BuildDate));
        return 0;
    case CommandLineRequest::Error: std::fprintf(stderr, "%s\n", qUtf8Printable(request.text)); return 2;
    case CommandLineRequest::File: break;
    }
    // Absolute here: a running VELK that gets it handed over has another
    // working folder.
    s.IncomingFilePath = request.text;

    // A second start needs no display: it hands its path over and ends.
    // Without a private folder for the socket this start runs on its own:
    // refusing to start would let another user block VELK.
    QString no_instance_reason;
    const QString instance_name = single_instance_default_name(&no_instance_reason);
    const QByteArray payload = EncodeHandOver(s.IncomingFilePath);
    if (!instance_name.isEmpty()) {
        InstanceOutcome early = single_instance_hand_over(instance_name, payload);
        if (early.role == InstanceRole::HandedOver) return 0;
        if (early.role == InstanceRole::Failed) {
            std::fprintf(stderr, "velk: %s\n", qUtf8Printable(early.error));
            return 1;
        }
    } else {
        std::fprintf(stderr, "velk: other starts cannot hand files to this one: %s\n",
                     qUtf8Printable(no_instance_reason));
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velk"));
    // Before the socket exists: a close request that comes as soon as others
    // can see this instance is queued and still ends with the settings written.
    quit_signals_install();
    if (!instance_name.isEmpty()) {
        InstanceOutcome outcome = single_instance_start(instance_name, payload, HandOverReceived);
        if (outcome.role == InstanceRole::HandedOver) return 0;
        if (outcome.role == InstanceRole::Failed) {
            std::fprintf(stderr, "velk: %s\n", qUtf8Printable(outcome.error));
            return 1;
        }
    }
    QObject::connect(&app, &QGuiApplication::commitDataRequest, PostCloseRequest);

    StartProgram();
    if (instance_name.isEmpty())
        PrintTerminalLine(QStringLiteral("\x1b[41m Other starts cannot hand files to this VELK: ") + no_instance_reason +
                          QStringLiteral(" \x1b[0m"));
    if (!event_loop_quitting()) app.exec();
    StopProgram();
    single_instance_stop();
    return 0;
}
