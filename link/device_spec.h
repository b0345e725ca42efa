#pragma once
// The device-specification line ("'target port\COM3:38400 s\picomite ..."):
// its parser, its rebuilding from the connection controls, the options
// list, presets and the family detection from the board's MM.DEVICE$
// answer. Pure: the values read and written travel in the structs below,
// and what the parser does to controls and the link comes back as a list of
// actions for the caller to carry out in order.
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "link/link_records.h"
#include "link/link_settings.h"

constexpr int kPresetButtons = 12;               // the first twelve presets have toolbar buttons
constexpr int kPortChangeNoticeMs = 2000;
// Long enough to read its two lines (the family found and what was set).
constexpr int kDetectNoticeMs = 3000;
constexpr int kStillConnectedNoticeMs = 4000;
constexpr int kTcpipSwitchPauseMs = 50;
constexpr char16_t kNoPort[] = u" ";             // the port list's "no port" entry
constexpr char16_t kTcpipPort[] = u"TCPIP";      // the port list's TCP entry
constexpr char16_t kEmptySpecLine[] = u"'target port\\ s\\";
constexpr char16_t kDefaultUploadName[] = u"temp.bas";

// One key\value token of a directive.
struct SpecToken {
    QString key;     // text before the first backslash (the whole token without one)
    QString value;   // text between the first and second backslash
    bool operator==(const SpecToken&) const = default;
};

// What ParseDeviceSpec reads and writes, named as the program's variables.
struct DeviceSpecState {
    // Written.
    QString CurrentDeviceType;
    QString SavedDeviceType;
    QString AutosaveCommand = QStringLiteral("AUTOSAVE");
    QString AutosaveTerminator = QStringLiteral("\x1a");
    int DirectiveSetTime = 0;
    int DirectiveSetRtc = 0;
    int DirectiveNoRun = 0;
    int DirectiveNoNew = 0;
    int DirectiveDisconnect = 0;
    // Read. CurrentLinkId is also emptied when the port-change warning
    // disconnects, as Disconnect itself does, so a second link token in the
    // same line sees the link closed.
    QString CurrentLinkId;
    QString SourceFilePath;
    QString IncomingFilePath;
    int SourceIsPasted = 0;
};

// Control and link work the parser asks for, in the order it arises.
enum class SpecActionKind {
    PrintTerminalLine,   // text
    ShowNotice,          // text for number ms
    Disconnect,
    ApplyPortSpeed,      // text: PORT:SPEED (Comport and SerialSpeed are already set in the state)
    ChangeLinkSpeed,     // text: SPEED for the port in use, also on the open link (SerialSpeed is already set)
    ShowLinkControls,    // number 1: IP box shown, baud list hidden (TCP); 0: the reverse
    LeaveTcpipPort,      // when the port list shows "TCPIP": set it to " " and pause 50 ms
    SetBaudList,         // text
    SetPortList,         // text
    SetIpBox,            // text
    SetDeviceTypeList,   // text: select the "Connected device" entry equal to it ignoring case
    CheckTxLineEnding,   // text: "CRLF", "CR" or "LF"; move the Setup menu's check mark there
};

struct SpecAction {
    SpecActionKind kind;
    QString text;
    int number = 0;
    bool operator==(const SpecAction&) const = default;
};

struct ParseDeviceSpecResult {
    QString text;                        // the text + LF (crunched on request); "" without a directive
    std::vector<SpecToken> SpecTokens;   // the directive's tokens, the directive word first
    std::vector<SpecAction> actions;
    bool portChanged = false;            // the port-change warning ran (and asked for Disconnect)
};

// CrunchSource, handed in so that this stays free of the upload code. It is
// called at the crunch token, so it sees the state as parsed up to there.
using CrunchFunction = std::function<QString(const QString&)>;

// Where the directive ("' target" first, else "'target", any case) starts in
// a first line, 0-based; -1 when there is none or a "''" before it cancels it.
qsizetype FindSpecDirective(const QString& line);

// Parses the directive in the text's first line and applies it to state and
// to the link settings (port, speed, address, TCP, Pico port, Tx line
// ending; WarnWhenPortChanged is read). apply: also put the line's link into
// the connection controls (choosing a preset). Without a crunch function the
// crunch token leaves the text alone.
ParseDeviceSpecResult ParseDeviceSpec(const QString& text, bool apply, DeviceSpecState& state,
                                      LinkSettings& settings, const CrunchFunction& crunch = {});

