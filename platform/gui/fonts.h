#pragma once
// Fonts addressed by number, loaded by face name and point size with bold
// and underline variants. The Windows faces the settings name are usually
// absent here, so a face is drawn through a fixed-pitch fallback while the
// stored name stays as the user or the settings gave it.
#include <QFont>
#include <QSizeF>
#include <QString>

constexpr int FontStyleUnderline = 4;
constexpr int FontStyleBold = 0x100;

// The family actually used for a face name: the face itself when installed;
// otherwise "Liberation Mono" for "Courier New" and "DejaVu Sans Mono" for
// any other name; the system's fixed font when even that is missing.
QString font_resolve_face(const QString& face);

// Loads (or replaces) font `id`. Style: FontStyleBold | FontStyleUnderline.
void font_load_styled(int id, const QString& face, int points, int style = 0);
bool font_exists(int id);
void font_free(int id);
// The face name as it was given, never the fallback.
QString font_face(int id);
int font_points(int id);
// The font to draw with (the application font when `id` is not loaded).
QFont font_get(int id);
// Width and height of a text in the font, in device-independent pixels
// (the unit the program's layout and the terminal canvas count in).
QSizeF font_text_extent(int id, const QString& text);
// The same for a face and size that need no font number.
QSizeF font_measure(const QString& face, int points, const QString& text);
