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
        {"echo_not_yet_complete", {T("A=1"), R("A=1\r")}, false, 0, false},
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

TEST(AutosaveEcho, StopReasons) {
    struct Case {
        BoardReply reply;
        qsizetype confirmed;
        QString why;
    } cases[] = {
        {{EchoVerdict::Error, "Error : Syntax"}, 0, "Upload stopped: the board refused AUTOSAVE: Error : Syntax"},
        {{EchoVerdict::Error, "Error : Not enough memory"}, 4,
         "Upload failed after line 4 of 9: the board said \"Error : Not enough memory\""},
        {{EchoVerdict::Prompt, ">"}, 0, "Upload failed after line 0 of 9: the board's prompt came instead of the echo of line 1"},
        {{EchoVerdict::Output, "1"}, 2, "Upload failed after line 2 of 9: the board sent \"1\" instead of the echo of line 3"},
    };
    for (const Case& c : cases) EXPECT_EQ(EchoStopReason(c.reply, c.confirmed, 9, "AUTOSAVE "), c.why);
    EXPECT_EQ(ReadBoardReply(QString(80, u'x')).line, QString(60, u'x') + "...");
}

}  // namespace