// The connection controls that RebuildDeviceSpec and AddSpecToken read and
// write: their texts.
struct SpecControls {
    QString SerialPort;    // port list 48: a port name, "TCPIP" or " "
    QString IpAddress;     // "IPaddress : Port" box 50
    QString Baud;          // baud list 51
    QString DeviceType;    // "Connected device" 52
    QString Nickname;      // nickname box 54
    QString DeviceSpec;    // device-specification box 55
};

// Rewrites DeviceSpec from the connection controls (unchanged while the port
// list shows " "): one link word and one family word, whatever the letter
// case of their keys, put right after the directive when the line had none;
// the other words stay.
void RebuildDeviceSpec(SpecControls& controls);

// Appends an option token of the options list ("norun" -> "norun\") unless
// the line holds it already. The caller then runs RebuildDeviceSpec.
void AddSpecToken(SpecControls& controls, const QString& option);

// Collapses every run of blanks to one blank.
QString CollapseBlanks(const QString& text);

enum class SavePresetOutcome {
    Added,      // appended at the end
    Replaced,   // every preset of that name got the new line
    Deleted,    // an empty spec deleted the first preset of that name
    ListFull,   // thirty presets and a new name: nothing saved, nothing said
    NoName,     // empty name: nothing saved
    Refused,    // the name holds "|": see message
};

struct SavePresetResult {
    SavePresetOutcome outcome = SavePresetOutcome::NoName;
    QString message;              // for a message box when not empty
    std::vector<int> changed;     // indexes whose spec was replaced
};

// A nickname the settings file can keep; otherwise the message to show.
std::optional<QString> NicknameProblem(const QString& nickname);

// SavePreset with the name already known: the nickname box, or the answer of
// the "Save as..." dialog when the box is empty (trimmed here). spec is the
// device-specification box's text.
SavePresetResult SavePreset(std::vector<Preset>& Presets, const QString& name, const QString& spec);

// The first preset with exactly this nickname, -1 for none.
int FindPreset(const std::vector<Preset>& Presets, const QString& nickname);

// ChoosePreset's decisions; nothing when i names no preset.
struct PresetChoice {
    bool stillConnectedNotice = false;   // "You are still connected!!!" for 4000 ms
    int LastUsed = 0;
    QString nickname;                    // for the nickname box
    QString spec;                        // for the device-specification box, then ParseDeviceSpec(spec, apply)
};
std::optional<PresetChoice> ChoosePreset(const std::vector<Preset>& Presets, int i, int LastUsed, int Connected);

// The "Device" setting at start: nickname before the first "|", spec up to
// the second.
struct LastDeviceParts {
    QString nickname;
    QString spec;
};
LastDeviceParts SplitLastDevice(const QString& LastDevice);

// The short menus' start: words 2 and 3 of "Manual setting" ("ip\a",
// "port\p:b", "s\f") set the IP box, the port and baud lists and the
// "Connected device" text; DeviceSpec becomes the whole setting.
void ApplyManualSetting(SpecControls& controls, const QString& ManualSetting);

// DetectDeviceType, whether it runs at all (the link and family checks).
constexpr int kDeviceButton = 60;
bool DetectDeviceTypeRuns(int LinkState, const QString& connectedDevice, int AutoConfigureDeviceType,
                          int CurrentEventObject);

// The MM.DEVICE$ word of the board's reply, trimmed and lower case.
QString DeviceAnswer(const QString& reply);
// The family name for an answer; "" when the answer is unknown.
QString FamilyForDevice(const QString& dev);

struct DeviceDetection {
    QString dev;                 // the board's answer
    QString family;              // the family name that answer maps to, "" when unknown
    int familyIndex = -1;        // its row in the family names, -1 when no row matches
    bool setDeviceType = false;  // select familyIndex in "Connected device", CurrentDeviceType := newDeviceType, RebuildDeviceSpec
    QString newDeviceType;
    QString notice;              // ShowNotice for kDetectNoticeMs
    QString terminalLine;        // PrintTerminalLine when not empty: the family was left as it was
};

// Maps the reply to "PRINT MM.DEVICE$" onto the family names (Fname of each
// FamilyList row, in order). An unknown answer, or a family with no row,
// leaves the family as it is and says so.
DeviceDetection DetectDeviceType(const QString& reply, const QStringList& familyNames,
                                 const QString& connectedDevice, const QString& CurrentDeviceType,
                                 int AutoConfigureDeviceType);
