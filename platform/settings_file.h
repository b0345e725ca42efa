#pragma once
// INI-style settings files. The file is held as an ordered list of lines
// (group headers, comments, key lines and anything else found in it), so a
// rewrite keeps what the program does not know about. Group and key names
// match ignoring ASCII case and the first match wins.
//
// Reading: a file that starts with a UTF-8 byte-order mark is UTF-8; a file
// without one is UTF-8 when it is well-formed UTF-8, else Windows-1252.
// Writing: UTF-8 with a byte-order mark and CRLF line ends, through a
// temporary file renamed over the target, and only when something changed.
#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

class SettingsFile {
public:
    // Loads the file's lines. A file that does not exist or cannot be read
    // is no error: every read then gives its default. False in that case.
    bool open(const QString& path);
    // Starts an empty file at the path; the file on disk is replaced only
    // by close().
    void create(const QString& path);
    // Parses settings text held in memory (no path; close() writes nothing).
    void load_bytes(const QByteArray& bytes);

    // Makes the group current. For a missing group every read gives its
    // default, and the next write or comment adds the group at the end.
    void select_group(QStringView name);

    // The value of the first key line of the current group with that key,
    // blanks and tabs around it removed; the default only when there is no
    // such line.
    QString read_string(QStringView key, const QString& fallback) const;
    // That value as a signed 32-bit decimal (leading blanks, optional sign,
    // digits up to the first other character; no digits give 0; values
    // outside 32 bits saturate).
    int32_t read_int(QStringView key, int32_t fallback) const;
    bool has_key(QStringView key) const;
    // The file holds a header of that group.
    bool has_group(QStringView name) const;
    // The file held no line at all (missing, empty or only blanks).
    bool empty() const { return lines_.empty(); }

    // Replaces the value of the key in place, or appends a key line at the
    // end of the current group. CR and LF are removed from the value, since
    // either would split the line.
    void write_string(QStringView key, const QString& value);
    void write_int(QStringView key, int64_t value);  // low 32 bits, signed
    // Inserts "; " + text after the current position (the header of the
    // group just selected, or the line last written).
    void add_comment(const QString& text);

    bool changed() const { return changed_; }
    // The whole file as close() writes it.
    QByteArray to_bytes() const;
    // Writes the file when anything was written or commented. A failed
    // write leaves the old file as it was, prints one line to stderr and
    // returns false with the reason in *error (when given).
    bool close(QString* error = nullptr);

private:
    enum class LineKind { Header, Comment, Key, Other };
    struct Line {
        LineKind kind;
        QString name;        // header name, key, or the whole text of the line
        QString value;       // key lines: the value, trimmed
        QString folded;      // header name or key in ASCII lower case
    };

    void parse(const QString& text);
    int group_end(int header) const;       // index after the group's last line
    int find_key(QStringView key) const;   // line index or -1
    void ensure_group();                   // adds a pending group at the end

    QString path_;
    std::vector<Line> lines_;
    int group_ = -1;            // header index of the current group, -1 none
    QString pending_group_;     // selected but not in the file yet
    bool has_pending_ = false;
    int position_ = -1;         // where add_comment inserts after
    bool changed_ = false;
};

// Writes bytes to a temporary file in the same folder and renames it over
// path, so a crash or a full disk never leaves a truncated file. On failure
// the old file is untouched and error (when given) says why.
bool save_file_bytes(const QString& path, const QByteArray& bytes, QString* error);

// ASCII-only lower case: the settings file's names compare that way.
QString ascii_fold(QStringView text);
