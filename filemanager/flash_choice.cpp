// Choosing the store command for a line of the program view.
#include "filemanager/flash_choice.h"

#include <QRegularExpression>

#include "filemanager/board_listing.h"
#include "terminal/escape_text.h"

// FlashItemForLine classifies the line: None is refused and the current program goes to main
// memory with an empty command; slot and library lines fall through.
FlashStoreChoice ChooseFlashStore(const QStringList& lines, int index) {
    FlashStoreChoice choice;
    const FlashItem item = FlashItemForLine(lines, index);
    switch (item.kind) {
    case FlashItem::None:
        choice.refusal = QStringLiteral(" No such line in the board list ");
        return choice;
    case FlashItem::CurrentProgram:
        choice.kind = FlashStoreChoice::MainMemory;
        return choice;
    case FlashItem::Slot:
    case FlashItem::Library:
        break;
    }
    choice.slot = item.slot;
    // Tested by the line's own text before the slot count, so a library line is never refused
    // because of its position.
    if (FlashLineIsLibrary(lines[index])) {
        choice.kind = FlashStoreChoice::Library;
        choice.command = QStringLiteral("LIBRARY SAVE");
        return choice;
    }
    // Lines that name their slots tell how many the board has.
    const int count = FlashSlotCount(lines);
    // A count of 0 means no line names its slot, so there is no bound; with a count of 4, slot 5
    // is refused as " The board has no flash slot 5 ".
    if (count > 0 && item.slot > count) {
        choice.refusal = QStringLiteral(" The board has no flash slot %1 ").arg(item.slot);
        return choice;
    }
    choice.kind = FlashStoreChoice::Slot;
    choice.command = QStringLiteral("FLASH OVERWRITE ") + QString::number(item.slot);
    return choice;
}

QStringList BoardErrorLines(const QString& reply) {
    static const QRegularExpression error(QStringLiteral("^\\s*error\\s*:"), QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    // Escape sequences are removed first, then the reply is split on CR or LF with empty pieces
    // dropped; "  ERROR : full" matches and is kept trimmed.
    for (const QString& line : WithoutEscapeSequences(reply).split(QRegularExpression(QStringLiteral("[\\r\\n]")), Qt::SkipEmptyParts))
        if (error.match(line).hasMatch()) out << line.trimmed();
    return out;
}
