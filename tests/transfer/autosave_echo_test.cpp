// The echo check of a program typed into AUTOSAVE: which replies are the
// echoes of the typed lines, which stop the typing (an error, a prompt,
// other output), and what after the end key is the board's own answer.
#include <gtest/gtest.h>

#include <vector>

#include "transfer/autosave_echo.h"

namespace {

// One step of a run: a line typed (with CR LF, or LF alone), a line typed
// with a fixed delay (its echo may be lost), a give-up, a reply, the end key.
struct Step {
    enum Kind { Type, TypeLf, TypePaced, GiveUp, Reply, End } kind;
    QString text;
};
Step T(const QString& line) { return {Step::Type, line}; }
Step Lf(const QString& line) { return {Step::TypeLf, line}; }
Step P(const QString& line) { return {Step::TypePaced, line}; }
Step G() { return {Step::GiveUp, {}}; }
Step R(const QString& text) { return {Step::Reply, text}; }
Step E() { return {Step::End, {}}; }

EchoTracker Play(const std::vector<Step>& steps) {
    EchoTracker t;
    for (const Step& s : steps) {
        switch (s.kind) {
        case Step::Type: t.Expect(s.text, true); break;
        case Step::TypeLf: t.Expect(s.text, false); break;
        case Step::TypePaced: t.Expect(s.text, true, true); break;
        case Step::GiveUp: t.GiveUp(); break;
        case Step::Reply: t.Feed(s.text); break;
        case Step::End: t.EndKeySent(); break;
        }
    }
    return t;
}

TEST(AutosaveEcho, RepliesAreEchoesInOrderOrStopTheTyping) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool stopped;
        qsizetype echoed;
        bool latestEchoed;
        EchoVerdict verdict = EchoVerdict::Pending;  // when stopped
        QString line = {};                           // when stopped
    } cases[] = {
        {"echoes_in_pieces", {T("A=1"), R("A="), R("1\r"), T("\tB = 2"), R("\n B = 2\r\n")}, false, 2, true},
        {"echo_not_yet_complete", {T("A=1"), R("A=1")}, false, 0, false},
        // Other line ends: CR CR LF (a pseudo-terminal's), CR alone; the rest
        // of a line end may come in the next read.
        {"cr_cr_lf", {T("A=1"), R("A=1\r\r\n"), T("B=2"), R("B=2\r"), R("\r"), R("\n"), T("C=3"), R("C=3\r\r\n")},
         false, 3, true},
        {"cr_alone", {T("A=1"), R("A=1\r"), T("B=2"), R("B=2\r"), T(""), R("\r"), T("C=3"), R("C=3\r")}, false, 4, true},
        {"cr_cr_lf_refusal", {T("A=1"), R("A=1\r\r\nError : Syntax\r\r\n> ")}, true, 1, true, EchoVerdict::Error,
         "Error : Syntax"},
        {"cr_alone_then_output", {T("A=1"), R("A=1\r"), T("B=2"), R("42\r> ")}, true, 1, false, EchoVerdict::Output,
         "42"},
        {"line_end_lf_alone", {Lf("A=1"), R("A=1\n")}, false, 1, true},
        {"controls_not_echoed", {T(QStringLiteral("A\x01" "B\x7f")), R("AB\r\n")}, false, 1, true},
        {"error_word_inside_the_echo", {T("PRINT \"Error : x\""), R("PRINT \"Error : x\"\r\n")}, false, 1, true},
        {"initial_lf_skipped", {Lf(""), Lf(""), Lf("A=1"), Lf(""), R("A=1\n\n")}, false, 4, true},
        {"lost_echo_taken_by_the_next", {T("A=1"), R("A=1\r\n"), T("B=2"), G(), T("C=3"), R("C=3\r\n")}, false, 3, true},
        {"late_echo_of_a_given_up_line", {T("A=1"), G(), T("B=2"), R("A=1\r\nB=2\r\n")}, false, 2, true},
        {"paced_lines_echo_late", {P("A=1"), P("B=2"), P("C=3"), R("A=1\r\nB="), R("2\r\nC=3\r\n")}, false, 3, true},
        // A late refusal: the error and the prompt where the first echo was due.
        {"late_refusal", {T("KILL \"x\""), R("Error : Syntax\r\n> KILL \"x\"\r\n")}, true, 0, false,
         EchoVerdict::Error, "Error : Syntax"},
        {"refusal_begins", {T("KILL \"x\""), R("Er")}, true, 0, false, EchoVerdict::Output, "Er"},
        {"prompt", {T("A=1"), R("A=1\r\n"), T("B=2"), R("\r\n> ")}, true, 1, false, EchoVerdict::Prompt, ">"},
        {"output", {T("A=1"), R(" 1\r\n> ")}, true, 0, false, EchoVerdict::Output, "1"},
        {"error_after_an_echo", {T("A=1"), R("A=1\r\nError : Not enough memory\r\n")}, true, 1, true,
         EchoVerdict::Error, "Error : Not enough memory"},
        {"paced_error_among_late_echoes", {P("A=1"), P("B=2"), R("A=1\r\nError : Syntax\r\n")}, true, 1, false,
         EchoVerdict::Error, "Error : Syntax"},
        {"lost_echo_then_other_output", {T("A=1"), G(), T("B=2"), R("Error : Syntax\r\n")}, true, 0, false,
         EchoVerdict::Error, "Error : Syntax"},
        {"nothing_due", {T("A=1"), R("A=1\r\n> ")}, true, 1, true, EchoVerdict::Prompt, ">"},
        {"changed_echo", {T("A=1"), R("A=2\r\n")}, true, 0, false, EchoVerdict::Output, "A=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EchoTracker t = Play(c.steps);
        EXPECT_EQ(t.Stopped(), c.stopped);
        EXPECT_EQ(t.Echoed(), c.echoed);
        EXPECT_EQ(t.LatestEchoed(), c.latestEchoed);
        if (c.stopped) {
            EXPECT_EQ(t.Why().verdict, c.verdict);
            EXPECT_EQ(t.Why().line, c.line);
        }
    }
}

