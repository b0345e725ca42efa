#pragma once
// Syntax hints: "quick_hint.txt" in the data folder, read once at start; F12
// in the command line lists the hints that start like the last word typed,
// and a double click on one puts it in place of that word.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "platform/events.h"

struct SyntaxHint {
    int64_t mask = 0;  // families the hint applies to; 0: never listed
    QString text;
};

inline const QString kSyntaxHintFile = QStringLiteral("quick_hint.txt");

// The hints of a hint file's bytes (ANSI, or UTF-8 when valid as such; lines
// end at CR, LF or CR LF). Line 1 is the header of family names.
std::vector<SyntaxHint> ParseSyntaxHints(const QByteArray& bytes);
// The first space-separated word read as binary digits, up to the first
// other character; 0 when there is none.
int64_t HintMask(const QString& line);

struct HintQuery {
    QString prefix;  // the command line up to and including its last space
    QString key;     // the first three letters of the last word, lower case
};
HintQuery MakeHintQuery(const QString& command_line);
// Texts of the hints whose mask is not 0 and whose text starts with the key
// (ignoring case); every such hint for an empty key.
QStringList MatchSyntaxHints(const std::vector<SyntaxHint>& hints, const QString& key);

// SyntaxHints, filled once by LoadSyntaxHints.
const std::vector<SyntaxHint>& SyntaxHints();
// HintPrefix, kept from one F12 to the next.
const QString& HintPrefix();

// Reads DataFolder + "quick_hint.txt"; a missing file gives no hints.
void LoadSyntaxHints();
void LoadSyntaxHints(const QString& path);
// F12 in the command line: the hint window (233) with the matches.
void ShowSyntaxHints();
// Events of window 233: double click, moves, resizes, close request.
void OnHintWindowEvent(const ShellEvent& e);
