#pragma once
// Reading the board's replies while a program is typed into AUTOSAVE, free
// of I/O. A board in AUTOSAVE sends back each line as its echo and nothing
// else; an error line, its prompt or any other output where an echo was due
// means it is not taking the program (it refused AUTOSAVE late, ran out of
// memory, left it), and each further line would run at its prompt.
#include <QString>

#include <deque>

enum class EchoVerdict {
    Pending,  // what came so far may still become the echo
    Echo,     // the echo, its line end included
    Error,    // the board's error line
    Prompt,   // its prompt
    Output,   // anything else
};

// How AUTOSAVE echoes a typed line (given without its line end): a TAB as a
// blank, the characters it does not take (controls, DEL) left out.
QString EchoOf(const QString& line);

// Whether `reply` begins with `echo` (from EchoOf) and its line end (CR LF,
// CR CR LF as a pseudo-terminal turns CR LF, LF, or CR alone); `length` is
// what the echo took. Anything else is not the echo. An echo that ends in a
// CR not followed by LF takes that CR only (`openCr`): the rest of a
// CR CR LF or CR LF may still come.
struct EchoMatch {
    bool matches = false;  // Echo
    bool pending = false;  // a beginning of it; more may come
    bool openCr = false;
    qsizetype length = 0;
};
EchoMatch MatchEcho(const QString& reply, const QString& echo);

// Where the start command's echo is in what came after the command was
// typed. Text before it (a prompt, a banner left on the line) is not
// checked; without the echo, only a board that said nothing may still be
// taking the program.
struct StartEcho {
    enum Kind {
        Found,    // `at` .. `at`+`length`: the echo and its line end
        Pending,  // from `at` on: a beginning of the echo
        Silent,   // nothing but blanks and line ends
        Other,    // the board said something else: it is not in AUTOSAVE
    } kind = Silent;
    qsizetype at = 0;
    qsizetype length = 0;
    bool openCr = false;
};
StartEcho FindStartEcho(const QString& read, const QString& echo);

// What a reply that is no echo shows: an "Error" line anywhere in it, else
// its first line that is not empty, a prompt when that begins with ">".
struct BoardReply {
    EchoVerdict verdict = EchoVerdict::Output;
    QString line;  // the board's line, trimmed and cut to a readable length
};
BoardReply ReadBoardReply(const QString& text);

// The typed lines whose echoes are due, and what came from the board. Lines
// are numbered from 1 in the order given; echoes must come in that order.
class EchoTracker {
public:
    // The start command's echo did not come in time; it may still come
    // ahead of the first line's.
    void ExpectLateStartEcho(const QString& command);
    // The start command's echo came, ending in a CR that the rest of its
    // line end (LF, CR LF) may still follow.
    void StartEchoEndedInCr() { tailOpen_ = !crOnly_; }
    // The board answered the start command with no echo: `text`.
    void StopOn(const QString& text);
    // A line has gone out. Its echo is due unless the board skips it: with a
    // line end without CR, an empty line before anything was stored is
    // AUTOSAVE's initial LF. `mayBeLost`: another line's echo may come in
    // its place (its own never came).
    void Expect(const QString& line, bool lineEndHasCr, bool mayBeLost = false);
    // The latest line's echo is given up: a later line's may take its place.
    void GiveUp();
    void Feed(const QString& text);
    // The end key has gone: what follows the echoes still due is the board's
    // own answer, not a fault.
    void EndKeySent();

    // The latest line has its echo (or needs none).
    bool LatestEchoed() const { return echoed_ == typed_; }
    // An echo of a typed line has come.
    bool Heard() const { return heard_; }
    // The number of the last line whose echo came.
    qsizetype Echoed() const { return echoed_; }
    // Text came that is no echo: the typing must stop.
    bool Stopped() const { return stopped_; }
    // Why it stopped, from everything that came since (more may have come
    // after the stop).
    BoardReply Why() const { return ReadBoardReply(rest_); }
    // What came and was taken for no echo (after a stop: what the board said).
    const QString& Rest() const { return rest_; }
    // After the end key: what the board said after the echoes (nothing
    // while an echo may still be coming in).
    QString BoardText() const { return due_.empty() ? rest_ : QString(); }

private:
    struct Due {
        qsizetype number;
        QString echo;
        bool mayBeLost;
    };
    void Resolve();
    // Takes the rest of a line end whose CR ended the last echo; false
    // while what came cannot tell yet.
    bool TakeLineEndTail();

    std::deque<Due> due_;
    QString rest_;  // what came and is no echo taken yet
    qsizetype typed_ = 0;
    qsizetype echoed_ = 0;
    bool stored_ = false;  // AUTOSAVE has taken a character
    bool heard_ = false;
    bool ended_ = false;
    bool stopped_ = false;
    bool tailOpen_ = false;  // the last echo ended in a CR: LF or CR LF may follow
    bool crOnly_ = false;    // the board ends its lines with CR alone
};

// Why the typing stopped, as the user reads it. `confirmed` lines of `count`
// were echoed; a refusal before any echo names the start command. `atStart`:
// the board answered the start command itself, before any program line
// went out; its answer is quoted.
QString EchoStopReason(const BoardReply& reply, qsizetype confirmed, qsizetype count, const QString& command,
                       bool atStart = false);
