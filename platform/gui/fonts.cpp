/*
 * Keeps loaded fonts in a process-wide map keyed by the program's number. Each entry holds the
 * face as given, the size, and a QFont built from the resolved family. font_resolve_face chooses
 * the family both for numbered fonts and for one-off measurements, so the two draw with the same
 * fallback. Lookups of an unknown number return an empty face, 0, or the application font.
 */
#include "platform/gui/fonts.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>

#include <map>

namespace {
struct LoadedFont {
    QString face;  // as given
    int points = 0;
    QFont font;
};

std::map<int, LoadedFont>& fonts() {
    static std::map<int, LoadedFont> f;
    return f;
}

// A case-insensitive scan of all installed families, repeated on every call.
bool installed(const QString& family) {
    for (const QString& f : QFontDatabase::families())
        if (f.compare(family, Qt::CaseInsensitive) == 0) return true;
    return false;
}
}  // namespace

QString font_resolve_face(const QString& face) {
    // An empty face goes straight to the fallbacks; "courier new" in any case maps to Liberation
    // Mono.
    if (!face.isEmpty() && installed(face)) return face;
    const QString wanted = face.compare(QStringLiteral("Courier New"), Qt::CaseInsensitive) == 0
                               ? QStringLiteral("Liberation Mono")
                               : QStringLiteral("DejaVu Sans Mono");
    if (installed(wanted)) return wanted;
    if (installed(QStringLiteral("DejaVu Sans Mono"))) return QStringLiteral("DejaVu Sans Mono");
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

void font_load_styled(int id, const QString& face, int points, int style) {
    LoadedFont f;
    f.face = face;
    f.points = points;
    f.font = QFont(font_resolve_face(face));
    f.font.setStyleHint(QFont::TypeWriter);
    // Zero or negative points keep QFont's default size; font_measure does the same.
    if (points > 0) f.font.setPointSize(points);
    f.font.setBold((style & FontStyleBold) != 0);
    f.font.setUnderline((style & FontStyleUnderline) != 0);
    // Replaces any earlier font with the same number.
    fonts()[id] = f;
}

bool font_exists(int id) { return fonts().count(id) != 0; }
void font_free(int id) { fonts().erase(id); }

QString font_face(int id) {
    auto it = fonts().find(id);
    return it == fonts().end() ? QString() : it->second.face;
}

int font_points(int id) {
    auto it = fonts().find(id);
    return it == fonts().end() ? 0 : it->second.points;
}

QFont font_get(int id) {
    auto it = fonts().find(id);
    return it == fonts().end() ? QGuiApplication::font() : it->second.font;
}

QSizeF font_text_extent(int id, const QString& text) {
    QFontMetricsF m(font_get(id));
    // The height is the font's line height, whatever the text; the width is its advance.
    return QSizeF(m.horizontalAdvance(text), m.height());
}

QSizeF font_measure(const QString& face, int points, const QString& text) {
    QFont f(font_resolve_face(face));
    if (points > 0) f.setPointSize(points);
    QFontMetricsF m(f);
    return QSizeF(m.horizontalAdvance(text), m.height());
}
