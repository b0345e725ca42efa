// The companion editor's data port with the whole program connected to
// velk-boardsim: what the editor sends reaches the board, the board's
// answer comes back in the External VT helper mode and shows beside the
// sent bytes in the monitors; a listing goes to the editor on its own
// control port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e_support.h"
#include "link/app_link.h"
#include "link/link.h"
#include "platform/gui/clipboard.h"
#include "terminal/terminal.h"
#include "platform/loopback_server.h"
#include "program_harness.h"
#include "tests/link/loopback_client.h"
#include "shell/main_menu.h"

namespace {

// Settings lines that put the editor's servers on free ports (the data port
// given), so parallel runs never meet.
QString ServerPorts(int data_port) {
    return QStringLiteral("\n[Network]\nIP data port = %1\nIP control port = %2\n").arg(data_port).arg(FreePort());
}

// Keeps the program running while the client collects what it is sent.
bool ClientGets(int fd, QByteArray& got, const QByteArray& want) {
    return ProgramRun::pump_until(
        [&] {
            pollfd p {fd, POLLIN, 0};
            if (poll(&p, 1, 0) > 0) {
                char b[512];
                const ssize_t n = read(fd, b, sizeof b);
                if (n > 0) got.append(b, static_cast<int>(n));
            }
            return got.contains(want);
        },
        30000);
}

// Connects to the data port as the editor does and sends "PRINT 6*7";
// the connection, or -1.
int AskThroughDataPort(int port) {
    const int c = ConnectTo(port, [] { ProgramRun::pump(10); });
    const QByteArray command = "PRINT 6*7\r";
    if (c >= 0 && write(c, command.constData(), command.size()) != command.size()) {
        close(c);
        return -1;
    }
    return c;
}

TEST(EditorDataPort, BytesGoToTheBoardAndItsAnswerComesBack) {
    e2e::Board board({"--family", "picomite"});
    const int port = FreePort();
    ProgramRun run(e2e::DeviceInf() + ServerPorts(port));
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ProgramRun::menu(ItemModeFirst + 1);  // External VT helper
    const int c = AskThroughDataPort(port);
    ASSERT_GE(c, 0);
    QByteArray got;
    EXPECT_TRUE(ClientGets(c, got, "42\r\n")) << got.toStdString();
    EXPECT_NE(board.received().find("PRINT 6*7\r"), std::string::npos);
    close(c);
}

// True when some row holds the text with every non-blank cell drawn with
// these attributes.
bool TerminalShows(const QString& text, uint16_t flags) {
    const TerminalState& t = Terminal();
    for (int64_t e = 1; e < t.ScreenLines.size(); ++e) {
        const TerminalLine& line = t.ScreenLines[e];
        for (int c = 1; c + text.size() <= TerminalLineCells; ++c) {
            bool match = true;
            for (qsizetype i = 0; i < text.size() && match; ++i) {
                const TerminalCell& cell = line.cells[c + i];
                match = cell.character == text[i].unicode() && (text[i] == u' ' || cell.flags == flags);
            }
            if (match) return true;
        }
    }
    return false;
}

struct MonitorCase {
    const char* name;
    int mode;
    QString sent;    // how the editor's bytes show (reverse video)
    QString answer;  // how the board's answer shows (normal video)
};

class EditorMonitor : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(EditorMonitor, SentBytesShowReversedAndTheAnswerNormal) {
    const MonitorCase& m = GetParam();
    e2e::Board board({"--family", "picomite"});
    const int port = FreePort();
    ProgramRun run(e2e::DeviceInf() + ServerPorts(port));
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ProgramRun::menu(ItemModeFirst + m.mode);
    const int c = AskThroughDataPort(port);
    ASSERT_GE(c, 0);
    QByteArray got;
    // The answer goes to the editor and to the display in the same step.
    EXPECT_TRUE(ClientGets(c, got, "42\r\n")) << got.toStdString();
    EXPECT_TRUE(TerminalShows(m.sent, AttributeInverse)) << ProgramRun::terminal_text().toStdString();
    EXPECT_TRUE(TerminalShows(m.answer, AttributePlain)) << ProgramRun::terminal_text().toStdString();
    close(c);
}

INSTANTIATE_TEST_SUITE_P(Modes, EditorMonitor,
                         ::testing::Values(MonitorCase{"Monitor", VtModeMonitor, "PRINT 6*7", " 42"},
                                           // 50 52 49 4E 54: "PRINT"; 34 32: "42", never sent
                                           MonitorCase{"HexMonitor", VtModeHexMonitor, "50 52 49 4E 54", "34"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EditorListing, TheBoardsListingReachesTheEditorThroughTheClipboard) {
    e2e::Board board({"--family", "picomite"});
    FakeEditor editor;
    ASSERT_GT(editor.port(), 0);
    ProgramRun run(e2e::DeviceInf() + QStringLiteral("\n[Network]\nIP data port = %1\nIP control port = %2\n"
                                                     "Tarvex control port = %3\n")
                                          .arg(FreePort())
                                          .arg(FreePort())
                                          .arg(editor.port()));
    ASSERT_TRUE(e2e::ConnectSerial(board.port()));
    ASSERT_TRUE(ProgramRun::wait_for_text("> ", 30000));
    SendString(AppLink(), "AUTOSAVE\rPRINT \"hi\"\rX = 1\r\x1a");
    ASSERT_TRUE(ProgramRun::wait_for_text("Saved", 30000));
    ASSERT_TRUE(ProgramRun::pump_until([] { return ProgramRun::terminal_text().trimmed().endsWith(u'>'); }, 30000));
    clipboard_set_text(QStringLiteral("before"));
    ProgramRun::menu(ItemSendListingToEditor);
    EXPECT_EQ(editor.receive(30000), QByteArray("/paste \r"));
    // Without the board's echo of the command and without its prompt; the
    // line ends are the Tx line ending.
    const QString end = Terminal().TxLineEnding;
    EXPECT_EQ(clipboard_get_text(), "PRINT \"hi\"" + end + "X = 1" + end) << clipboard_get_text().toStdString();
}

}  // namespace
