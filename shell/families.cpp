/*
 * Reads and writes device-family records as single lines of up to eleven '|'-separated fields,
 * builds the built-in list of them, decides when a stored list gives way to the built-in one,
 * looks families up by name, and pulls a saved window rectangle back onto the screens.
 * FormatFamilyLine writes the fields in the order ParseFamilyLine reads them. BuiltInFamilyList
 * runs ParseFamilyLine on each built-in row, and ApplyFamilyTableRule installs that list.
 * FindFamily rests on FindFamilyIndex.
 */
#include "shell/families.h"

#include <algorithm>

#include "platform/text_number.h"

namespace {

// Name fields lose spaces around them, but not tabs.
QString trim_spaces(QStringView text) {
    // Only spaces are stripped: "  Pico\t " becomes "Pico\t".
    qsizetype a = 0, b = text.size();
    while (a < b && text[a] == u' ') ++a;
    while (b > a && text[b - 1] == u' ') --b;
    return text.mid(a, b - a).toString();
}

}  // namespace

DeviceFamily ParseFamilyLine(QStringView line, bool from_file) {
    // Fields past the last bar stay empty views: "A|B" fills fields 0 and 1, and the rest parse as
    // empty text. Text after an eleventh bar is never read.
    std::array<QStringView, 11> field{};
    qsizetype start = 0;
    // The check lets start equal the size, so a trailing bar gives one more, empty field.
    for (size_t k = 0; k < field.size() && start <= line.size(); ++k) {
        qsizetype bar = line.indexOf(u'|', start);
        qsizetype end = bar < 0 ? line.size() : bar;
        field[k] = line.mid(start, end - start);
        if (bar < 0) break;
        start = bar + 1;
    }
    DeviceFamily f;
    f.Fname = trim_spaces(field[0]);
    f.autostart = trim_spaces(field[1]);
    f.autoend = trim_spaces(field[2]);
    f.autoName = text_to_number(field[3]);
    f.drives = text_to_number(field[4]);
    f.xmName = text_to_number(field[5]);
    f.filesCMD = trim_spaces(field[6]);
    f.filesAll = text_to_number(field[7]);
    f.column9 = text_to_number(field[8]);
    f.flash = text_to_number(field[9]);
    f.fnstart = text_to_number(field[10]);
    // Only lines read from a file have "autostart" turned into "autosave"; built-in rows keep
    // their text.
    if (from_file && f.autostart == u"autostart") f.autostart = QStringLiteral("autosave");
    return f;
}

QString FormatFamilyLine(const DeviceFamily& f) {
    const QChar bar = u'|';
    return f.Fname + bar + f.autostart + bar + f.autoend + bar + QString::number(f.autoName) + bar +
           QString::number(f.drives) + bar + QString::number(f.xmName) + bar + f.filesCMD + bar +
           QString::number(f.filesAll) + bar + QString::number(f.column9) + bar +
           QString::number(f.flash) + bar + QString::number(f.fnstart);
}

DeviceFamilyList BuiltInFamilyList() {
    DeviceFamilyList list;
    for (const char16_t* row : BuiltInFamilies) {
        QStringView text(row);
        // Empty rows in the built-in table are skipped.
        if (!text.isEmpty()) list.push_back(ParseFamilyLine(text, false));
    }
    return list;
}

void ApplyFamilyTableRule(DeviceFamilyList& families, const QString& stored_build_date) {
    // The built-in list replaces the stored one when the stored list is empty or kFamilyTableDate
    // sorts after the stored date. This is a plain string comparison, so both dates need the same
    // layout.
    if (families.empty() || QStringView(kFamilyTableDate).compare(stored_build_date) > 0)
        families = BuiltInFamilyList();
}

int FindFamilyIndex(const DeviceFamilyList& families, QStringView name) {
    // Names match case-insensitively, and the first match wins.
    for (size_t i = 0; i < families.size(); ++i)
        if (QStringView(families[i].Fname).compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

const DeviceFamily* FindFamily(const DeviceFamilyList& families, QStringView name) {
    int i = FindFamilyIndex(families, name);
    // The pointer is into the vector, so it holds only while the list is not resized or replaced.
    return i < 0 ? nullptr : &families[static_cast<size_t>(i)];
}

void ClampWindowRect(WindowRect& rect, const std::vector<QRect>& monitors) {
    // 64-bit arithmetic: the values come from a file and may be anything.
    int64_t x = rect.x, y = rect.y;
    const int64_t w = rect.w;
    const int64_t w0 = monitors.empty() ? 0 : monitors[0].width();
    if (monitors.size() == 1) {
        // With width 1920, x = 1900 moves to 1820. With window width 500, an x of -300 (below 220
        // - 500 = -280) moves to 10.
        if (x >= w0 - 49) x = w0 - 100;
        if (x < 220 - w) x = 10;
        if (y < 0) y = 10;
    } else {
        const int64_t x1 = monitors.size() > 1 ? monitors[1].x() : 0;
        const int64_t w1 = monitors.size() > 1 ? monitors[1].width() : 0;
        // A second screen to the right bounds x by its right edge. Otherwise x is bounded on the
        // left by that screen's x.
        if (x1 > 0) {
            if (x >= x1 + w1 - 49) x = x1 + w1 - 100;
            if (x < 220 - w) x = 0;
        } else {
            if (x >= w0 - 49) x = w0 - 100;
            if (x <= x1 - w + 219) x = x1;
        }
        if (y < 0) y = 0;
    }
    // Too-small sizes become 500 by 550, after the x checks above have already used the stored
    // width.
    if (rect.w < 100) rect.w = 500;
    if (rect.h < 50) rect.h = 550;
    // The title bar must lie on a screen that exists: a rectangle whose top
    // is on none (below or above every screen, or beside them all) comes onto
    // the first screen, as much of it as fits.
    if (!monitors.empty()) {
        const int64_t width = rect.w, height = rect.h;
        bool on_screen = false;
        for (const QRect& m : monitors) {
            const int64_t left = m.x(), right = left + m.width(), top = m.y(), bottom = top + m.height();
            // The top is on a screen when at least 49 pixels overlap it horizontally and y lies in
            // it, 49 or more above its bottom.
            if (x < right - 49 && x + width > left + 49 && y >= top && y < bottom - 49) on_screen = true;
        }
        if (!on_screen) {
            const QRect& m = monitors[0];
            const int64_t left = m.x(), right = left + m.width(), top = m.y(), bottom = top + m.height();
            // Screen 0 at 0,0 with size 1920x1080, height 550 and y = 2000: min gives 530 and max
            // keeps 530. A window taller than the screen gets the screen's top.
            y = std::max(top, std::min(y, bottom - height));
            x = std::max(left, std::min(x, right - width));
        }
    }
    rect.x = static_cast<int32_t>(x);
    rect.y = static_cast<int32_t>(y);
}