// After the end key only what follows the echoes still due is the board's
// answer: a "Saved" in the program's own echo is no save.
TEST(AutosaveEcho, AfterTheEndKeyTheBoardsOwnAnswerFollowsTheEchoes) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        QString board;
    } cases[] = {
        {"late_echo_then_disk_full",
         {T("A=1"), R("A=1\r\n"), T("PRINT \"Saved 99 bytes\""), G(), E(),
          R("PRINT \"Saved 99 bytes\"\r\nError : Disk full\r\n> ")},
         "Error : Disk full\r\n> "},
        {"paced_echoes_lagging", {P("PRINT \"Saved\""), P("B=2"), E(), R("PRINT \"Saved\"\r\nB="), R("2\r\nSaved 40 bytes\r\n> ")},
         "Saved 40 bytes\r\n> "},
        {"echo_never_came", {T("A=1"), G(), E(), R("\r\nSaved 4 bytes\r\n> ")}, "\r\nSaved 4 bytes\r\n> "},
        {"echo_still_coming", {P("A=1"), P("PRINT \"Saved 9\""), E(), R("A=1\r\nPRINT \"Saved")}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EchoTracker t = Play(c.steps);
        EXPECT_FALSE(t.Stopped());
        EXPECT_EQ(t.BoardText(), c.board);
    }
}

// The start command's echo in what came after it was typed: text before it
// is not checked; without it, only silence may still become AUTOSAVE.
TEST(AutosaveEcho, StartEchoWithEveryLineEndOrNone) {
    struct Case {
        QString read;
        StartEcho::Kind kind;
        qsizetype at = 0;
        qsizetype length = 0;
        bool openCr = false;
    } cases[] = {
        {"AUTOSAVE\r\n", StartEcho::Found, 0, 10},
        {"> AUTOSAVE\r\r\nError : Syntax\r\r\n> ", StartEcho::Found, 2, 9, true},
        {"AUTOSAVE\r", StartEcho::Found, 0, 9, true},
        {"AUTOSAVE\n", StartEcho::Found, 0, 9},
        {"\r\n> AUTOSAVE\r\n", StartEcho::Found, 4, 10},
        {"", StartEcho::Silent},
        {"\r\n", StartEcho::Silent},
        {"AUTOS", StartEcho::Pending, 0},
        {"\r\nAUTOSAVE", StartEcho::Pending, 2},
        {"Error : Syntax\r\n> ", StartEcho::Other},
        {"> ", StartEcho::Other},
        {"AUTOSAVEX\r\n", StartEcho::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read.toStdString());
        const StartEcho e = FindStartEcho(c.read, "AUTOSAVE");
        EXPECT_EQ(e.kind, c.kind);
        if (c.kind == StartEcho::Found || c.kind == StartEcho::Pending) {
            EXPECT_EQ(e.at, c.at);
        }
        if (c.kind == StartEcho::Found) {
            EXPECT_EQ(e.length, c.length);
            EXPECT_EQ(e.openCr, c.openCr);
        }
    }

    // The rest of a CR CR LF after the start's echo is no answer of the board.
    EchoTracker t;
    t.StartEchoEndedInCr();
    t.Feed("\r");
    EXPECT_FALSE(t.Stopped());
    t.Feed("\n");
    EXPECT_FALSE(t.Stopped());
    t.Feed("Error : Syntax\r\r\n");
    EXPECT_TRUE(t.Stopped());
    EXPECT_EQ(t.Why().line, "Error : Syntax");
}

TEST(AutosaveEcho, StopReasons) {
    struct Case {
        BoardReply reply;
        qsizetype confirmed;
        QString why;
        bool atStart = false;  // the answer to the start command, before line 1 went out
    } cases[] = {
        {{EchoVerdict::Error, "Error : Syntax"}, 0, "Upload stopped: the board refused AUTOSAVE: Error : Syntax"},
        {{EchoVerdict::Error, "Error : Syntax"}, 0, "Upload stopped: the board refused AUTOSAVE: Error : Syntax", true},
        {{EchoVerdict::Error, "Error : Not enough memory"}, 4,
         "Upload failed after line 4 of 9: the board said \"Error : Not enough memory\""},
        // Line 1 went out and its echo did not come.
        {{EchoVerdict::Prompt, ">"}, 0, "Upload failed after line 0 of 9: the board's prompt came instead of the echo of line 1"},
        {{EchoVerdict::Output, "1"}, 2, "Upload failed after line 2 of 9: the board sent \"1\" instead of the echo of line 3"},
        // No line went out: the board's answer to the start command is told.
        {{EchoVerdict::Prompt, ">"}, 0, "Upload stopped: the board answered AUTOSAVE with its prompt", true},
        {{EchoVerdict::Prompt, "> RUN"}, 0, "Upload stopped: the board answered AUTOSAVE with: > RUN", true},
        {{EchoVerdict::Output, "42"}, 0, "Upload stopped: the board answered AUTOSAVE with: 42", true},
    };
    for (const Case& c : cases) EXPECT_EQ(EchoStopReason(c.reply, c.confirmed, 9, "AUTOSAVE ", c.atStart), c.why);
    EXPECT_EQ(ReadBoardReply(QString(80, u'x')).line, QString(60, u'x') + "...");
}

}  // namespace
