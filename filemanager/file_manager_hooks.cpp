// The file manager's hooks, its settings record and the current family.
#include "filemanager/file_manager_hooks.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "filemanager/file_manager_settings.h"

namespace {
// Stays null until SetFileManagerSettings is called; the record it points to is not owned here.
FileManagerSettings* g_settings = nullptr;
FileManagerFamily g_family;
}  // namespace

// Gives the shell's record once one is set, else a local record with the defaults; anything
// written to that local record before the shell sets its own is not carried over.
FileManagerSettings& FileManagerSettingsOf() {
    static FileManagerSettings own;
    return g_settings ? *g_settings : own;
}

void SetFileManagerSettings(FileManagerSettings* settings) { g_settings = settings; }

FileManagerHooks& FileManagerHooksOf() {
    static FileManagerHooks hooks;
    return hooks;
}

// A missing hook or a name with no matching row gives a one-drive "files" family that keeps the
// box's text as its name, with flash and fnstart left at 0.
FileManagerFamily FindCurrentFamily() {
    const FileManagerHooks& h = FileManagerHooksOf();
    const QString name = h.DeviceFamilyText ? h.DeviceFamilyText() : QString();
    if (h.FindFamily)
        if (std::optional<FileManagerFamily> found = h.FindFamily(name)) return *found;
    FileManagerFamily unknown;
    unknown.Fname = name;
    unknown.drives = 1;
    unknown.filesCMD = QStringLiteral("files");
    return unknown;
}

const FileManagerFamily& CurrentFamily() { return g_family; }

const FileManagerFamily& MakeCurrentFamily() {
    // Overwrites the record in place, so references taken earlier from CurrentFamily see the new
    // family.
    g_family = FindCurrentFamily();
    return g_family;
}

QString ProgramFolder() { return QCoreApplication::applicationDirPath() + u'/'; }

QString CompanionEditorProgram() {
    const QString beside = ProgramFolder() + QStringLiteral("Tarvex");
    // When no executable sits beside the program, the bare name is returned for a PATH lookup.
    return QFileInfo(beside).isExecutable() ? beside : QStringLiteral("Tarvex");
}

QString EditorNotStartedLine() {
    return QStringLiteral("Cannot start the editor \"%1\": it must be on PATH or beside VELK in %2")
        .arg(CompanionEditorProgram(), ProgramFolder());
}
