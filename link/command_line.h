#pragma once
// The command field's text handling: escape expansion, the command history,
// macros, the clock lines and paste splitting. Pure: the clock, the settings
// lists and the dialog's answers come in as parameters; sending, focus and
// controls stay with the caller.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "link/link_records.h"

constexpr int kMaxHistory = 30;

// One reading of the clock, so that a date and a time sent together can
// never straddle midnight: both fields come from the same instant.
struct ClockReading {
    int64_t local = 0;   // seconds since 1970 counted in local time
    int64_t utc = 0;     // the same instant, seconds since 1970 UTC
};

constexpr char16_t kLocalDateMask[] = u"%dd/%mm/%yyyy";
constexpr char16_t kLocalTimeMask[] = u"%hh:%ii:%ss";

// Backslash escapes of macros and the "Expand" button: \r \n \e ... \x41
// \065 \d \h \D \H. Malformed escapes produce a character or nothing, never
// fail. Every date and time in the text comes from `now`.
QString ExpandEscapes(const QString& text, const ClockReading& now);

// The "Date$ = ..." and "Time$ = ..." lines (each ending in TxLineEnding)
// that set the board's clock, from one reading of the local time.
QString ClockLines(int64_t localSeconds, const QString& TxLineEnding);

// SendCommandLine's history part: the field's text loses every CR and LF,
// the first equal entry is removed, a non-empty line is appended (the oldest
// entry dropped when that makes more than 30) and HistoryIndex points after
// the newest entry. Returns the line to send.
QString RecordCommandLine(QStringList& CommandHistory, int& HistoryIndex, const QString& field);

// The text SendCommandLine sends for a recorded line.
QString CommandLineToSend(const QString& line, bool withLineEnding, const QString& TxLineEnding);

// "<"/Up (older = true) and ">"/Down (older = false): the text the command
// field shows next, or nothing when the history is empty (the field is left
// alone). Walking newer past the newest entry gives "".
std::optional<QString> RecallHistory(const QStringList& CommandHistory, int& HistoryIndex, bool older);

enum class SaveMacroOutcome {
    Replaced,   // every macro of that name got the command
    Added,      // appended as a new macro (its button is Macros.size() - 1)
    ListFull,   // ten macros and a new name: nothing saved, nothing said
    NoName,     // empty or cancelled name: nothing saved
    Refused,    // the name holds "|": see message
};

struct SaveMacroResult {
    SaveMacroOutcome outcome = SaveMacroOutcome::NoName;
    QString message;                // for a message box when not empty
};

// SaveMacro with the name already asked for ("Macro", "Nickname for macro?").
// command is the command field's text, untrimmed.
SaveMacroResult SaveMacro(std::vector<Macro>& Macros, const QString& name, const QString& command);

// Macro button i: the macro's command with its escapes expanded, or nothing
// when there is no macro i.
std::optional<QString> MacroText(const std::vector<Macro>& Macros, int i, const ClockReading& now);

// PasteToDevice: the clipboard's lines as they are sent, each to be followed
// by the Tx line ending; CR LF ends a line, a lone CR stays in its line,
// leading and trailing blanks (not tabs) are cut. Empty for an empty
// clipboard.
QStringList PasteLines(const QString& clipboard);
