/*
 * Reads and writes the settings file through one table, kKeys, whose rows each give a group, a
 * key, a storage kind and the Settings member holding the value. LoadSettings walks the table,
 * reading each row with its default and then applying its Fix; SaveSettings walks it in the same
 * order to write the rows back, undoing StoredMinusOne. Lists become numbered keys, rectangles
 * four keys, and the encode passphrase lives in its own file beside the settings file. A file
 * holding none of the table's groups is copied aside and the defaults are used.
 */
#include "shell/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdio>
#include <limits>

#include "platform/settings_file.h"
#include "platform/text_number.h"

namespace {

// The upper bound for clamps that only need a lower bound, and the guard that keeps
// StoredMinusOne's increment from overflowing.
constexpr int kIntMax = std::numeric_limits<int>::max();

// How a table row is stored.
enum class Kind {
    // Comment rows are written with add_comment on save and skipped entirely on load.
    Comment,  // a comment line; key holds its text
    Int,
    Text,
    // Read through text_to_number on load and written back by ColourToInfText, which keeps only
    // the low 24 bits.
    Colour,   // text in the file, a number in memory
    // Example: the row with key "Main" is stored as MainX, MainY, MainW and MainH, each falling
    // back to the matching rect_default member.
    Rect,     // four int keys: key + "X", "Y", "W", "H"
    // Keys numbered from 0 up to ListCount are read with empty ones skipped, and they are written
    // back renumbered from 0.
    List,     // numbered keys, see ListKind
};

// Decides both how many numbers ReadList tries and which Settings container receives each entry.
enum class ListKind { Families, Presets, History, Macros, RecentFolders, RecentTcpip };

// What LoadSettings does to a value after reading it.
enum class Fix {
    None,
    Clamp,             // into lo..hi
    ZeroOutside,       // outside lo..hi becomes 0
    DefaultOutside,    // outside lo..hi becomes the default
    FiftyBecomes200,   // an old default that was too short
    StoredMinusOne,    // the file holds the value in use minus one
    AppendMmc,         // " mmc" appended when "mmc" is missing
    EmptyIsDocuments,  // an empty folder becomes the Documents folder
    LineEnding,        // the name also sets the line-ending characters
    NotNegativeXY,     // rectangle x and y below 0 become 0
};

// One row of kKeys. Only the member pointer that matches kind is used, so for a Text row
// int_field, colour_field and rect_field stay null. When write_from is set it replaces text_field
// as the value saved, which lets a row read into one member and write from another.
struct SettingKey {
    const char16_t* group;
    const char16_t* key;
    Kind kind;
    int int_default = 0;
    const char16_t* text_default = u"";
    int Settings::*int_field = nullptr;
    QString Settings::*text_field = nullptr;
    int64_t Settings::*colour_field = nullptr;
    WindowRect Settings::*rect_field = nullptr;
    WindowRect rect_default{};
    ListKind list = ListKind::Families;
    Fix fix = Fix::None;
    // Read only by Clamp, ZeroOutside and DefaultOutside; every other fix ignores them.
    int lo = 0;
    int hi = 0;
    QString Settings::*write_from = nullptr;  // written from another value; not read when text_field is null
    QString Settings::*ending = nullptr;      // Fix::LineEnding: the characters
};

using S = Settings;

// clang-format off
// Every key of the file in write order; load and save both walk this table.
const SettingKey kKeys[] = {
    {.group = u"Info", .key = u"Version", .kind = Kind::Text, .write_from = &S::VersionText},
    {.group = u"Info", .key = u"Build date", .kind = Kind::Text, .text_default = u"2022/01/01", .text_field = &S::StoredBuildDate, .write_from = &S::BuildDate},
    {.group = u"Info", .key = u"Data folder", .kind = Kind::Text, .write_from = &S::DataFolder},

    {.group = u"Windows", .key = u"Main Window", .kind = Kind::Comment},
    {.group = u"Windows", .key = u"Main", .kind = Kind::Rect, .rect_field = &S::MainWindowRect, .rect_default = {200, 200, 900, 700}},
    {.group = u"Windows", .key = u"Lines to show", .kind = Kind::Text, .text_default = u"111111", .text_field = &S::LinesToShow},
    {.group = u"Windows", .key = u"Preset group", .kind = Kind::Int, .int_default = 0, .int_field = &S::PresetGroup},
    {.group = u"Windows", .key = u"Button height", .kind = Kind::Int, .int_default = 25, .int_field = &S::ButtonHeight},
    {.group = u"Windows", .key = u"Help Window", .kind = Kind::Comment},
    {.group = u"Windows", .key = u"Help", .kind = Kind::Rect, .rect_field = &S::HelpWindowRect, .rect_default = {200, 200, 700, 560}, .fix = Fix::NotNegativeXY},
    {.group = u"Windows", .key = u"FontSize", .kind = Kind::Int, .int_default = 10, .int_field = &S::FontSize},
    {.group = u"Windows", .key = u"File Window", .kind = Kind::Comment},
    // Wide enough by default for both button rows of the file manager.
    {.group = u"Windows", .key = u"File", .kind = Kind::Rect, .rect_field = &S::FileWindowRect, .rect_default = {200, 200, 880, 400}, .fix = Fix::NotNegativeXY},
    {.group = u"Windows", .key = u"Splitter", .kind = Kind::Int, .int_default = 430, .int_field = &S::FileSplitter},
    {.group = u"Windows", .key = u"Column1", .kind = Kind::Int, .int_default = 180, .int_field = &S::FileColumn1},
    {.group = u"Windows", .key = u"Column2", .kind = Kind::Int, .int_default = 90, .int_field = &S::FileColumn2},
    {.group = u"Windows", .key = u"Column3", .kind = Kind::Int, .int_default = 130, .int_field = &S::FileColumn3},
    {.group = u"Windows", .key = u"PC start folder", .kind = Kind::Text, .text_field = &S::PcFolder, .fix = Fix::EmptyIsDocuments},
    {.group = u"Windows", .key = u"Hint Window", .kind = Kind::Comment},
    {.group = u"Windows", .key = u"Hint", .kind = Kind::Rect, .rect_field = &S::HintWindowRect, .rect_default = {200, 200, 400, 600}, .fix = Fix::NotNegativeXY},

    {.group = u"Device", .key = u"Comport", .kind = Kind::Text, .text_default = u"not set", .text_field = &S::Comport},
    {.group = u"Device", .key = u"SerialSpeed", .kind = Kind::Text, .text_default = u"38400", .text_field = &S::SerialSpeed},
    {.group = u"Device", .key = u"TCPIP address", .kind = Kind::Text, .text_default = u"localhost", .text_field = &S::TcpipAddress},
    {.group = u"Device", .key = u"TCPIP port", .kind = Kind::Text, .text_default = u"3001", .text_field = &S::TcpipPort},
    {.group = u"Device", .key = u"Device on TCPIP", .kind = Kind::Int, .int_default = 0, .int_field = &S::LinkIsTcp},
    {.group = u"Device", .key = u"PicoPort", .kind = Kind::Text, .text_default = u"not set", .text_field = &S::PicoPort},
    {.group = u"Device", .key = u"Use line delay on Autosave", .kind = Kind::Int, .int_default = 0, .int_field = &S::UseLineDelayOnAutosave},
    {.group = u"Device", .key = u"LineDelay", .kind = Kind::Int, .int_default = 120, .int_field = &S::LineDelay, .fix = Fix::Clamp, .lo = 100, .hi = kIntMax},
    {.group = u"Device", .key = u"ATTiny85 chr delay", .kind = Kind::Int, .int_default = 2, .int_field = &S::Attiny85CharDelay, .fix = Fix::Clamp, .lo = 0, .hi = kIntMax},
    {.group = u"Device", .key = u"Maximum IP length", .kind = Kind::Int, .int_default = 25, .int_field = &S::MaximumIpLength},
    {.group = u"Device", .key = u"Tx Line ending", .kind = Kind::Text, .text_default = u"LF", .text_field = &S::TxLineEndingName, .fix = Fix::LineEnding, .ending = &S::TxLineEnding},
    {.group = u"Device", .key = u"Rx Line ending", .kind = Kind::Text, .text_default = u"LF", .text_field = &S::RxLineEndingName, .fix = Fix::LineEnding, .ending = &S::RxLineEnding},
    {.group = u"Device", .key = u"Remove indents on Load", .kind = Kind::Int, .int_default = 0, .int_field = &S::RemoveIndentsOnLoad},
    {.group = u"Device", .key = u"Serial polling interval", .kind = Kind::Int, .int_default = 25, .int_field = &S::SerialPollingInterval, .fix = Fix::Clamp, .lo = 10, .hi = 200},
    {.group = u"Device", .key = u"Comms buffer size", .kind = Kind::Int, .int_default = 16384, .int_field = &S::CommsBufferSize, .fix = Fix::Clamp, .lo = 2048, .hi = 65536},
    {.group = u"Device", .key = u"Override file settings", .kind = Kind::Int, .int_default = 0, .int_field = &S::OverrideFileSettings},
    {.group = u"Device", .key = u"File list timeout", .kind = Kind::Int, .int_default = 500, .int_field = &S::FileListTimeout, .fix = Fix::FiftyBecomes200},
    {.group = u"Device", .key = u"Delay mS from port detected to connecting. Zero to disable", .kind = Kind::Comment},
    {.group = u"Device", .key = u"Reconect automatically delay", .kind = Kind::Int, .int_default = 10, .int_field = &S::ReconnectDelay, .fix = Fix::Clamp, .lo = 0, .hi = kIntMax},
    {.group = u"Device", .key = u"Advice all port changes", .kind = Kind::Int, .int_default = 0, .int_field = &S::AdviseAllPortChanges},
    {.group = u"Device", .key = u"Use CH340 fix", .kind = Kind::Int, .int_default = 1, .int_field = &S::UseCh340Fix},

    {.group = u"Network", .key = u"IP control port", .kind = Kind::Int, .int_default = 50899, .int_field = &S::IpControlPort},
    {.group = u"Network", .key = u"IP data port", .kind = Kind::Int, .int_default = 50900, .int_field = &S::IpDataPort},
    {.group = u"Network", .key = u"Tarvex control port", .kind = Kind::Int, .int_default = 6832, .int_field = &S::EditorControlPort},
    {.group = u"Network", .key = u"Welcome message", .kind = Kind::Text, .text_default = u"Welcome to VELK", .text_field = &S::WelcomeMessage},

    {.group = u"General", .key = u"Show full menus", .kind = Kind::Int, .int_default = 0, .int_field = &S::ShowFullMenus},
    {.group = u"General", .key = u"TextTypes", .kind = Kind::Text, .text_default = u"bas txt inc mmc", .text_field = &S::TextTypes, .fix = Fix::AppendMmc},
    {.group = u"General", .key = u"Use XMODEM for Drag&Drop", .kind = Kind::Int, .int_default = 1, .int_field = &S::UseXmodemForDragDrop},
    {.group = u"General", .key = u"Xmodem pad character", .kind = Kind::Int, .int_default = 0, .int_field = &S::XmodemPadCharacter},
    {.group = u"General", .key = u"Trim files on transfer", .kind = Kind::Int, .int_default = 1, .int_field = &S::TrimFilesOnTransfer},
    {.group = u"General", .key = u"File Types to trim", .kind = Kind::Text, .text_default = u"bas txt inc mmc htm html cgi js csv", .text_field = &S::FileTypesToTrim},
    {.group = u"General", .key = u"Debug mode", .kind = Kind::Int, .int_default = 0, .int_field = &S::DebugMode},
    {.group = u"General", .key = u"Don't grab focus", .kind = Kind::Int, .int_default = 0, .int_field = &S::DontGrabFocus},
    {.group = u"General", .key = u"Warn when copying to flash", .kind = Kind::Int, .int_default = 1, .int_field = &S::WarnWhenCopyingToFlash},
    {.group = u"General", .key = u"Advise when copied to clipboard", .kind = Kind::Int, .int_default = 1, .int_field = &S::AdviseWhenCopied},
    {.group = u"General", .key = u"Warn when com port has changed", .kind = Kind::Int, .int_default = 1, .int_field = &S::WarnWhenPortChanged},
    {.group = u"General", .key = u"TFTP is usually faster than XMODEM and retains correct file size", .kind = Kind::Comment},
    {.group = u"General", .key = u"Use TFTP in File Manager", .kind = Kind::Int, .int_default = 1, .int_field = &S::UseTftpInFileManager},
    {.group = u"General", .key = u"Retain path in Zip", .kind = Kind::Int, .int_default = 1, .int_field = &S::RetainPathInZip},
    {.group = u"General", .key = u"This lan IP", .kind = Kind::Text, .text_field = &S::ThisLanIp},

    {.group = u"VTterminal", .key = u"Font Name", .kind = Kind::Text, .text_default = u"Lucida Console", .text_field = &S::TerminalFontName},
    {.group = u"VTterminal", .key = u"Font size", .kind = Kind::Int, .int_default = 9, .int_field = &S::TerminalFontSize, .fix = Fix::DefaultOutside, .lo = 4, .hi = 200},
    {.group = u"VTterminal", .key = u"Extra Char Pixels", .kind = Kind::Int, .int_default = 1, .int_field = &S::ExtraCharPixels},
    {.group = u"VTterminal", .key = u"Extra Line Pixels", .kind = Kind::Int, .int_default = 1, .int_field = &S::ExtraLinePixels, .fix = Fix::StoredMinusOne},
    {.group = u"VTterminal", .key = u"VT Terminal dark background", .kind = Kind::Int, .int_default = 1, .int_field = &S::DarkBackground},
    {.group = u"VTterminal", .key = u"Characters per line", .kind = Kind::Int, .int_default = 101, .int_field = &S::TerminalColumns, .fix = Fix::DefaultOutside, .lo = 1, .hi = 254},
    {.group = u"VTterminal", .key = u"Number of rows", .kind = Kind::Int, .int_default = 40, .int_field = &S::TerminalRows, .fix = Fix::DefaultOutside, .lo = 1, .hi = 255},
    {.group = u"VTterminal", .key = u"Default Characters per line", .kind = Kind::Int, .int_default = 101, .int_field = &S::DefaultColumns, .fix = Fix::DefaultOutside, .lo = 1, .hi = 254},
    {.group = u"VTterminal", .key = u"Default Number of rows", .kind = Kind::Int, .int_default = 40, .int_field = &S::DefaultRows, .fix = Fix::DefaultOutside, .lo = 1, .hi = 255},
    {.group = u"VTterminal", .key = u"Tab stops", .kind = Kind::Int, .int_default = 8, .int_field = &S::TabStops, .fix = Fix::DefaultOutside, .lo = 1, .hi = 255},
    {.group = u"VTterminal", .key = u"Auto resize window", .kind = Kind::Int, .int_default = 1, .int_field = &S::AutoResizeWindow},
    {.group = u"VTterminal", .key = u"Scroll back buffer", .kind = Kind::Int, .int_default = 1024, .int_field = &S::ScrollBackBuffer, .fix = Fix::DefaultOutside, .lo = 0, .hi = 65535},
    {.group = u"VTterminal", .key = u"Maximum line length", .kind = Kind::Int, .int_default = 256, .int_field = &S::MaximumLineLength},
    {.group = u"VTterminal", .key = u"Wordwrap", .kind = Kind::Int, .int_default = 0, .int_field = &S::Wordwrap},
    {.group = u"VTterminal", .key = u"VT Mode", .kind = Kind::Int, .int_default = 0, .int_field = &S::VtMode, .fix = Fix::ZeroOutside, .lo = 0, .hi = 4},
    {.group = u"VTterminal", .key = u"Autosave end delay", .kind = Kind::Int, .int_default = 1500, .int_field = &S::AutosaveEndDelay, .fix = Fix::Clamp, .lo = 0, .hi = kIntMax},
    {.group = u"VTterminal", .key = u"Don't change these two values:", .kind = Kind::Comment},
    {.group = u"VTterminal", .key = u"VT width", .kind = Kind::Int, .int_default = 913, .int_field = &S::VtWidth},
    {.group = u"VTterminal", .key = u"VT height", .kind = Kind::Int, .int_default = 654, .int_field = &S::VtHeight},
    {.group = u"VTterminal", .key = u"VT100 Function keys", .kind = Kind::Int, .int_default = 0, .int_field = &S::Vt100FunctionKeys},
    {.group = u"VTterminal", .key = u"XTERM Function keys", .kind = Kind::Int, .int_default = 0, .int_field = &S::XtermFunctionKeys},
    {.group = u"VTterminal", .key = u"XTERM mouse", .kind = Kind::Int, .int_default = 1, .int_field = &S::XtermMouse},
    {.group = u"VTterminal", .key = u"Mouse on button up", .kind = Kind::Int, .int_default = 0, .int_field = &S::MouseOnButtonUp},
    {.group = u"VTterminal", .key = u"Mouse scroll rate", .kind = Kind::Int, .int_default = 1, .int_field = &S::MouseScrollRate},
    {.group = u"VTterminal", .key = u"Click X shift", .kind = Kind::Int, .int_default = 5, .int_field = &S::ClickXShift},
    {.group = u"VTterminal", .key = u"Click Y shift", .kind = Kind::Int, .int_default = 5, .int_field = &S::ClickYShift},
    {.group = u"VTterminal", .key = u"Chr(0) as space", .kind = Kind::Int, .int_default = 1, .int_field = &S::Chr0AsSpace},
    {.group = u"VTterminal", .key = u"Timestamp newlines", .kind = Kind::Int, .int_default = 0, .int_field = &S::TimestampNewlines},

    {.group = u"Colours", .key = u"The Terminal colours. Format is 24bit HEX in BBGGRR order.", .kind = Kind::Comment},
    {.group = u"Colours", .key = u"VT Black", .kind = Kind::Colour, .text_default = u"$000000", .colour_field = &S::VtBlack},
    {.group = u"Colours", .key = u"VT Red", .kind = Kind::Colour, .text_default = u"$0000CD", .colour_field = &S::VtRed},
    {.group = u"Colours", .key = u"VT Green", .kind = Kind::Colour, .text_default = u"$00CD00", .colour_field = &S::VtGreen},
    {.group = u"Colours", .key = u"VT Yellow", .kind = Kind::Colour, .text_default = u"$00E1E1", .colour_field = &S::VtYellow},
    {.group = u"Colours", .key = u"VT Blue", .kind = Kind::Colour, .text_default = u"$E10000", .colour_field = &S::VtBlue},
    {.group = u"Colours", .key = u"VT Magenta", .kind = Kind::Colour, .text_default = u"$CD00CD", .colour_field = &S::VtMagenta},
    {.group = u"Colours", .key = u"VT Cyan", .kind = Kind::Colour, .text_default = u"$CDCD00", .colour_field = &S::VtCyan},
    {.group = u"Colours", .key = u"VT White", .kind = Kind::Colour, .text_default = u"$FFFFFF", .colour_field = &S::VtWhite},

    {.group = u"Device types", .key = u"Auto-configure device type", .kind = Kind::Int, .int_default = 1, .int_field = &S::AutoConfigureDeviceType},
    {.group = u"Device types", .key = u"Default family index", .kind = Kind::Int, .int_default = 6, .int_field = &S::DefaultFamilyIndex},
    {.group = u"Device types", .key = u"FamilyList\\ Fname|autostart|autoend|autoName|drives|xmName|filesCMD|filesAll|flash|fnstart", .kind = Kind::Comment},
    {.group = u"Device types", .key = u"Type", .kind = Kind::List, .list = ListKind::Families},

    {.group = u"myDeviceList", .key = u"Manual setting", .kind = Kind::Text, .text_field = &S::ManualSetting},
    {.group = u"myDeviceList", .key = u"LastUsed", .kind = Kind::Int, .int_default = 0, .int_field = &S::LastUsed},
    {.group = u"myDeviceList", .key = u"Device", .kind = Kind::Text, .text_field = &S::LastDevice},
    {.group = u"myDeviceList", .key = u"Device", .kind = Kind::List, .list = ListKind::Presets},

    {.group = u"Command History", .key = u"Cmd", .kind = Kind::List, .list = ListKind::History},
    {.group = u"Macros", .key = u"Macro", .kind = Kind::List, .list = ListKind::Macros},
    {.group = u"Recent Folders", .key = u"MRUFile", .kind = Kind::List, .list = ListKind::RecentFolders},
    {.group = u"Recent TCPIP connections", .key = u"IPtext", .kind = Kind::List, .list = ListKind::RecentTcpip},
};
// clang-format on

// Numbers read for each list (gaps allowed).
int ListCount(ListKind list) {
    // Families and History try 31 numbers and RecentTcpip 20; the other counts come from shared
    // constants, and a key numbered at or past the count is never read.
    switch (list) {
    case ListKind::Families: return 31;
    case ListKind::Presets: return kMaxPresets;
    case ListKind::History: return 31;
    case ListKind::Macros: return kMaxMacros;
    case ListKind::RecentFolders: return kMaxRecentFolders;
    case ListKind::RecentTcpip: return 20;
    }
    // Reached only for a value outside the enum, in which case ReadList reads nothing.
    return 0;
}

// RecentTcpip keys carry a two-digit number, so n = 3 gives "IPtext03", while every other list
// uses the bare number, as in "Cmd3"; ReadList and WriteList both call this, so load and save
// agree on the key names.
QString ListKey(const SettingKey& row, int n) {
    if (row.list == ListKind::RecentTcpip)
        return QString::fromUtf16(row.key) + QStringLiteral("%1").arg(n, 2, 10, QChar(u'0'));
    return QString::fromUtf16(row.key) + QString::number(n);
}

// Presets and macros: everything after the first "|" is the second field,
// so a command holding "|" survives a restart.
std::pair<QString, QString> SplitAtFirstBar(const QString& value) {
    // Example: "Build|RUN|x" splits into "Build" and "RUN|x"; a value without any bar gives the
    // whole text and an empty second field.
    const qsizetype bar = value.indexOf(u'|');
    if (bar < 0) return {value, QString()};
    return {value.left(bar), value.mid(bar + 1)};
}

// Example: LineDelay stored as 50 with lo 100 gives 100; with hi at kIntMax the upper limit never
// changes a value.
int Clamped(int value, int lo, int hi) { return value < lo ? lo : (value > hi ? hi : value); }

// The name itself is stored unchanged by ReadText; only the characters in the ending member come
// from here, and any name other than the three listed gives CR LF.
QString LineEndingFor(const QString& name) {
    if (name == u"CRLF") return QStringLiteral("\r\n");
    if (name == u"CR") return QStringLiteral("\r");
    if (name == u"LF") return QStringLiteral("\n");
    return QStringLiteral("\r\n");  // an unknown name keeps the start value
}

// Appends to the containers rather than replacing them, so LoadSettings clears them first; because
// gaps are allowed, keys Cmd0 and Cmd5 both load even when Cmd1 to Cmd4 are absent.
void ReadList(const SettingsFile& file, const SettingKey& row, Settings& s) {
    for (int n = 0; n < ListCount(row.list); ++n) {
        const QString value = file.read_string(ListKey(row, n), QString());
        // An empty or missing key is a gap, not the end of the list, so later numbers are still
        // tried.
        if (value.isEmpty()) continue;
        switch (row.list) {
        case ListKind::Families: s.FamilyList.push_back(ParseFamilyLine(value, true)); break;
        case ListKind::Presets: {
            // The nickname is everything before the first bar and the spec everything after, so a
            // spec may itself contain bars.
            auto [nickname, spec] = SplitAtFirstBar(value);
            s.Presets.push_back({nickname, spec});
            break;
        }
        case ListKind::History: s.CommandHistory.append(value); break;
        case ListKind::Macros: {
            auto [name, command] = SplitAtFirstBar(value);
            s.Macros.push_back({name, command});
            break;
        }
        case ListKind::RecentFolders: s.RecentFolders.append(value); break;
        case ListKind::RecentTcpip: s.RecentTcpip.append(value); break;
        }
    }
}

// n advances only when put writes a key, so entries skipped below leave no gap: the written
// numbering always starts at 0 and runs without holes.
void WriteList(SettingsFile& file, const SettingKey& row, const Settings& s) {
    int n = 0;
    auto put = [&](const QString& value) { file.write_string(ListKey(row, n++), value); };
    switch (row.list) {
    case ListKind::Families:
        // Families without a name are dropped on save, so they do not come back after a restart.
        for (const DeviceFamily& f : s.FamilyList)
            if (!f.Fname.isEmpty()) put(FormatFamilyLine(f));
        break;
    case ListKind::Presets:
        // Presets without a spec are dropped on save; macros below are all written, even with an
        // empty command.
        for (const Preset& p : s.Presets)
            if (!p.spec.isEmpty()) put(p.nickname + u'|' + p.spec);
        break;
    case ListKind::History:
        for (const QString& c : s.CommandHistory) put(c);
        break;
    case ListKind::Macros:
        for (const Macro& m : s.Macros) put(m.name + u'|' + m.command);
        break;
    case ListKind::RecentFolders:
        // Once kMaxRecentFolders entries are written the rest are dropped, matching the count
        // ReadList tries on the next load.
        for (const QString& f : s.RecentFolders)
            if (!f.isEmpty() && n < kMaxRecentFolders) put(f);
        break;
    case ListKind::RecentTcpip:
        for (const QString& a : s.RecentTcpip) put(a);
        break;
    }
}

// Reads the four keys, applies the row's fix and then ClampWindowRect against the monitor
// rectangles given, which is an empty list when no provider was set.
void ReadRect(const SettingsFile& file, const SettingKey& row, Settings& s,
              const std::vector<QRect>& monitors) {
    const QString prefix = QString::fromUtf16(row.key);
    WindowRect r;
    r.x = file.read_int(QString(prefix + u'X'), row.rect_default.x);
    r.y = file.read_int(QString(prefix + u'Y'), row.rect_default.y);
    r.w = file.read_int(QString(prefix + u'W'), row.rect_default.w);
    r.h = file.read_int(QString(prefix + u'H'), row.rect_default.h);
    // Only the help, file and hint windows carry this fix; the main window's coordinates may stay
    // negative here before ClampWindowRect sees them.
    if (row.fix == Fix::NotNegativeXY) {
        if (r.x < 0) r.x = 0;
        if (r.y < 0) r.y = 0;
    }
    ClampWindowRect(r, monitors);
    s.*row.rect_field = r;
}

// Reads with the row's default when the key is absent, then applies the row's fix before storing.
// Example: "VT Mode" read as 7 with range 0..4 becomes 0, while "Font size" read as 2 with range
// 4..200 becomes its default of 9.
void ReadInt(const SettingsFile& file, const SettingKey& row, Settings& s) {
    int v = file.read_int(QString::fromUtf16(row.key), row.int_default);
    switch (row.fix) {
    case Fix::Clamp: v = Clamped(v, row.lo, row.hi); break;
    case Fix::ZeroOutside: if (v < row.lo || v > row.hi) v = 0; break;
    case Fix::DefaultOutside: if (v < row.lo || v > row.hi) v = row.int_default; break;
    // Only the exact value 50 is changed; any other stored timeout, including values below 50, is
    // kept.
    case Fix::FiftyBecomes200: if (v == 50) v = 200; break;
    // The file holds one less than the value in use: a stored 0 becomes 1 here and SaveSettings
    // subtracts 1 again; the kIntMax check keeps the addition from overflowing.
    case Fix::StoredMinusOne: if (v < kIntMax) v += 1; break;
    default: break;
    }
    s.*row.int_field = v;
}

// Rows without text_field, such as the version and data folder rows, are only ever written from
// write_from and take no part in loading.
void ReadText(const SettingsFile& file, const SettingKey& row, Settings& s) {
    if (!row.text_field) return;  // written only
    QString v = file.read_string(QString::fromUtf16(row.key), QString::fromUtf16(row.text_default));
    switch (row.fix) {
    // A plain substring test, so text already containing "mmc" anywhere, even inside a longer
    // word, is left as it is.
    case Fix::AppendMmc: if (!v.contains(u"mmc")) v += QStringLiteral(" mmc"); break;
    // DocumentsFolder always ends with a slash, so an empty folder read here is replaced by one
    // that does too.
    case Fix::EmptyIsDocuments: if (v.isEmpty()) v = DocumentsFolder(); break;
    // Sets the derived ending member before the name is stored; the Tx and Rx rows each use this
    // with their own ending member.
    case Fix::LineEnding: s.*row.ending = LineEndingFor(v); break;
    default: break;
    }
    s.*row.text_field = v;
}

// A function-local static, so the provider exists before any caller uses it; it stays empty until
// SetMonitorProvider assigns one.
std::function<std::vector<QRect>()>& MonitorProvider() {
    static std::function<std::vector<QRect>()> provider;
    return provider;
}

// The passphrase file sits in the same folder as the settings file under kPassphraseFileName,
// whatever the settings file itself is called.
QString PassphrasePath(const QString& settingsPath) {
    return QFileInfo(settingsPath).absolutePath() + u'/' + QString::fromUtf16(kPassphraseFileName);
}

// The passphrase file, else (files of older releases) the settings file's
// own key, else the built-in passphrase. An empty file is an empty passphrase.
void ReadEncodePassphrase(SettingsFile& file, Settings& s, const QString& settingsPath) {
    // An existing passphrase file wins over any key in the settings file, even when the file is
    // empty.
    QFile key(PassphrasePath(settingsPath));
    if (key.open(QIODevice::ReadOnly)) {
        // The text is read as UTF-8 and loses every trailing CR and LF, so "abc\r\n\n" becomes
        // "abc"; other trailing whitespace stays part of the passphrase.
        QString text = QString::fromUtf8(key.readAll());
        while (text.endsWith(u'\n') || text.endsWith(u'\r')) text.chop(1);
        s.EncodePassphrase = text;
        return;
    }
    // The table loop leaves the last table group selected, so General must be selected again
    // before this key is read.
    file.select_group(u"General");
    s.EncodePassphrase = file.read_string(u"Encode passphrase", QString::fromUtf16(kDefaultEncodePassphrase));
}

// A passphrase the user chose lives in a file only the user may read; the
// built-in one needs no file.
bool WriteEncodePassphrase(const Settings& s, const QString& settingsPath, QString* error) {
    // The path is derived the same way as on load, so reading and writing meet at the same file
    // beside the settings file.
    const QString path = PassphrasePath(settingsPath);
    // The built-in passphrase is never written: any existing file is removed, so the next load
    // finds no file and reads the settings key or the built-in value.
    if (s.EncodePassphrase == QString::fromUtf16(kDefaultEncodePassphrase)) {
        // A missing file counts as success; only a file that exists and cannot be removed fails
        // the save.
        if (QFile::exists(path) && !QFile::remove(path)) {
            if (error) *error = QStringLiteral("%1 could not be removed").arg(path);
            return false;
        }
        return true;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failing
    // step below leaves the previous passphrase file as it was.
    QSaveFile file(path);
    const QByteArray bytes = s.EncodePassphrase.toUtf8();
    // Permissions are set on the open save file before any byte is written; the && chain stops at
    // the first failing step and skips the commit.
    bool ok = file.open(QIODevice::WriteOnly) &&
              file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
              file.write(bytes) == bytes.size() && file.flush() && file.commit();
    // The error text comes from the save file, so it reports whichever step stopped the chain.
    if (!ok && error) *error = QStringLiteral("%1 could not be written: %2").arg(path, file.errorString());
    return ok;
}

// A file VELK wrote always holds some of its groups; one that holds none
// cannot be read as settings.
bool HasKnownGroup(const SettingsFile& file) {
    // One group of the table found in the file is enough; rows of the same group simply test that
    // group again.
    for (const SettingKey& row : kKeys)
        if (file.has_group(QStringView(row.group))) return true;
    return false;
}

// Copies the file to a free name beside it (NAME.bad, NAME.bad2, ...);
// the copy's path, or empty when none could be made.
QString KeepAside(const QString& path) {
    // Tries NAME.bad, then NAME.bad2 up to NAME.bad9, taking the first name not already used; when
    // all nine exist no copy is made.
    for (int i = 1; i <= 9; ++i) {
        const QString aside = path + QStringLiteral(".bad") + (i == 1 ? QString() : QString::number(i));
        if (QFileInfo::exists(aside)) continue;
        // A failed copy ends the search at once instead of moving on to the next name.
        return QFile::copy(path, aside) ? aside : QString();
    }
    return QString();
}

}  // namespace

// One shared instance built on first call; the parameterless LoadSettings and SaveSettings both
// work on it.
Settings& AppSettings() {
    static Settings settings;
    return settings;
}

// LoadProblem is cleared first, so after each load a caller can read it to learn whether the file
// was kept aside.
void LoadSettings(Settings& s, const QString& path, const std::vector<QRect>& monitors) {
    SettingsFile file;
    s.LoadProblem.clear();
    // Only an opened, non-empty file with no known group counts as damaged; a file that cannot be
    // opened or is empty sets no LoadProblem.
    if (file.open(path) && !file.empty() && !HasKnownGroup(file)) {
        // Not a settings file (damaged, or something else under its name):
        // the defaults are used and written over it at exit, so the file is
        // kept aside first.
        const QString aside = KeepAside(path);
        s.LoadProblem = aside.isEmpty()
                            ? QStringLiteral("The settings file %1 could not be read and could not be kept aside; "
                                             "the defaults are used")
                                  .arg(path)
                            : QStringLiteral("The settings file %1 could not be read; it was kept as %2 and the "
                                             "defaults are used")
                                  .arg(path, aside);
        // Starts a new empty file under the same path, so every read below falls back to its row
        // default.
        file.create(path);
    }
    // ReadList appends, so the lists are emptied first; without this a second load would double
    // every entry.
    s.FamilyList.clear();
    s.Presets.clear();
    s.CommandHistory.clear();
    s.Macros.clear();
    s.RecentFolders.clear();
    s.RecentTcpip.clear();

    // Rows of a group follow one another in kKeys, so the group is selected once per run of rows;
    // comparing by text rather than by pointer also matches two rows that spell the same group
    // with separate literals.
    const char16_t* group = nullptr;
    for (const SettingKey& row : kKeys) {
        if (!group || QStringView(row.group) != QStringView(group)) {
            file.select_group(QStringView(row.group));
            group = row.group;
        }
        switch (row.kind) {
        case Kind::Comment: break;
        case Kind::Int: ReadInt(file, row, s); break;
        case Kind::Text: ReadText(file, row, s); break;
        case Kind::Colour:
            s.*row.colour_field =
                text_to_number(file.read_string(QString::fromUtf16(row.key), QString::fromUtf16(row.text_default)));
            break;
        case Kind::Rect: ReadRect(file, row, s, monitors); break;
        case Kind::List: ReadList(file, row, s); break;
        }
    }
    // Read after the table because it selects its own group and may take its value from outside
    // the settings file.
    ReadEncodePassphrase(file, s, path);
    file.close();

    // Both the default and the current colours follow the dark-background setting read above; the
    // stored VT colours do not affect them.
    const bool dark = s.DarkBackground != 0;
    s.DefaultBackColour = s.CurrentBackColour = dark ? 0x000000 : 0xFFFFFF;
    s.DefaultForeColour = s.CurrentForeColour = dark ? 0xFFFFFF : 0x000000;
    // Puts the history cursor one past the newest entry, so with 5 commands loaded it is 5.
    s.HistoryIndex = static_cast<int>(s.CommandHistory.size());
    // Uses StoredBuildDate, the date read from the file rather than the running build's;
    // SaveSettings writes the same key from BuildDate.
    ApplyFamilyTableRule(s.FamilyList, s.StoredBuildDate);
    // "Default family index" is kept as stored, also outside the table: the
    // window reads such an index as no family, and the user's value survives.
}

// Builds the whole file from kKeys in table order, so comments and groups come out in the same
// places on every save.
bool SaveSettings(const Settings& s, const QString& path, QString* error) {
    SettingsFile file;
    file.create(path);
    const char16_t* group = nullptr;
    for (const SettingKey& row : kKeys) {
        if (!group || QStringView(row.group) != QStringView(group)) {
            file.select_group(QStringView(row.group));
            group = row.group;
        }
        const QString key = QString::fromUtf16(row.key);
        switch (row.kind) {
        case Kind::Comment: file.add_comment(key); break;
        case Kind::Int:
            // The subtraction is done in 64 bits so a field holding the smallest int cannot
            // overflow; for "Extra Line Pixels" an in-use 1 is written as 0.
            file.write_int(key, int64_t(s.*row.int_field) - (row.fix == Fix::StoredMinusOne ? 1 : 0));
            break;
        // write_from wins when set, so "Version" and "Data folder" are written although they are
        // never read, and "Build date" always gets the running build's value.
        case Kind::Text: file.write_string(key, s.*(row.write_from ? row.write_from : row.text_field)); break;
        // The colour is written as six hex digits, though it was read into a 64-bit field.
        case Kind::Colour: file.write_string(key, ColourToInfText(s.*row.colour_field)); break;
        case Kind::Rect: {
            const WindowRect& r = s.*row.rect_field;
            file.write_int(QString(key + u'X'), r.x);
            file.write_int(QString(key + u'Y'), r.y);
            file.write_int(QString(key + u'W'), r.w);
            file.write_int(QString(key + u'H'), r.h);
            break;
        }
        case Kind::List: WriteList(file, row, s); break;
        }
    }
    // The data folder is made when the file is first written.
    const QString folder = QFileInfo(path).absolutePath();
    // Runs before file.close, whose result reports the save; mkpath also succeeds when the folder
    // already exists.
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "VELK: could not create the folder %s\n", qPrintable(folder));
        if (error) *error = QStringLiteral("the folder %1 could not be created").arg(folder);
        return false;
    }
    // The passphrase file is written only when closing the settings file succeeded; the first
    // failing step fills error and decides the result.
    return file.close(error) && WriteEncodePassphrase(s, path, error);
}

