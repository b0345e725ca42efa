/*
 * Reads and writes an INI-style settings file kept as a list of lines, so that a rewrite keeps the
 * order, the comments and lines it does not understand. Text is decoded as UTF-8 after a
 * byte-order mark, else as UTF-8 when valid, else as CP1252, then parsed into header, key, comment
 * and other lines. select_group picks the group that later reads and writes use; a group not yet
 * in the file is appended only at the first write. close writes CRLF lines in marked UTF-8 only
 * when something changed, then empties the object.
 */
#include "platform/settings_file.h"

#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <limits>

#include "platform/cp1252.h"

namespace {

// UTF-8 byte-order mark: skipped by decode and written first by to_bytes.
constexpr char kBom[] = "\xEF\xBB\xBF";

// Only space and tab count as blanks.
bool is_blank(QChar c) { return c == u' ' || c == u'\t'; }

QStringView trim_blanks(QStringView text) {
    qsizetype a = 0, b = text.size();
    while (a < b && is_blank(text[a])) ++a;
    while (b > a && is_blank(text[b - 1])) --b;
    return text.mid(a, b - a);
}

QString decode(const QByteArray& bytes) {
    if (bytes.startsWith(kBom)) return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    if (is_valid_utf8(bytes)) return QString::fromUtf8(bytes);
    return cp1252_decode(bytes);
}

// A value with line breaks would split into new lines on the next read, so the breaks are removed.
QString without_line_breaks(const QString& value) {
    if (!value.contains(u'\r') && !value.contains(u'\n')) return value;
    QString out = value;
    out.remove(u'\r');
    out.remove(u'\n');
    return out;
}

}  // namespace

// Only A to Z are lowered, so names match case-insensitively for ASCII alone; "Port" and "PORT"
// both fold to "port".
QString ascii_fold(QStringView text) {
    QString out = text.toString();
    for (QChar& c : out)
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
    return out;
}

bool SettingsFile::open(const QString& path) {
    // Reset first, so a missing file still leaves an empty object holding the path, which close
    // can later write.
    create(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    parse(decode(file.readAll()));
    return true;
}

void SettingsFile::create(const QString& path) {
    path_ = path;
    lines_.clear();
    group_ = -1;
    has_pending_ = false;
    position_ = -1;
    changed_ = false;
}

void SettingsFile::load_bytes(const QByteArray& bytes) {
    create(QString());
    parse(decode(bytes));
}

void SettingsFile::parse(const QString& text) {
    const qsizetype n = text.size();
    qsizetype start = 0;
    while (start <= n) {
        qsizetype end = start;
        while (end < n && text[end] != u'\r' && text[end] != u'\n') ++end;
        QStringView line = QStringView(text).mid(start, end - start);
        qsizetype i = 0;
        while (i < line.size() && is_blank(line[i])) ++i;
        line = line.mid(i);
        if (!line.isEmpty()) {
            Line l;
            if (line[0] == u';') {
                l.kind = LineKind::Comment;
                l.name = line.toString();
            } else if (line[0] == u'[') {
                qsizetype close = line.indexOf(u']');
                l.kind = LineKind::Header;
                // Without ']' the rest of the line is the name; any text after ']' is not kept.
                l.name = (close < 0 ? line.mid(1) : line.mid(1, close - 1)).toString();
                l.folded = ascii_fold(l.name);
            } else if (qsizetype eq = line.indexOf(u'='); eq >= 0) {
                l.kind = LineKind::Key;
                // The first '=' splits: "a = b=c" gives the name "a" and the value "b=c".
                l.name = trim_blanks(line.left(eq)).toString();
                l.value = trim_blanks(line.mid(eq + 1)).toString();
                l.folded = ascii_fold(l.name);
            } else {
                // Not a key line; kept so that a rewrite does not lose it.
                l.kind = LineKind::Other;
                l.name = trim_blanks(line).toString();
            }
            lines_.push_back(std::move(l));
        }
        if (end >= n) break;
        start = end + 1;
        // CRLF counts as one break, not as an empty line between two breaks.
        if (text[end] == u'\r' && start < n && text[start] == u'\n') ++start;
    }
}

void SettingsFile::select_group(QStringView name) {
    const QString folded = ascii_fold(name);
    group_ = -1;
    has_pending_ = false;
    // The first header with that folded name wins.
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == LineKind::Header && lines_[i].folded == folded) {
            group_ = static_cast<int>(i);
            position_ = group_;
            return;
        }
    }
    // An unknown group is only remembered; reading from it finds no key, and ensure_group adds it
    // at the first write.
    pending_group_ = name.toString();
    has_pending_ = true;
    position_ = -1;
}

int SettingsFile::group_end(int header) const {
    // Returns the next header's index, or lines_.size(); with header -1 this ends the keys that
    // come before any header.
    size_t i = static_cast<size_t>(header + 1);
    while (i < lines_.size() && lines_[i].kind != LineKind::Header) ++i;
    return static_cast<int>(i);
}

int SettingsFile::find_key(QStringView key) const {
    if (has_pending_) return -1;
    const QString folded = ascii_fold(trim_blanks(key));
    const int end = group_end(group_);
    // Only the selected group's lines are searched.
    for (int i = group_ + 1; i < end; ++i)
        if (lines_[i].kind == LineKind::Key && lines_[i].folded == folded) return i;
    return -1;
}

