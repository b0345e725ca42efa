/*
 * Turns the start-up inputs into plain values. The command line becomes a request (usage, version,
 * an error, or a file path made absolute), and the data folder is chosen from a marker file, the
 * user's local data location or the home folder. A path handed to a running instance is framed as
 * UTF-8 followed by one zero byte, and DecodeHandOver reads back exactly what EncodeHandOver wrote
 * for any path without a zero byte.
 */
#include "shell/startup.h"

#include <QDir>
#include <QFileInfo>

QString JoinCommandLine(const QStringList& arguments) {
    // The shell has already taken the user's quoting apart: a double quote
    // left in an argument belongs to the name.
    return arguments.join(u' ');
}

CommandLineRequest ReadCommandLine(const QStringList& arguments, const QString& current_folder) {
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h")))
        return {CommandLineRequest::Usage, {}};
    if (arguments.contains(QStringLiteral("--version")) || arguments.contains(QStringLiteral("-v")))
        return {CommandLineRequest::Version, {}};
    QString path = JoinCommandLine(arguments);
    // A relative path is resolved against the starting folder and cleaned: with folder /home/u and
    // argument ../a.bas the result is /home/a.bas. An empty path stays empty, and no arguments
    // gives a File request with an empty path.
    if (!path.isEmpty() && !QDir::isAbsolutePath(path)) path = QDir::cleanPath(QDir(current_folder).absoluteFilePath(path));
    // A word that looks like an option and names no file is one VELK does
    // not know: never handed to the board or to a running VELK as a file.
    for (const QString& a : arguments) {
        // A word starting with '-' is rejected only when the whole joined path names nothing, so
        // an existing file whose name starts with '-' still opens.
        if (!a.startsWith(u'-') || QFileInfo::exists(path)) continue;
        return {CommandLineRequest::Error,
                QStringLiteral("velk: unknown option %1 (and no such file); see velk --help").arg(a)};
    }
    return {CommandLineRequest::File, path};
}

QString UsageText() {
    return QStringLiteral(
        "Usage: velk [FILE]\n"
        "Velk Control Centre: a terminal, uploads and file transfers for boards running MMBasic.\n"
        "FILE is taken as if it was dropped on the window: a program is uploaded to the\n"
        "board, a .uf2 file flashed. When VELK already runs, FILE is handed to it.\n"
        "  -h, --help     show this text and end\n"
        "  -v, --version  show the version and end\n");
}

QString FindDataFolder(const QString& program_folder, const QString& local_data_location,
                       const QString& home) {
    QFileInfo marker(program_folder + QStringLiteral("portable.inf"));
    // Only a file counts as the marker; a folder of that name is passed over.
    if (marker.exists() && !marker.isDir()) return program_folder + QStringLiteral("Data/");
    QString base = local_data_location;
    // With neither location known, the program folder is used rather than a path built from an
    // empty base.
    if (base.isEmpty() && home.isEmpty()) return program_folder + QStringLiteral("Data/");
    if (base.isEmpty()) base = home + QStringLiteral("/.local/share");
    if (!base.endsWith(u'/')) base += u'/';
    return base + QStringLiteral("Tarvex5/");
}

QString UnusablePathReason(const QString& path) {
    // A path is flagged only when it holds U+FFFD and no such file exists, so an existing name
    // that really contains that character still opens.
    if (!path.contains(QChar::ReplacementCharacter) || QFileInfo::exists(path)) return {};
    return QStringLiteral("the name is not UTF-8 (rename the file)");
}

QByteArray EncodeHandOver(const QString& path) { return path.toUtf8() + '\0'; }

QString DecodeHandOver(const QByteArray& data) {
    qsizetype end = data.indexOf('\0');
    // The bytes of "a.bas", a zero byte and more bytes give "a.bas"; without a zero byte every
    // byte is taken.
    QString text = QString::fromUtf8(end < 0 ? data : data.left(end));
    if (text.trimmed().isEmpty()) return kNoneReceived;
    return text;
}