// Must be set before the parameterless LoadSettings for window rectangles to be checked against
// the monitors; without it an empty list is passed.
void SetMonitorProvider(std::function<std::vector<QRect>()> provider) {
    MonitorProvider() = std::move(provider);
}

void LoadSettings() {
    Settings& s = AppSettings();
    const auto& provider = MonitorProvider();
    // The path is the data folder and file name joined as they are, with no separator added
    // between them.
    LoadSettings(s, s.DataFolder + s.SettingsFileName, provider ? provider() : std::vector<QRect>{});
}

bool SaveSettings(QString* error) {
    const Settings& s = AppSettings();
    return SaveSettings(s, s.DataFolder + s.SettingsFileName, error);
}

QString ColourToInfText(int64_t colour) {
    // Only the low 24 bits are kept, so a negative value or one above 0xFFFFFF loses its upper
    // bits: 0x1234ABCD gives "$34ABCD" and 255 gives "$0000FF", always six upper-case digits.
    const auto low = static_cast<uint64_t>(colour) & 0xFFFFFFu;
    return u'$' + QStringLiteral("%1").arg(low, 6, 16, QChar(u'0')).toUpper();
}

QString BuildManualSetting(const QString& port, const QString& address, const QString& speed,
                           const QString& family) {
    // A port named TCPIP builds the setting from address and family and ignores speed; a blank
    // address gives an empty setting.
    if (port == u"TCPIP") {
        if (address.trimmed().isEmpty()) return QString();
        return QStringLiteral("'target ip\\") + address + QStringLiteral(" s\\") + family;
    }
    if (port.trimmed().isEmpty()) return QString();
    // Example: port "COM3", speed "38400" and family "F" give 'target port\COM3:38400 s\F; a blank
    // port gives an empty string.
    return QStringLiteral("'target port\\") + port + u':' + speed + QStringLiteral(" s\\") + family;
}

QString DocumentsFolder() {
    // Falls back to the home folder when the platform reports no Documents location, and always
    // ends the result with a slash.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    if (!folder.endsWith(u'/')) folder += u'/';
    return folder;
}

// Returns an empty string on success and a readable message otherwise, so callers test isEmpty
// rather than a flag.
QString CopyInfFile(const QString& source, const QString& target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("Could not read %1: %2").arg(source, in.errorString());
    const QByteArray bytes = in.readAll();
    // readAll alone does not report failure, so the device error is checked after it before
    // anything is written.
    if (in.error() != QFileDevice::NoError)
        return QStringLiteral("Could not read %1: %2").arg(source, in.errorString());
    in.close();
    QString error;
    // The whole source is held in memory and handed to save_file_bytes, whose own message is
    // wrapped with the target path.
    if (!save_file_bytes(target, bytes, &error)) return QStringLiteral("Could not write %1: %2").arg(target, error);
    return QString();
}