bool SettingsFile::has_key(QStringView key) const { return find_key(key) >= 0; }

bool SettingsFile::has_group(QStringView name) const {
    const QString folded = ascii_fold(name);
    for (const Line& l : lines_)
        if (l.kind == LineKind::Header && l.folded == folded) return true;
    return false;
}

QString SettingsFile::read_string(QStringView key, const QString& fallback) const {
    int i = find_key(key);
    return i < 0 ? fallback : lines_[i].value;
}

int32_t SettingsFile::read_int(QStringView key, int32_t fallback) const {
    int i = find_key(key);
    if (i < 0) return fallback;
    QStringView v = lines_[i].value;
    qsizetype p = 0;
    while (p < v.size() && is_blank(v[p])) ++p;
    bool negative = false;
    // Only a leading sign and digits count, stopped by the first other character: "12abc" gives
    // 12, and an empty value gives 0, not the fallback.
    if (p < v.size() && (v[p] == u'-' || v[p] == u'+')) negative = v[p++] == u'-';
    int64_t value = 0;
    constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    for (; p < v.size() && v[p] >= u'0' && v[p] <= u'9'; ++p) {
        value = value * 10 + (v[p].unicode() - u'0');
        // The magnitude stops at 2^31, so "-9999999999" gives INT32_MIN and "9999999999" gives
        // INT32_MAX.
        if (value > kLimit) value = kLimit;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

void SettingsFile::ensure_group() {
    if (!has_pending_) return;
    // The header goes at the end of the file, and the group's keys follow it.
    Line header{LineKind::Header, pending_group_, QString(), ascii_fold(pending_group_)};
    lines_.push_back(std::move(header));
    group_ = static_cast<int>(lines_.size()) - 1;
    position_ = group_;
    has_pending_ = false;
}

void SettingsFile::write_string(QStringView key, const QString& value) {
    ensure_group();
    const QString clean = without_line_breaks(value);
    int i = find_key(key);
    if (i >= 0) {
        // An existing key is rewritten in place; only a different value marks the file as changed.
        if (lines_[i].value != clean) changed_ = true;
        lines_[i].value = clean;
        position_ = i;
        return;
    }
    const QString name = trim_blanks(key).toString();
    const int at = group_end(group_);
    // A new key goes last in its group, just before the next header.
    lines_.insert(lines_.begin() + at, Line{LineKind::Key, name, clean, ascii_fold(name)});
    position_ = at;
    changed_ = true;
}

void SettingsFile::write_int(QStringView key, int64_t value) {
    // Only the low 32 bits are kept: 4294967295 is written as -1.
    write_string(key, QString::number(static_cast<int32_t>(static_cast<uint32_t>(value))));
}

void SettingsFile::add_comment(const QString& text) {
    ensure_group();
    // The comment goes right below the header just selected or the line last written or added,
    // else at the end of the group.
    const int at = position_ < 0 ? group_end(group_) : position_ + 1;
    lines_.insert(lines_.begin() + at,
                  Line{LineKind::Comment, QStringLiteral("; ") + without_line_breaks(text), {}, {}});
    position_ = at;
    changed_ = true;
}

QByteArray SettingsFile::to_bytes() const {
    QString text;
    // The file starts with an empty line, and each header after the first gets an empty line
    // before it.
    text += QStringLiteral("\r\n");
    bool first_header = true;
    for (const Line& l : lines_) {
        switch (l.kind) {
        case LineKind::Header:
            if (!first_header) text += QStringLiteral("\r\n");
            first_header = false;
            text += u'[' + l.name + u']';
            break;
        case LineKind::Key:
            text += l.name + QStringLiteral(" = ") + l.value;
            break;
        case LineKind::Comment:
        case LineKind::Other:
            text += l.name;
            break;
        }
        text += QStringLiteral("\r\n");
    }
    return QByteArray(kBom) + text.toUtf8();
}

bool SettingsFile::close(QString* error_out) {
    bool ok = true;
    // Nothing is written when no write changed anything or the object has no path.
    if (changed_ && !path_.isEmpty()) {
        const QByteArray bytes = to_bytes();
        QFile old(path_);
        if (old.open(QIODevice::ReadOnly) && old.size() == bytes.size() && old.readAll() == bytes) {
            create(QString());  // same bytes: leave the file (and its time) alone
            return true;
        }
        old.close();
        QString error;
        if (!save_file_bytes(path_, bytes, &error)) {
            std::fprintf(stderr, "VELK: could not write %s: %s\n", qPrintable(path_), qPrintable(error));
            if (error_out) *error_out = error;
            ok = false;
        }
    }
    // The object is emptied whether or not the write worked.
    create(QString());
    return ok;
}

bool save_file_bytes(const QString& path, const QByteArray& bytes, QString* error) {
    // QSaveFile writes to a temporary file and renames it over path only at commit.
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    // commit() alone misses a short write in its final flush (a full disk),
    // so the flush is checked here first.
    ok = ok && file.write(bytes) == bytes.size() && file.flush();
    ok = ok && file.commit();
    if (!ok && error) {
        *error = file.errorString();
        // A failure that Qt gives no usable text for is reported as a probable full disk.
        if (file.error() == QFileDevice::NoError || error->isEmpty() || *error == u"Unknown error")
            *error = QStringLiteral("the file could not be written completely (disk full?)");
    }
    return ok;  // an uncommitted QSaveFile discards its temporary file
}
