// Board listings read as text: collection, filtering and the name rules.
#include "filemanager/board_listing.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace {

constexpr int kMaxIdlePolls = 100;  // about five seconds of silence
constexpr int kMaxPages = 20;
constexpr qsizetype kPagePromptTail = 30;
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

std::optional<int64_t> decimal(QStringView text) {
    if (text.isEmpty() || text.size() > 18) return std::nullopt;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
    }
    return text.toLongLong();
}

QString without_folder_mark(QStringView line) {
    QString s = line.toString();
    s.remove(kFolderMark, Qt::CaseInsensitive);
    return trim_blanks(s).toString();
}

const QRegularExpression& summary_pattern() {
    static const QRegularExpression re(
        QStringLiteral("(?:^|[^\\w.]|\x1b\\[[0-9;?]*[A-Za-z])\\d+ director(?:y|ies), \\d+ files?(?:,.*)?$"),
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

ListingCollector::ListingCollector(QString command) : command_(std::move(command)) {}

void ListingCollector::AddData(QByteArrayView bytes) {
    if (idle_ > 1) lines_.append(QStringLiteral("Timeout %1").arg(idle_ - 1));
    text_.reserve(text_.size() + bytes.size());
    for (char b : bytes) {
        if (b != 0) text_.append(QChar(static_cast<unsigned char>(b)));
    }
    idle_ = 0;
    if (pages_ == 0 && !echoFound_ && command_ == QLatin1String("files")) {
        static const QString echo = QStringLiteral("> files");
        const qsizetype at = text_.indexOf(echo, echoSearchFrom_);
        if (at >= 0) {
            text_.remove(0, at + echo.size());
            echoFound_ = true;
            summaryScanFrom_ = 0;
        } else {
            echoSearchFrom_ = std::max<qsizetype>(0, text_.size() - echo.size() + 1);
        }
    }
}

ListingCollector::Step ListingCollector::IdlePoll() {
    Step step;
    // Each "PRESS ANY KEY" is answered once: a second blank sent while a
    // slow board is still clearing the prompt would count as a page.
    const qsizetype tail = std::max<qsizetype>(answeredUpTo_, text_.size() - kPagePromptTail);
    const qsizetype prompt = text_.indexOf(kPagePrompt, tail, Qt::CaseInsensitive);
    if (prompt >= 0) {
        step.sendBlank = true;
        answeredUpTo_ = prompt + kPagePrompt.size();
        ++pages_;
    }
    // The summary ends the listing once its line is complete.
    for (;;) {
        qsizetype end = summaryScanFrom_;
        while (end < text_.size() && !is_line_end(text_[end])) ++end;
        if (end >= text_.size()) break;
        if (IsListingSummaryLine(QStringView(text_).mid(summaryScanFrom_, end - summaryScanFrom_))) {
            step.done = true;
            return step;
        }
        summaryScanFrom_ = end + 1;
    }
    ++idle_;
    if (idle_ > kMaxIdlePolls || pages_ > kMaxPages) step.done = true;
    return step;
}

bool ListingCollector::pageLimitReached() const { return pages_ > kMaxPages; }

QStringList ListingCollector::TakeLines() {
    QStringList out;
    out.swap(lines_);
    return out;
}

bool IsListingSummaryLine(QStringView line) {
    return summary_pattern().match(trim_blanks(line)).hasMatch();
}

bool IsListingFolderLine(QStringView line) { return line.contains(kFolderMark, Qt::CaseInsensitive); }

bool IsListingFileLine(QStringView line, int64_t fnstart) {
    // ".." is the list's own way up, no board line.
    if (IsListingFolderLine(line) || line == QLatin1String("..")) return false;
    if (fnstart <= 0) {
        // The first word is the name; a path there is the drive line.
        const QStringList w = words(line);
        return !w.isEmpty() && !w.first().contains(u'/');
    }
    if (fnstart < 2 || fnstart > line.size()) return false;
    const qsizetype name = fnstart - 1;  // columns count from 1
    if (is_blank(line[name]) || !is_blank(line[name - 1])) return false;
    return std::any_of(line.begin(), line.begin() + name, [](QChar c) { return c.isDigit(); });
}

ListingReply FilterListingReply(const QString& text, const ListingFamily& family) {
    static const std::array<QString, 3> kCommandEchoes = {QStringLiteral("chdir "), QStringLiteral("kill "),
                                                          QStringLiteral("mkdir ")};
    static const std::array<QString, 7> kFlashEchoes = {
        QStringLiteral("flash list"), QStringLiteral("library list"), QStringLiteral("library saved"),
        QStringLiteral("flash save"), QStringLiteral("list all"),     QStringLiteral("flash erase"),
        QStringLiteral("flash overwrite")};

    ListingReply reply;
    QString all = text;
    all.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    all.replace(u'\r', u'\n');
    QStringList pieces = all.split(u'\n');
    pieces.removeLast();  // after the last line end: the prompt
    const QString echo = QStringLiteral("> ") + family.filesCMD;
    for (const QString& line : pieces) {
        const QStringView t = trim_blanks(line);
        if (t.isEmpty()) continue;
        if (t.contains(kPagePrompt, Qt::CaseInsensitive) || t.contains(QLatin1String("[?25h")) ||
            t.contains(QLatin1String("[37m")))
            continue;
        if (std::any_of(kCommandEchoes.begin(), kCommandEchoes.end(),
                        [&](const QString& w) { return t.startsWith(w, Qt::CaseInsensitive); }))
            continue;
        if (t.startsWith(QLatin1String("error: "), Qt::CaseInsensitive) ||
            t.contains(QLatin1String("error : "), Qt::CaseInsensitive)) {
            reply.printed.append(t.toString());
            continue;
        }
        if (IsListingSummaryLine(t)) {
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
        reply.lines.append(line);
    }
    return reply;
}

QString ListingName(QStringView line, int64_t fnstart) {
    if (IsListingFolderLine(line)) return without_folder_mark(line);
    if (!IsListingFileLine(line, fnstart)) return QString();
    if (fnstart <= 0) return words(line).first();
    return trim_blanks(line.mid(fnstart - 1)).toString();
}

std::optional<DownloadEntry> ListingDownloadEntry(QStringView line, int64_t fnstart) {
    if (!IsListingFileLine(line, fnstart)) return std::nullopt;
    DownloadEntry entry;
    if (fnstart <= 0) {
        const QStringList w = words(line);
        entry.name = w.first();
        if (w.size() > 1) entry.size = decimal(w[1]).value_or(-1);
        return entry;
    }
    entry.name = trim_blanks(line.mid(fnstart - 1)).toString();
    // The size is the last word of the field before the name, however long.
    const QStringList w = words(line.left(fnstart - 1));
    if (!w.isEmpty()) entry.size = decimal(w.last()).value_or(-1);
    return entry;
}

QString ListingDeletionTarget(QStringView line, int64_t fnstart) {
    if (IsListingFolderLine(line)) return without_folder_mark(line);
    if (fnstart < 2 || !IsListingFileLine(line, fnstart)) return QString();
    return trim_blanks(line.mid(fnstart - 1)).toString();
}

QString ListingFolderTarget(QStringView line) {
    if (line == QLatin1String("..")) return line.toString();
    return IsListingFolderLine(line) ? without_folder_mark(line) : QString();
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
