#pragma once
// What storing a program into a picked line of the program view sends after
// the program is typed in, and how the board's answer is read. Pure.
#include <QString>
#include <QStringList>

struct FlashStoreChoice {
    enum Kind { Refused, MainMemory, Slot, Library };
    Kind kind = Refused;
    int slot = 0;     // the slot the line stands for (Slot, Library)
    QString command;  // "FLASH OVERWRITE n", "LIBRARY SAVE"; empty for main memory
    QString refusal;  // why nothing may be stored there
};

// The line decides by its own text: "in use: Library" stores into the
// library wherever the line stands (current firmware keeps the library in
// its last slot, older firmware in slot 4); a line without a slot number of
// its own stands for the slot of its position. A slot the board does not
// list is refused, so no command names a slot that is not there.
FlashStoreChoice ChooseFlashStore(const QStringList& lines, int index);

// The board's error lines ("Error : ..." or "Error: ...") in a reply.
QStringList BoardErrorLines(const QString& reply);
