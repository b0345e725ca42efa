// Whether the board's replies to a program typed into AUTOSAVE are the
// echoes of its lines, and what the board said when they are not.
#include "transfer/autosave_echo.h"

#include <algorithm>

#include "terminal/escape_text.h"

namespace {

// Long enough to recognise the line, short enough for one message.
constexpr qsizetype kShownLineMax = 60;

QString Shown(QString line) {
    // Control bytes (the echo of the Ctrl+C that stopped the typing) show nothing.
    line.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
    line = line.trimmed();
    if (line.size() > kShownLineMax) line = line.left(kShownLineMax) + QStringLiteral("...");
    return line;
}

qsizetype LineEnd(const QString& text, qsizetype from) {
    qsizetype end = from;
    while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
    return end;
}

}  // namespace

QString EchoOf(const QString& line) {
    QString echo;
    echo.reserve(line.size());
    for (QChar c : line) {
        if (c == u'\t') echo += u' ';
        else if (c.unicode() >= 0x20 && c.unicode() != 0x7F) echo += c;
    }
    return echo;
}

EchoMatch MatchEcho(const QString& reply, const QString& echo) {
    EchoMatch pending;
    pending.pending = true;
    qsizetype i = 0;
    for (QChar c : echo) {
        if (i == reply.size()) return pending;
        if (reply[i] != c) return {};
        ++i;
    }
    if (i == reply.size()) return pending;
    EchoMatch m;
    m.matches = true;
    if (reply[i] == u'\n') {
        m.length = i + 1;
        return m;
    }
    if (reply[i] != u'\r') return {};
    ++i;
    if (i < reply.size() && reply[i] == u'\n') {
        m.length = i + 1;
        return m;
    }
    // CR alone so far: a CR-only board's whole line end, or the start of
    // CR LF or CR CR LF, whose rest the caller takes when it comes.
    m.length = i;
    m.openCr = true;
    return m;
}

StartEcho FindStartEcho(const QString& read, const QString& echo) {
    StartEcho r;
    if (!echo.isEmpty()) {
        for (qsizetype at = read.indexOf(echo); at >= 0; at = read.indexOf(echo, at + 1)) {
            const EchoMatch m = MatchEcho(read.mid(at), echo);
            if (m.matches) {
                r.kind = StartEcho::Found;
                r.at = at;
                r.length = m.length;
                r.openCr = m.openCr;
                return r;
            }
        }
        // A beginning of the echo at the end of what came (only the last
        // echo's length can hold one).
        for (qsizetype at = std::max<qsizetype>(0, read.size() - echo.size()); at < read.size(); ++at) {
            if (MatchEcho(read.mid(at), echo).pending) {
                r.kind = StartEcho::Pending;
                r.at = at;
                return r;
            }
        }
    }
    r.kind = read.trimmed().isEmpty() ? StartEcho::Silent : StartEcho::Other;
    return r;
}

BoardReply ReadBoardReply(const QString& reply) {
    const QString text = WithoutEscapeSequences(reply);
    BoardReply r;
    if (const qsizetype at = text.indexOf(QStringLiteral("Error")); at >= 0) {
        r.verdict = EchoVerdict::Error;
        r.line = Shown(text.mid(at, LineEnd(text, at) - at));
        return r;
    }
    for (qsizetype from = 0; from < text.size();) {
        const qsizetype end = LineEnd(text, from);
        const QString line = text.mid(from, end - from).trimmed();
        if (!line.isEmpty()) {
            r.verdict = line.startsWith(u'>') ? EchoVerdict::Prompt : EchoVerdict::Output;
            r.line = Shown(line);
            return r;
        }
        from = end + 1;
    }
    return r;
}

void EchoTracker::ExpectLateStartEcho(const QString& command) {
    due_.push_back({0, EchoOf(command), true});
}

void EchoTracker::StopOn(const QString& text) {
    rest_ += text;
    stopped_ = true;
}

void EchoTracker::Expect(const QString& line, bool lineEndHasCr, bool mayBeLost) {
    const qsizetype number = ++typed_;
    const QString echo = EchoOf(line);
    if (echo.isEmpty() && !lineEndHasCr && !stored_) {
        // AUTOSAVE skips its initial LF: nothing comes back.
        if (due_.empty()) echoed_ = number;
        return;
    }
    stored_ = true;
    due_.push_back({number, echo, mayBeLost});
}

void EchoTracker::GiveUp() {
    if (!due_.empty() && due_.back().number == typed_) due_.back().mayBeLost = true;
}

void EchoTracker::Feed(const QString& text) {
    rest_ += text;
    Resolve();
}

void EchoTracker::EndKeySent() {
    ended_ = true;
    Resolve();
}

bool EchoTracker::TakeLineEndTail() {
    if (!tailOpen_) return true;
    if (rest_.isEmpty()) return false;
    if (rest_[0] == u'\n') {
        rest_.remove(0, 1);
    } else if (rest_[0] == u'\r') {
        // A CR alone may be the CR LF of CR CR LF, or a CR-only board's
        // echo of an empty line: the next byte tells.
        if (rest_.size() == 1) return false;
        if (rest_[1] == u'\n')
            rest_.remove(0, 2);
        else
            crOnly_ = true;
    } else {
        crOnly_ = true;
    }
    tailOpen_ = false;
    return true;
}

void EchoTracker::Resolve() {
    if (stopped_) return;
    for (;;) {
        if (!TakeLineEndTail()) return;
        if (due_.empty()) break;
        const Due& head = due_.front();
        const EchoMatch m = MatchEcho(rest_, head.echo);
        if (m.pending) return;
        if (m.matches) {
            rest_.remove(0, m.length);
            tailOpen_ = m.openCr && !crOnly_;
            if (head.number > 0) {
                echoed_ = head.number;
                heard_ = true;
            }
            due_.pop_front();
            continue;
        }
        // After the end key the rest is the board's answer: the echoes still
        // due never came.
        if (ended_) {
            due_.clear();
            return;
        }
        // A lost echo's place may be taken by the next line's.
        if (head.mayBeLost && due_.size() > 1) {
            due_.pop_front();
            continue;
        }
        stopped_ = true;
        return;
    }
    if (!ended_ && !rest_.isEmpty()) stopped_ = true;
}

QString EchoStopReason(const BoardReply& reply, qsizetype confirmed, qsizetype count, const QString& command,
                       bool atStart) {
    if (confirmed == 0 && reply.verdict == EchoVerdict::Error)
        return QStringLiteral("Upload stopped: the board refused ") + command.trimmed() + QStringLiteral(": ") +
               reply.line;
    // No program line went out: what the board said is all there is to tell.
    if (atStart && reply.verdict == EchoVerdict::Prompt && reply.line == u">")
        return QStringLiteral("Upload stopped: the board answered ") + command.trimmed() +
               QStringLiteral(" with its prompt");
    if (atStart && !reply.line.isEmpty())
        return QStringLiteral("Upload stopped: the board answered ") + command.trimmed() + QStringLiteral(" with: ") +
               reply.line;
    const QString due = QString::number(confirmed + 1);
    QString why;
    switch (reply.verdict) {
    case EchoVerdict::Error: why = QStringLiteral("the board said \"%1\"").arg(reply.line); break;
    case EchoVerdict::Prompt:
        why = QStringLiteral("the board's prompt came instead of the echo of line %1").arg(due);
        break;
    default: why = QStringLiteral("the board sent \"%1\" instead of the echo of line %2").arg(reply.line, due); break;
    }
    return QStringLiteral("Upload failed after line %1 of %2: %3").arg(confirmed).arg(count).arg(why);
}
