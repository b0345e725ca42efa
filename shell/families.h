#pragma once
// Device families (what each kind of board can do and how to talk to it) and
// the saved window rectangles. Both are carried by the settings file.
#include <QRect>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/window_rect.h"

// One kind of board. Field order is the order of the TypeN line.
struct DeviceFamily {
    QString Fname;           // family name
    QString autostart;       // "autosave", "auto" or empty
    QString autoend;         // backslash + decimal code, e.g. "\026"
    int64_t autoName = 0;    // carried
    int64_t drives = 0;      // 0 none, 1 one drive, 2 drives A: and B:
    int64_t xmName = 0;      // carried
    QString filesCMD;        // "files", "ls" or empty
    int64_t filesAll = 0;    // carried
    int64_t column9 = 0;     // carried
    int64_t flash = 0;       // 1 = flash slots and library
    int64_t fnstart = 0;     // column of a file name in a listing; 0 = first word

    bool operator==(const DeviceFamily&) const = default;
};

using DeviceFamilyList = std::vector<DeviceFamily>;

constexpr int kBuiltInFamilySlots = 16;
// The rows a fresh install gets. The backslashes are part of the text.
constexpr std::array<const char16_t*, kBuiltInFamilySlots> BuiltInFamilies = {
    uR"(maximite  |auto     |\003|0|2|2|files|0|0|0)",
    uR"(micromite |autosave|\026|0|0|1|     |0|1|0|0)",
    uR"(micromite+|autosave|\026|0|1|3|files|0|1|0)",
    uR"(ARMmite   |autosave|\026|0|1|3|files|0|1|0|13)",
    uR"(pi-cromite|autosave|\003|0|1|1|files|0|1|0)",
    uR"(CMM2      |autosave|\027[12~|1|1|3|ls|0|1|0|30)",
    uR"(picomite  |autosave|\026|0|2|1|files|0|1|1|30)",
    uR"(picoVGA   |autosave|\026|0|2|1|files|0|1|1|30)",
    uR"(WEBmite   |autosave|\026|0|2|1|files|0|1|1|30)",
    uR"(ATTiny85  |        |    |0|0|0|     |0|0|0|0)",
    uR"(command  |        |    |0|1|0|files|0|1|0|0)",
    u"", u"", u"", u"", u""};

// Files written by builds older than this date get the built-in rows.
constexpr char16_t kFamilyTableDate[] = u"2023/09/05";

// Reads a TypeN value: fields split at every "|", missing fields empty.
// from_file: a second field of exactly "autostart" (an old name) becomes
// "autosave"; the built-in rows are taken as they stand.
DeviceFamily ParseFamilyLine(QStringView line, bool from_file);
// The eleven fields joined by "|", numbers in decimal.
QString FormatFamilyLine(const DeviceFamily& family);
// The non-empty built-in slots, parsed, in slot order.
DeviceFamilyList BuiltInFamilyList();
// Installs the built-in rows when the list is empty or the stored build
// date is older than kFamilyTableDate.
void ApplyFamilyTableRule(DeviceFamilyList& families, const QString& stored_build_date);

// The family named by the "Connected device" box, compared ignoring case.
// Null when none matches: callers must cope with no current family.
const DeviceFamily* FindFamily(const DeviceFamilyList& families, QStringView name);
// Its index, or -1.
int FindFamilyIndex(const DeviceFamilyList& families, QStringView name);


// Moves a rectangle read from the settings back onto the desktop.
// monitors: the monitors' geometries, the primary one first.
void ClampWindowRect(WindowRect& rect, const std::vector<QRect>& monitors);
