#pragma once
// The pure steps of the start-up: the data folder, the joined command line
// and the hand-over text.
#include <QByteArray>
#include <QString>
#include <QStringList>

// The text a running instance stores when a hand-over carried no path.
inline const QString kNoneReceived = QStringLiteral("none received.");

// All arguments joined by single blanks, so an unquoted path with blanks in
// it comes back whole; one argument is the path as it stands, double quotes
// and all.
QString JoinCommandLine(const QStringList& arguments);

// What the command line asks for: a file (the joined path made absolute
// against the starting folder, so a running VELK that gets it handed over
// finds the same file; empty when there is none), the usage or the version,
// or an error for an option VELK does not know.
struct CommandLineRequest {
    enum Kind { File, Usage, Version, Error } kind = File;
    QString text;  // File: the path; Error: the message
};
CommandLineRequest ReadCommandLine(const QStringList& arguments, const QString& current_folder);
// What `velk --help` prints.
QString UsageText();

// "portable.inf" beside the program (a file, an empty one included) makes the
// program folder's "Data/" the data folder; otherwise the user's local data
// location + "Tarvex5/", or "$HOME/.local/share/Tarvex5/" when that is
// unknown, or the program folder's "Data/" when even the home is unknown
// (never a folder at the root of the file system). Folders passed in end with '/'; so does the result.
QString FindDataFolder(const QString& program_folder, const QString& local_data_location,
                       const QString& home);

// Why a path given on the command line or handed over cannot be opened,
// when the reason is its name: bytes that are not UTF-8 reach VELK as
// U+FFFD, so such a name names no file. Empty for any other path.
QString UnusablePathReason(const QString& path);

// What a second start sends: the UTF-8 text and one zero byte.
QByteArray EncodeHandOver(const QString& path);
// The received text up to its first zero byte; empty or blank gives
// "none received.".
QString DecodeHandOver(const QByteArray& data);

