// Board listings read as text: collection, filtering and the name rules.
#include "filemanager/board_listing.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <vector>

#include "terminal/escape_text.h"

namespace {

constexpr qsizetype kPagePromptTail = 30;
constexpr qsizetype kPromptTail = 64;
const QString kPagePrompt = QStringLiteral("PRESS ANY KEY");
const QString kFolderMark = QStringLiteral("<DIR>");
const QString kLibraryMark = QStringLiteral("in use: Library");

bool is_blank(QChar c) { return c == u' '; }

// Listing fields are trimmed of blanks only: a tab belongs to the name.
QStringView trim_blanks(QStringView s) {
    qsizetype b = 0, e = s.size();
    while (b < e && is_blank(s[b])) ++b;
    while (e > b && is_blank(s[e - 1])) --e;
    return s.mid(b, e - b);
}

QStringList words(QStringView line) {
    QStringList out;
    for (QStringView w : line.split(u' ', Qt::SkipEmptyParts)) out.append(w.toString());
    return out;
}

bool is_line_end(QChar c) { return c == u'\r' || c == u'\n'; }

// The text without ESC [ ... colour and cursor sequences.
QString without_escapes(QStringView s) {
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'\x1b' && i + 1 < s.size() && s[i + 1] == u'[') {
            i += 2;
            while (i < s.size() && !s[i].isLetter()) ++i;
            continue;
        }
        out.append(s[i]);
    }
    return out;
}

// Blanks and line ends off both sides.
QString trim_line(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && (is_blank(s[b]) || is_line_end(s[b]))) ++b;
    while (e > b && (is_blank(s[e - 1]) || is_line_end(s[e - 1]))) --e;
    return s.mid(b, e - b);
}

std::optional<int64_t> decimal(QStringView text) {
    if (text.isEmpty() || text.size() > 18) return std::nullopt;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
    }
    return text.toLongLong();
}

// The folder mark stands in its own column: the first field where names
// start at a column (the name follows it), the last field where the name is
// the first word. "<DIR>" inside a name marks nothing.
bool folder_mark_in_column(QStringView line, int64_t fnstart, QStringView* name) {
    const QStringView t = trim_blanks(line);
    if (fnstart > 0) {
        const qsizetype blank = t.indexOf(u' ');
        const QStringView first = blank < 0 ? t : t.left(blank);
        if (first.compare(kFolderMark, Qt::CaseInsensitive) != 0) return false;
        if (name) *name = blank < 0 ? QStringView() : trim_blanks(t.mid(blank));
        return true;
    }
    const qsizetype blank = t.lastIndexOf(u' ');
    const QStringView last = blank < 0 ? t : t.mid(blank + 1);
    if (last.compare(kFolderMark, Qt::CaseInsensitive) != 0) return false;
    if (name) *name = blank < 0 ? QStringView() : trim_blanks(t.left(blank));
    return true;
}

// A file line where the name comes first: the name (blanks inside it
// included), a run of blanks and the size as the last field; or the name
// alone. The drive line (a path) and a line whose last field is no size
// name no file: a first word there could be part of another name.
struct NameFirstEntry {
    QStringView name;
    int64_t size = -1;
};
std::optional<NameFirstEntry> name_first_entry(QStringView line) {
    const QStringView t = trim_blanks(line);
    if (t.isEmpty()) return std::nullopt;
    NameFirstEntry entry;
    const qsizetype blank = t.lastIndexOf(u' ');
    if (blank < 0) {
        entry.name = t;
    } else {
        const std::optional<int64_t> size = decimal(t.mid(blank + 1));
        if (!size) return std::nullopt;
        entry.name = trim_blanks(t.left(blank));
        entry.size = *size;
    }
    if (entry.name.contains(u'/')) return std::nullopt;
    return entry;
}

QString folder_name(QStringView line, int64_t fnstart) {
    QStringView name;
    return folder_mark_in_column(line, fnstart, &name) ? name.toString() : QString();
}

