#pragma once
// The directives a program carries: the first line ('onload words, 'target,
// 'encode), the per-line directives of a "command" board ('echo, 'settime,
// 'reconnect, 'nap), the clock lines they send and the family end keys.
// Pure: the state they change travels in DeviceSpecState.
#include <QString>

#include <cstdint>
#include <optional>

#include "link/device_spec.h"

// The first line as the directive tests see it: TAB becomes a blank, blanks
// trimmed, lower case, then one pass that turns two adjacent blanks into one.
QString NormaliseFirstLine(const QString& line);
// The first line (trimmed, lower case) begins with "'encode".
bool IsEncodeLine(const QString& firstLine);
// The normalised first line begins with "'onload" or "' onload".
bool IsOnloadLine(const QString& normalised);

// How the front end treats the first line.
enum class FirstLineKind {
    Onload,   // 'onload words
    Target,   // a 'target directive that applies
    None,     // no directive, or one that is overridden or cancelled by "''"
};
struct FirstLineChoice {
    FirstLineKind kind = FirstLineKind::None;
    bool attinyDrop = false;  // drop the directive line before an ATTiny85 upload
};
FirstLineChoice ClassifyFirstLine(const QString& rawFirstLine, bool overrideFileSettings);

// What the 'onload words asked for besides the state they set.
struct OnloadWords {
    bool crunch = false;
    QString uploadName = QStringLiteral("temp.bas");
    std::optional<QString> portSpeed;  // "ttyACM0:38400" of the word comttyACM0:38400: for ApplyPortSpeed
};
// Applies the words of the raw first line to the state, in their fixed order
// (a later word overrides an earlier one). `namePath` is the path whose file
// name the name "*" stands for.
OnloadWords ApplyOnloadWords(const QString& rawFirstLine, DeviceSpecState& state, const QString& namePath);

// A port word that may act: "com" (any case), a Linux port name (as under
// /dev/, ending in a digit) and an optional :<digits> speed.
bool IsComPortWord(const QString& word);

// A line of a "command" board's program, after the user said Yes.
enum class CommandLineKind { Echo, SkipOnload, SetTime, Reconnect, Nap, Send };
struct CommandLineAction {
    CommandLineKind kind = CommandLineKind::Send;
    QString text;                      // Echo: what to show
    int64_t ms = 0;                    // Reconnect, Nap: the wait
    std::optional<QString> portSpeed;  // Reconnect: the port and speed of a com word that may act
};
// `line` is trimmed of blanks and not empty; `index` counts from 1.
CommandLineAction ClassifyCommandLine(const QString& line, int64_t index);

// The wait of 'nap and 'reconnect: the word's seconds, or 2000 ms when the
// number is 0, negative or missing.
int64_t NapMs(const QString& secondsWord);

// date$ = "dd/mm/yyyy": time$ = "hh:ii:ss" for local seconds since 1970.
QString ClockLine(int64_t localSeconds);
// RTC SETTIME yyyy, mm, dd, hh, ii, ss
QString RtcLine(int64_t localSeconds);

// A family's end key ("\026", "\027[12~"): the character with the decimal
// code of up to three digits after the first character, then any text that
// follows them. Empty when there is no digit.
QString EndKeyText(const QString& autoend);

// The quoted name of an AUTOSAVE "name" command, when it has one.
std::optional<QString> AutosaveCommandName(const QString& command);
