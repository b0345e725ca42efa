#include "shell/startup.h"

#include <QFileInfo>

QString JoinCommandLine(const QStringList& arguments) {
    QString joined;
    for (const QString& a : arguments) {
        QString word = a;
        word.remove(u'"');
        joined += u' ' + word;
    }
    return joined.mid(1);
}

QString FindDataFolder(const QString& program_folder, const QString& local_data_location,
                       const QString& home) {
    QFileInfo marker(program_folder + QStringLiteral("portable.inf"));
    if (marker.exists() && !marker.isDir()) return program_folder + QStringLiteral("Data/");
    QString base = local_data_location;
    if (base.isEmpty() && home.isEmpty()) return program_folder + QStringLiteral("Data/");
    if (base.isEmpty()) base = home + QStringLiteral("/.local/share");
    if (!base.endsWith(u'/')) base += u'/';
    return base + QStringLiteral("Tarvex5/");
}

QByteArray EncodeHandOver(const QString& path) { return path.toUtf8() + '\0'; }

QString DecodeHandOver(const QByteArray& data) {
    qsizetype end = data.indexOf('\0');
    QString text = QString::fromUtf8(end < 0 ? data : data.left(end));
    if (text.trimmed().isEmpty()) return kNoneReceived;
    return text;
}