const QRegularExpression& summary_pattern() {
    static const QRegularExpression re(
        QStringLiteral("^(?:\x1b\\[[0-9;?]*[A-Za-z])*\\d+ director(?:y|ies), \\d+ files?(?:, \\d+ \\w+ free)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& slot_pattern() {
    static const QRegularExpression re(QStringLiteral("^\\s*slot\\s+(\\d{1,6})(?!\\d)(.*)$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// A slot line is the library when what follows its number says so; any
// other line only needs to hold the mark.
bool marks_library(const QString& line) {
    QRegularExpressionMatch m = slot_pattern().match(line);
    if (m.hasMatch()) return trim_blanks(m.capturedView(2)) == kLibraryMark;
    return line.contains(kLibraryMark);
}

}  // namespace

ListingCollector::ListingCollector(QString command, ListingLimits limits)
    : command_(std::move(command)), limits_(limits) {}

ListingCollector::Step ListingCollector::AddData(QByteArrayView bytes) {
    Step step;
    if (end_ != End::Running) {
        step.done = true;
        return step;
    }
    if (idle_ > 1) lines_.append(QStringLiteral("Timeout %1").arg(idle_ - 1));
    text_.reserve(text_.size() + bytes.size());
    for (char b : bytes) {
        // NULs right after a line end are padding (a Telnet CR NUL, a
        // board's fill); one inside a line stays, so that a name holding
        // it is refused whole instead of being read as a shorter name.
        if (b == 0 && afterLineEnd_) continue;
        text_.append(QChar(static_cast<unsigned char>(b)));
        afterLineEnd_ = b == '\r' || b == '\n';
    }
    idle_ = 0;
    if (!echoFound_ && command_ == QLatin1String("files")) {
        static const QString echo = QStringLiteral("> files");
        const qsizetype at = text_.indexOf(echo, echoSearchFrom_);
        if (at >= 0) {
            text_.remove(0, at + echo.size());
            echoFound_ = true;
            summaryScanFrom_ = 0;
            summaryEnd_ = -1;
            answeredUpTo_ = 0;
            // The echo's line end is what follows now.
            echoEnd_ = 0;
        } else {
            echoSearchFrom_ = std::max<qsizetype>(0, text_.size() - echo.size() + 1);
        }
    }
    if (endAtPrompt_ && echoEnd_ < 0) findEcho();
    step.sendBlank = answerPagePrompt(false);
    if (summaryStands(false)) {
        end_ = End::Summary;
    } else if (text_.size() > limits_.maxChars) {
        end_ = End::SizeLimit;
    }
    step.done = end_ != End::Running;
    return step;
}

ListingCollector::Step ListingCollector::IdlePoll() {
    Step step;
    if (end_ == End::Running) {
        step.sendBlank = answerPagePrompt(true);
        if (summaryStands(true)) {
            end_ = End::Summary;
        } else if (endAtPrompt_ && !step.sendBlank && promptAfterEcho()) {
            end_ = End::Prompt;
        } else if (++idle_ > limits_.silentPolls) {
            end_ = End::Silence;
        }
    }
    step.done = end_ != End::Running;
    return step;
}

// The board prints "PRESS ANY KEY ..." at the start of a line and waits
// there: it is answered as soon as it shows, once. A quiet board with the
// words near the end of what it sent is answered too.
bool ListingCollector::answerPagePrompt(bool idle) {
    qsizetype lineStart = text_.size();
    while (lineStart > answeredUpTo_ && !is_line_end(text_[lineStart - 1])) --lineStart;
    qsizetype at = lineStart;
    while (at < text_.size()) {
        if (is_blank(text_[at])) {
            ++at;
        } else if (text_[at] == u'\x1b' && at + 1 < text_.size() && text_[at + 1] == u'[') {
            at += 2;
            while (at < text_.size() && !text_[at].isLetter()) ++at;
            ++at;
        } else {
            break;
        }
    }
    qsizetype prompt = -1;
    if (at < text_.size() && QStringView(text_).mid(at).startsWith(kPagePrompt, Qt::CaseInsensitive)) {
        prompt = at;
    } else if (idle) {
        const qsizetype tail = std::max<qsizetype>(answeredUpTo_, text_.size() - kPagePromptTail);
        prompt = text_.indexOf(kPagePrompt, tail, Qt::CaseInsensitive);
    }
    if (prompt < 0) return false;
    answeredUpTo_ = prompt + kPagePrompt.size();
    return true;
}

// The summary ends the listing only where it stands: the last line the
// board printed, followed by nothing but its prompt (or by silence). A line
// of that shape with more entries after it (a long name wrapped onto a line
// of its own) is an entry.
bool ListingCollector::summaryStands(bool idle) {
    for (;;) {
        qsizetype end = summaryScanFrom_;
        while (end < text_.size() && !is_line_end(text_[end])) ++end;
        if (end >= text_.size()) break;
        if (IsListingSummaryLine(QStringView(text_).mid(summaryScanFrom_, end - summaryScanFrom_)))
            summaryEnd_ = end;
        summaryScanFrom_ = end + 1;
    }
    if (summaryEnd_ < 0) return false;
    const QString rest = trim_line(without_escapes(QStringView(text_).mid(summaryEnd_)));
    if (rest == u">") return true;
    if (rest.isEmpty()) return idle;
    summaryEnd_ = -1;
    return false;
}

// The board echoes the command as it was typed, at the start of a line or
// right after its prompt, and ends the line: what follows is the reply.
void ListingCollector::findEcho() {
    if (command_.isEmpty()) {
        echoEnd_ = 0;
        return;
    }
    for (;;) {
        const qsizetype at = text_.indexOf(command_, echoScanFrom_, Qt::CaseInsensitive);
        if (at < 0) {
            echoScanFrom_ = std::max<qsizetype>(0, text_.size() - command_.size() + 1);
            return;
        }
        const qsizetype end = at + command_.size();
        // Its line end has not come yet: looked at again with the next bytes.
        if (end >= text_.size()) {
            echoScanFrom_ = at;
            return;
        }
        const QChar before = at > 0 ? text_[at - 1] : u'\n';
        const bool starts = is_line_end(before) || before == u'>' || (before == u' ' && at > 1 && text_[at - 2] == u'>');
        if (starts && is_line_end(text_[end])) {
            echoEnd_ = end;
            return;
        }
        echoScanFrom_ = at + 1;
    }
}

bool ListingCollector::promptAfterEcho() const {
    return echoEnd_ >= 0 && text_.lastIndexOf(u'>') >= echoEnd_ && endsWithPrompt();
}

bool ListingCollector::endsWithPrompt() const {
    // The prompt is "> " on a line of its own, perhaps after colour codes.
    const qsizetype from = std::max<qsizetype>(0, text_.size() - kPromptTail);
    QString tail = without_escapes(QStringView(text_).mid(from));
    while (!tail.isEmpty() && is_blank(tail.back())) tail.chop(1);
    if (!tail.endsWith(u'>')) return false;
    tail.chop(1);
    return tail.isEmpty() || is_line_end(tail.back());
}

QStringList ListingCollector::TakeLines() {
    QStringList out;
    out.swap(lines_);
    return out;
}

bool IsListingSummaryLine(QStringView line) {
    return summary_pattern().match(trim_blanks(line)).hasMatch();
}

bool IsListingFolderLine(QStringView line, int64_t fnstart) { return folder_mark_in_column(line, fnstart, nullptr); }

bool IsListingFileLine(QStringView line, int64_t fnstart) {
    // ".." is the list's own way up, no board line.
    if (IsListingFolderLine(line, fnstart) || line == QLatin1String("..")) return false;
    if (fnstart <= 0) return name_first_entry(line).has_value();
    if (fnstart < 2 || fnstart > line.size()) return false;
    const qsizetype name = fnstart - 1;  // columns count from 1
    if (is_blank(line[name]) || !is_blank(line[name - 1])) return false;
    return std::any_of(line.begin(), line.begin() + name, [](QChar c) { return c.isDigit(); });
}

ListingReply FilterListingReply(const QString& text, const ListingFamily& family, qsizetype maxLines) {
    static const std::array<QString, 3> kCommandEchoes = {QStringLiteral("chdir "), QStringLiteral("kill "),
                                                          QStringLiteral("mkdir ")};
    static const std::array<QString, 7> kFlashEchoes = {
        QStringLiteral("flash list"), QStringLiteral("library list"), QStringLiteral("library saved"),
        QStringLiteral("flash save"), QStringLiteral("list all"),     QStringLiteral("flash erase"),
        QStringLiteral("flash overwrite")};

    ListingReply reply;
    // The lines in place: CR LF, CR and LF each end one; the text after the
    // last line end (the prompt) is no line. Only the lines up to the cap
    // are copied, however long the text.
    struct Span {
        qsizetype from, size;
    };
    std::vector<Span> pieces;
    for (qsizetype at = 0, from = 0; at < text.size(); ++at) {
        if (!is_line_end(text[at])) continue;
        pieces.push_back({from, at - from});
        if (text[at] == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n') ++at;
        from = at + 1;
    }
    const QString echo = QStringLiteral("> ") + family.filesCMD;
    // The summary is the last line the board printed; a line of its shape
    // before other lines is an entry (a wrapped name).
    qsizetype last = static_cast<qsizetype>(pieces.size()) - 1;
    while (last >= 0 && trim_blanks(QStringView(text).mid(pieces[last].from, pieces[last].size)).isEmpty()) --last;
    for (qsizetype i = 0; i < static_cast<qsizetype>(pieces.size()); ++i) {
        const QStringView line = QStringView(text).mid(pieces[i].from, pieces[i].size);
        const QStringView t = trim_blanks(line);
        if (t.isEmpty()) continue;
        if (std::any_of(kCommandEchoes.begin(), kCommandEchoes.end(),
                        [&](const QString& w) { return t.startsWith(w, Qt::CaseInsensitive); }))
            continue;
        // A board error line is kept apart, colour and cursor codes before it or not.
        if (const QString plain = WithoutEscapeSequences(t.toString()).trimmed();
            plain.startsWith(QLatin1String("error: "), Qt::CaseInsensitive) ||
            plain.contains(QLatin1String("error : "), Qt::CaseInsensitive)) {
            reply.errors.append(plain);
            continue;
        }
        if (t.contains(kPagePrompt, Qt::CaseInsensitive) || t.contains(QLatin1String("[?25h")) ||
            t.contains(QLatin1String("[37m")))
            continue;
        if (i == last && IsListingSummaryLine(t)) {
            reply.printed.append(t.toString());
            reply.summary = true;
            continue;
        }
        if (!family.filesCMD.isEmpty() &&
            (t.contains(echo) || t.compare(family.filesCMD, Qt::CaseInsensitive) == 0))
            continue;
        if (family.flash &&
            std::any_of(kFlashEchoes.begin(), kFlashEchoes.end(),
                        [&](const QString& w) { return t.contains(w, Qt::CaseInsensitive); }))
            continue;
        if (t.startsWith(u'>')) continue;
        if (reply.lines.size() >= maxLines) {
            reply.cut = true;
            break;
        }
        reply.lines.append(line.toString());
    }
    return reply;
}

QString ListingName(QStringView line, int64_t fnstart) {
    if (IsListingFolderLine(line, fnstart)) return folder_name(line, fnstart);
    if (!IsListingFileLine(line, fnstart)) return QString();
    if (fnstart <= 0) return name_first_entry(line)->name.toString();
    return trim_blanks(line.mid(fnstart - 1)).toString();
}

std::optional<DownloadEntry> ListingDownloadEntry(QStringView line, int64_t fnstart) {
    if (!IsListingFileLine(line, fnstart)) return std::nullopt;
    DownloadEntry entry;
    if (fnstart <= 0) {
        const NameFirstEntry first = *name_first_entry(line);
        entry.name = first.name.toString();
        entry.size = first.size;
        return entry;
    }
    entry.name = trim_blanks(line.mid(fnstart - 1)).toString();
    // The size is the last word of the field before the name, however long.
    const QStringList w = words(line.left(fnstart - 1));
    if (!w.isEmpty()) entry.size = decimal(w.last()).value_or(-1);
    return entry;
}

bool ListingNameIsPadded(QStringView line, int64_t fnstart) {
    if (fnstart < 2 || fnstart > line.size() || IsListingFolderLine(line, fnstart)) return false;
    const qsizetype column = fnstart - 1;
    const QStringView name = line.mid(column);
    if (trim_blanks(name).isEmpty() || !is_blank(line[column - 1])) return false;
    if (!is_blank(name.front()) && !is_blank(name.back())) return false;
    return std::any_of(line.begin(), line.begin() + column, [](QChar c) { return c.isDigit(); });
}

QString ListingDeletionTarget(QStringView line, int64_t fnstart) {
    if (IsListingFolderLine(line, fnstart)) return folder_name(line, fnstart);
    if (fnstart < 2 || !IsListingFileLine(line, fnstart)) return QString();
    return trim_blanks(line.mid(fnstart - 1)).toString();
}

QString ListingFolderTarget(QStringView line, int64_t fnstart) {
    if (line == QLatin1String("..")) return line.toString();
    return folder_name(line, fnstart);
}

ListedDrive ListingDrive(const QStringList& lines) {
    if (lines.isEmpty()) return ListedDrive::Keep;
    for (const QString& line : lines) {
        if (line.contains(QLatin1String("A:"))) return ListedDrive::A;
        if (line.contains(QLatin1String("B:"))) return ListedDrive::B;
    }
    return ListedDrive::None;
}

FlashItem FlashItemForLine(const QStringList& lines, int index) {
    FlashItem item;
    if (index < 0 || index >= lines.size()) return item;
    if (index == 0) {
        item.kind = FlashItem::CurrentProgram;
        return item;
    }
    const QString& line = lines[index];
    QRegularExpressionMatch m = slot_pattern().match(line);
    const int own = m.hasMatch() ? m.captured(1).toInt() : 0;
    if (own > 0) {
        item.kind = marks_library(line) ? FlashItem::Library : FlashItem::Slot;
        item.slot = own;
        return item;
    }
    // No slot text of its own: the position, and the old library rule.
    item.slot = index;
    item.kind = index == 4 && marks_library(lines.last()) ? FlashItem::Library : FlashItem::Slot;
    return item;
}

bool FlashLineIsLibrary(QStringView line) { return marks_library(line.toString()); }

int FlashSlotCount(const QStringList& lines) {
    int count = 0;
    for (const QString& line : lines) {
        QRegularExpressionMatch m = slot_pattern().match(line);
        if (m.hasMatch()) count = std::max(count, m.captured(1).toInt());
    }
    return count;
}

CleanedListing CleanProgramListing(const QString& collected, const QString& command) {
    CleanedListing out;
    QStringView s(collected);
    while (!s.isEmpty() && is_line_end(s.front())) s = s.mid(1);
    // The echo: the command on the first line, perhaps after a prompt that
    // was still waiting when the command went out.
    qsizetype eol = 0;
    while (eol < s.size() && !is_line_end(s[eol])) ++eol;
    QStringView first = trim_blanks(s.left(eol));
    if (first.startsWith(u'>')) first = trim_blanks(first.mid(1));
    if (!command.isEmpty() && first.compare(trim_blanks(command), Qt::CaseInsensitive) == 0) {
        s = s.mid(eol);
        if (s.startsWith(u'\r')) s = s.mid(1);
        if (s.startsWith(u'\n')) s = s.mid(1);
    }
    if (s.endsWith(QLatin1String("> "))) {
        s.chop(2);
        out.complete = true;
    }
    out.text = s.toString();
    return out;
}
