#pragma once
// Names that come from the user, the board, an archive or a socket and go
// into a board command or become a PC path. Every such name passes through
// here first: a name that could end the quoted word early (a double quote),
// start a new command line (CR, LF) or confuse the board's console (other
// control characters, characters outside Latin-1) is refused, never
// altered; so is one from a listing, an archive or a PC file that names a
// drive of its own ("B:NAME").
#include <QString>

#include <optional>

// The name enclosed in double quotes, ready to go into a board command such
// as XMODEM RECEIVE "name" or KILL "name"; nothing when the name is unsafe
// there (IsSafeBoardName). `why`, when given, receives a short reason in
// plain words.
std::optional<QString> QuoteBoardName(const QString& name, QString* why = nullptr);
// The same for a name the user typed as their own choice (a new folder, the
// save name of the device-specification line): a drive in it is theirs to
// give, so only IsQuotableBoardName applies.
std::optional<QString> QuoteUserBoardName(const QString& name, QString* why = nullptr);

// True when `name` begins with a drive ("B:", any letter), which the board
// takes as that drive's file.
bool HoldsDrivePrefix(const QString& name);

// True when `name` may go inside a board command between double quotes:
// not empty, no double quote, no control character (NUL included), nothing
// outside Latin-1.
bool IsQuotableBoardName(const QString& name, QString* why = nullptr);

// IsQuotableBoardName and no drive prefix: the check for every name that
// comes from elsewhere than the user's own typing (board listings,
// archives, PC file names), which must not reach another drive.
bool IsSafeBoardName(const QString& name, QString* why = nullptr);

// A name taken from a board listing holds one character per byte, as the
// listing was read. This is the text to give SendCommand for a command line
// holding such names, so that the board gets back exactly those bytes
// (SendString and the other raw sends already send each character's byte).
QString BoardCommandText(const QString& oneCharPerByte);

// True when the name holds "*" or "?", which KILL, COPY and LOAD take as
// wildcards: such a name could match other files than itself.
bool HoldsBoardWildcard(const QString& name);

// True when `name` is a plain file name that can be joined to a PC folder
// and stay inside it: not empty, not "." or "..", no "/" or "\", no NUL or
// other control characters.
bool IsPlainLeafName(const QString& name);
