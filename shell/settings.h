#pragma once
// The program's settings: every value of the settings file (VELK.inf) with
// its start value, the lists stored there, and reading and writing the file.
// The file is read once at start and written once at exit; in between the
// values live here and nothing reloads them.
#include "shell/build_info.h"
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

#include "link/link_records.h"
#include "filemanager/file_manager_settings.h"
#include "link/link_settings.h"
#include "shell/families.h"

constexpr int kMaxRecentFolders = 10;

// The source encoder's passphrase when the user has not chosen one.
constexpr char16_t kDefaultEncodePassphrase[] = u"Copper lanterns drift low";
// A passphrase the user chose is kept in this file beside the settings file
// (readable by the user only), never in the settings file itself.
constexpr char16_t kPassphraseFileName[] = u"VELK.key";

// Values that the file holds start empty or 0 and get their defaults from
// LoadSettings (a missing file gives every default); the few set here are
// the start values of the running program. The link's values (port, speed,
// address, line endings and delays, ...) are the base record, which the link
// reads in place; the file manager's (window place, PC folder, recent
// folders, ...) are its own base record.
struct Settings : LinkSettings, FileManagerSettings {
    // Values of the running program (not read from the file).
    QString VersionText = VelkVersionText();
    QString BuildDate = VelkBuildDate();
    QString SettingsFileName = QStringLiteral("VELK.inf");
    QString DataFolder;                 // set by start-up, ends in "/"
    // Set by LoadSettings when the file could not be read: the line the
    // terminal shows at start.
    QString LoadProblem;

    // Info
    QString StoredBuildDate;

    // Windows
    WindowRect MainWindowRect;
    QString LinesToShow;
    int PresetGroup = 0;
    int ButtonHeight = 25;
    WindowRect HelpWindowRect;
    int FontSize = 0;                   // carried
    WindowRect HintWindowRect;

    // Device
    int UseLineDelayOnAutosave = 0;
    int MaximumIpLength = 0;            // carried
    QString RxLineEndingName = QStringLiteral("CRLF");
    QString RxLineEnding = QStringLiteral("\r\n");
    int RemoveIndentsOnLoad = 0;
    int SerialPollingInterval = 0;
    int CommsBufferSize = 0;
    int OverrideFileSettings = 0;
    int FileListTimeout = 0;            // carried

    // Network
    int IpControlPort = 0;
    int IpDataPort = 0;
    int EditorControlPort = 0;
    QString WelcomeMessage;

    // General
    int ShowFullMenus = 0;
    QString TextTypes;
    int UseXmodemForDragDrop = 0;
    int XmodemPadCharacter = 0;
    int TrimFilesOnTransfer = 0;
    QString FileTypesToTrim;
    int DontGrabFocus = 0;
    int AdviseWhenCopied = 0;
    int RetainPathInZip = 0;            // carried
    QString EncodePassphrase = QString::fromUtf16(kDefaultEncodePassphrase);

    // VTterminal
    QString TerminalFontName;
    int TerminalFontSize = 0;
    int ExtraCharPixels = 0;
    int ExtraLinePixels = 0;            // in use; the file holds this minus 1
    int DarkBackground = 0;
    int TerminalColumns = 0;
    int TerminalRows = 0;
    int DefaultColumns = 0;
    int DefaultRows = 0;
    int TabStops = 0;
    int AutoResizeWindow = 0;
    int ScrollBackBuffer = 0;
    int MaximumLineLength = 0;
    int Wordwrap = 0;
    int AutosaveEndDelay = 0;
    int VtWidth = 0;
    int VtHeight = 0;
    int Vt100FunctionKeys = 0;
    int XtermFunctionKeys = 0;
    int XtermMouse = 0;
    int MouseOnButtonUp = 0;
    int MouseScrollRate = 0;
    int ClickXShift = 0;
    int ClickYShift = 0;
    int Chr0AsSpace = 0;
    int TimestampNewlines = 0;

    // Colours, 0xBBGGRR
    int64_t VtBlack = 0;
    int64_t VtRed = 0;
    int64_t VtGreen = 0;
    int64_t VtYellow = 0;
    int64_t VtBlue = 0;
    int64_t VtMagenta = 0;
    int64_t VtCyan = 0;
    int64_t VtWhite = 0;

    // Device types
    int AutoConfigureDeviceType = 0;
    int DefaultFamilyIndex = 0;         // as stored; outside FamilyList it names no family
    DeviceFamilyList FamilyList;

    // myDeviceList
    QString ManualSetting;              // rebuilt from the connection controls before saving
    int LastUsed = 0;
    QString LastDevice;                 // nickname + "|" + device-specification line
    std::vector<Preset> Presets;

    // The other lists
    QStringList CommandHistory;
    std::vector<Macro> Macros;

    // Derived while loading
    int64_t DefaultBackColour = 0x000000;
    int64_t DefaultForeColour = 0xFFFFFF;
    int64_t CurrentBackColour = 0x000000;
    int64_t CurrentForeColour = 0xFFFFFF;
    int HistoryIndex = 0;
};

// The process-wide settings.
Settings& AppSettings();

// Reads the settings file at path into settings (every key has a default;
// a missing or unreadable file is no error), then applies the clamps and
// corrections. monitors: the desktop, primary monitor first.
void LoadSettings(Settings& settings, const QString& path, const std::vector<QRect>& monitors);
// Writes the whole file anew (creating its folder when needed). False when
// it could not be written, with the reason in *error; the old file is then
// left as it was.
bool SaveSettings(const Settings& settings, const QString& path, QString* error = nullptr);
// The same for AppSettings() and DataFolder + SettingsFileName.
void LoadSettings();
bool SaveSettings(QString* error = nullptr);
// Where LoadSettings() gets the monitor list from (the window code sets it).
void SetMonitorProvider(std::function<std::vector<QRect>()> provider);

// "$" and six upper-case hex digits, BBGGRR; only the last six digits count.
QString ColourToInfText(int64_t colour);
// The "Manual setting" line from the connection controls: the port box, the
// address box, the speed box and the "Connected device" box. Empty when the
// boxes name no link (no port chosen, or TCPIP without an address): the
// stored line is then kept, so no empty port word is ever written.
QString BuildManualSetting(const QString& port, const QString& address, const QString& speed,
                           const QString& family);
// The user's Documents folder with a trailing "/": an empty "PC start folder"
// becomes this.
QString DocumentsFolder();

// "Copy INF files": the two copies offered, in order.
struct InfCopy {
    const char16_t* title;          // save dialog title
    const char16_t* default_name;   // default file name in the dialog
    const char16_t* source_name;    // file in the data folder
};
constexpr InfCopy kInfCopies[] = {
    {u"Copy Tarvex5.inf to:", u"Tarvex5.inf.bak", u"Tarvex5.inf"},
    {u"Copy VELK.inf to:", u"VELK.inf.bak", u"VELK.inf"},
};
// Copies the file byte for byte. Empty on success, else a short text for a
// message box.
QString CopyInfFile(const QString& source, const QString& target);
