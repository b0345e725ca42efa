#pragma once
// Process-wide values of the shell that do not come from the settings file.
#include <QString>
#include <QStringList>

struct ShellState {
    QString ProgramFolder;     // ends with '/'
    QString IncomingFilePath;  // the joined command line, taken at start; then the file handed over last
    QString StartupFile;       // the command line's file, for the start-up alone
    QStringList VtModeNames;   // indexed by VtMode
    int QuitRequested = 0;
    int CurrentEventType = 0;
    int CurrentEventWindow = 0;
    int CurrentEventObject = 0;
};

ShellState& Shell();

// Process-wide values that come from the settings file, and the version and
// data folder, live in Settings (shell/settings.h).

// The release's build date.
constexpr int kBuildYear = 2024, kBuildMonth = 5, kBuildDay = 23;
inline const QString kMainWindowTitle = QStringLiteral("Velk Control Centre");
