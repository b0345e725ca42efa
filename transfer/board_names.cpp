// Checks and quoting for names that go into board commands or PC paths.
#include "transfer/board_names.h"

bool IsSafeBoardName(const QString& name, QString* why) {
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

std::optional<QString> QuoteBoardName(const QString& name, QString* why) {
    if (!IsSafeBoardName(name, why)) return std::nullopt;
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
