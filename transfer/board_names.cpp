// Checks and quoting for names that go into board commands or PC paths.
#include "transfer/board_names.h"

#include "platform/cp1252.h"

bool HoldsDrivePrefix(const QString& name) {
    return name.size() >= 2 && name[1] == u':' && name[0].unicode() < 0x80 && name[0].isLetter();
}

bool IsQuotableBoardName(const QString& name, QString* why) {
    auto refuse = [&](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    if (name.isEmpty()) return refuse(QStringLiteral("the name is empty"));
    for (QChar c : name) {
        ushort u = c.unicode();
        if (u == '"') return refuse(QStringLiteral("the name holds a double quote"));
        if (u < 0x20 || u == 0x7F) return refuse(QStringLiteral("the name holds a control character"));
        if (u > 0xFF) return refuse(QStringLiteral("the name holds a character the board cannot take"));
    }
    return true;
}

bool IsSafeBoardName(const QString& name, QString* why) {
    // MMBasic reads "B:NAME" as NAME on drive B:, whatever folder or drive
    // the name was listed in or meant for.
    if (HoldsDrivePrefix(name)) {
        if (why) *why = QStringLiteral("the name starts with a drive");
        return false;
    }
    return IsQuotableBoardName(name, why);
}

std::optional<QString> QuoteBoardName(const QString& name, QString* why) {
    if (!IsSafeBoardName(name, why)) return std::nullopt;
    return QLatin1Char('"') + name + QLatin1Char('"');
}

std::optional<QString> QuoteUserBoardName(const QString& name, QString* why) {
    if (!IsQuotableBoardName(name, why)) return std::nullopt;
    return QLatin1Char('"') + name + QLatin1Char('"');
}

bool IsPlainLeafName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (QChar c : name) {
        ushort u = c.unicode();
        if (u == '/' || u == '\\' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

QString BoardCommandText(const QString& oneCharPerByte) {
    // The command encoding is Windows-1252, which maps every byte to one
    // character and back; the low byte of each character is the byte listed.
    QByteArray bytes(oneCharPerByte.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < oneCharPerByte.size(); ++i)
        bytes[i] = static_cast<char>(oneCharPerByte[i].unicode() & 0xFF);
    return cp1252_decode(bytes);
}

bool HoldsBoardWildcard(const QString& name) { return name.contains(u'*') || name.contains(u'?'); }
