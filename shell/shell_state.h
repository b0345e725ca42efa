#pragma once
// Process-wide values of the shell that do not come from the settings file.
#include <QString>
#include <QStringList>

struct ShellState {
    QString ProgramFolder;    // ends with '/'
    QString DataFolder;       // ends with '/'
    QString SettingsFileName = QStringLiteral("VELK.inf");
    QString IncomingFilePath;  // the joined command line, taken at start
    QString BuildDate;
    QString VersionText;
    QStringList VtModeNames;  // indexed by VtMode
    int QuitRequested = 0;
    int CurrentEventType = 0;
    int CurrentEventWindow = 0;
    int CurrentEventObject = 0;
};

ShellState& Shell();

// The release's build date and version.
constexpr int kBuildYear = 2024, kBuildMonth = 5, kBuildDay = 23;
inline const QString kVersionText = QStringLiteral("V5.2.8");
inline const QString kMainWindowTitle = QStringLiteral("Velk Control Centre");
