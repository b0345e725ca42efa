// The terminal's text from the running program: the copy items, saving and
// the capture with the save dialog, and the listing handed to a fake
// companion editor listening on its control port.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/gui/clipboard.h"
#include "platform/gui/controls.h"
#include "platform/loopback_server.h"
#include "platform/gui/dialogs.h"
#include "program_harness.h"
#include "shell/main_menu.h"
#include "shell/main_window_ids.h"
#include "shell/notice.h"
#include "shell/terminal_text_actions.h"
#include "terminal/terminal.h"

namespace {

std::string CaseName(const char* name) {
    std::string s;
    for (const char* p = name; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

struct ExtensionCase {
    const char* name;
    const char* path;
    int filter;
    const char* expected;
};

class SaveExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(SaveExtension, FollowsTheChosenPattern) {
    const ExtensionCase& c = GetParam();
    EXPECT_EQ(SavePathWithExtension(QString::fromUtf8(c.path), c.filter), QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveExtension,
                         ::testing::Values(ExtensionCase{"basic pattern adds bas", "/tmp/a", 1, "/tmp/a.bas"},
                                           ExtensionCase{"text pattern adds txt", "/tmp/a", 2, "/tmp/a.txt"},
                                           ExtensionCase{"all files adds nothing", "/tmp/a", 3, "/tmp/a"},
                                           ExtensionCase{"an extension is kept", "/tmp/a.log", 2, "/tmp/a.log"},
                                           ExtensionCase{"a dotted folder is no extension", "/tmp/x.d/a", 1,
                                                         "/tmp/x.d/a.bas"}),
                         [](const auto& info) { return CaseName(info.param.name); });

// Settings whose editor servers start quietly: free ports, so no failure
// line can turn up in the terminal or a capture while a test reads them.
QString QuietServers(const QString& more = {}) {
    auto free_port = [] {
        LoopbackServer s;
        return s.listen(0) ? s.port() : 0;
    };
    return QStringLiteral("[Network]\nIP data port = %1\nIP control port = %2\n").arg(free_port()).arg(free_port()) +
           more;
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The program's Tx line ending is LF unless the settings say otherwise.
TEST(TerminalTextItems, CopyAndSaveTakeTheTextWithoutTrailingBlanks) {
    ProgramRun run(QuietServers());
    ClearTerminal(0);
    WriteToTerminalBytes(QByteArray("one\r\ntwo \xe9\r\n> "));
    ProgramRun::menu(ItemCopyVisible);
    EXPECT_EQ(clipboard_get_text(), QStringLiteral("one\ntwo \u00e9\n> \n"));
    EXPECT_TRUE(NoticeOpen());
    QTemporaryDir dir;
    ScriptedDialogs& dialogs = dialogs_use_scripted();
    dialogs.answers.push_back({.text = dir.filePath("all"), .filter = 2});
    ProgramRun::menu(ItemSaveAllAs);
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].title, QStringLiteral("Save"));
    EXPECT_EQ(dialogs.seen[0].filters, QStringLiteral("Basic (*.bas)|*.bas|Text (*.txt)|*.txt|All files (*.*)|*.*"));
    // The board's byte E9 goes back into the file unchanged.
    EXPECT_EQ(ReadFile(dir.filePath("all.txt")), QByteArray("one\ntwo \xe9\n> \n"));
}

// With word wrap off (the default) the program's own long lines go on onto
// further lines and reach Copy All whole; the board's output is still cut at
// the right edge.
TEST(TerminalTextItems, TheProgramsOwnLongLinesAreWholeInCopyAll) {
    ProgramRun run(QuietServers("[General]\nShow full menus = 1\n"));
    ASSERT_EQ(Terminal().Wordwrap, 0);
    ClearTerminal(0);
    const int columns = Terminal().TerminalColumns;
    const QString board_line = QString(columns, u'b') + QStringLiteral("BOARD-END");
    WriteToTerminalBytes(board_line.toLatin1() + "\r\n");
    // A line that names nothing the program knows: Connect says why it did nothing.
    control_set_text(ControlDeviceSpec, QStringLiteral("'target 9600"));
    ProgramRun::click(ControlSpecConnect);
    const QString said = QStringLiteral(
        "The 'target line names no port and no speed (port\\PORT:SPEED or ip\\ADDRESS:PORT), nor anything else it "
        "knows: nothing was changed");
    ASSERT_GT(said.size(), columns);
    ProgramRun::menu(ItemCopyAll);
    const QString copied = clipboard_get_text();
    EXPECT_TRUE(copied.contains(said)) << copied.toStdString();
    EXPECT_TRUE(copied.contains(QString(columns, u'b'))) << copied.toStdString();
    EXPECT_FALSE(copied.contains(QStringLiteral("BOARD-END"))) << copied.toStdString();
}

TEST(TerminalTextItems, EndCaptureEndsOnlyWhenTheCaptureIsSaved) {
    ProgramRun run(QuietServers());
    QTemporaryDir dir;
    ProgramRun::menu(ItemStartCapture);
    WriteToTerminalBytes(QByteArray("x\r\n"));
    ScriptedDialogs& dialogs = dialogs_use_scripted();
    // Cancelled: nothing written, the capture goes on.
    dialogs.answers.push_back({.text = {}});
    ProgramRun::menu(ItemEndCapture);
    EXPECT_EQ(Terminal().CaptureOn, 1);
    WriteToTerminalBytes(QByteArray("y\r\n"));
    // A file that cannot be written is reported, and nothing is lost.
    dialogs.answers.push_back({.text = dir.filePath("missing/cap.bas")});
    ProgramRun::menu(ItemEndCapture);
    ASSERT_EQ(dialogs.seen.size(), 3u);
    EXPECT_EQ(dialogs.seen[2].kind, DialogKind::Message);
    EXPECT_TRUE(dialogs.seen[2].text.contains(dir.filePath("missing/cap.bas")));
    EXPECT_EQ(Terminal().CaptureOn, 1);
    // Saved: the capture is off and empty.
    dialogs.answers.push_back({.text = dir.filePath("cap")});
    ProgramRun::menu(ItemEndCapture);
    EXPECT_EQ(ReadFile(dir.filePath("cap.bas")), QByteArray("x\ny\n"));
    EXPECT_EQ(Terminal().CaptureOn, 0);
    EXPECT_TRUE(Terminal().CaptureText.isEmpty());
}

TEST(ListingHandOver, PastesIntoTheEditorOnlyWhenItAnswers) {
    FakeEditor editor;
    ASSERT_GT(editor.port(), 0);
    ProgramRun run(QuietServers(QStringLiteral("Tarvex control port = %1\n").arg(editor.port())));
    clipboard_set_text(QStringLiteral("before"));
    ProgramRun::menu(ItemSendListingToEditor);
    EXPECT_EQ(Terminal().ListingToEditorState, 1);
    // The board's answer: its echo, the listing and the prompt.
    WriteToTerminalBytes(QByteArray("LIST ALL\r\n10 PRINT 1\r\n20 END\r\n> "));
    EXPECT_EQ(editor.receive(30000), QByteArray("/paste \r"));
    EXPECT_EQ(clipboard_get_text(), QStringLiteral("10 PRINT 1\n20 END\n"));
    EXPECT_EQ(Terminal().ListingToEditorState, 0);
    EXPECT_EQ(Terminal().CaptureOn, 1);
}

TEST(ListingHandOver, LeavesTheClipboardAloneWhenTheEditorDoesNotAnswer) {
    int port = 0;
    {
        FakeEditor gone;  // a port nobody listens on any more
        port = gone.port();
    }
    ProgramRun run(QuietServers(QStringLiteral("Tarvex control port = %1\n").arg(port)));
    clipboard_set_text(QStringLiteral("before"));
    ProgramRun::menu(ItemSendListingToEditor);
    WriteToTerminalBytes(QByteArray("LIST ALL\r\n10 PRINT 1\r\n> "));
    const QString shown = ProgramRun::terminal_text();
    EXPECT_TRUE(ProgramRun::pump_until([] { return Terminal().ListingToEditorState == 0; }, 30000));
    EXPECT_EQ(clipboard_get_text(), QStringLiteral("before"));
    EXPECT_EQ(ProgramRun::terminal_text(), shown);  // nothing shown
}

}  // namespace
