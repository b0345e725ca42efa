// A drag over the terminal of the running program on an X server of the
// test's own: the selection starts at the cell where the left button went
// down, even when the first move is reported cells further on, and the text
// goes to the clipboard and to the primary selection, where another program
// (xclip, as a middle click or a paste would) finds it, lines ended by LF.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QProcess>
#include <QWidget>

#include <ostream>

#include "platform/gui/clipboard.h"
#include "platform/gui/controls.h"
#include "own_x_server.h"
#include "program_harness.h"
#include "shell/main_window_ids.h"
#include "terminal/terminal.h"
#include "terminal/terminal_state.h"

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

constexpr int kWaitMs = 10000;

void Mouse(QEvent::Type type, const QPointF& at, Qt::MouseButton button, Qt::MouseButtons held) {
    QWidget* canvas = control_widget(ControlTerminal);
    QMouseEvent e(type, at, canvas->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(canvas, &e);
}

}  // namespace

TEST(X11Selection, DragFromThePressReachesClipboardAndPrimarySelection) {
    OwnXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    ProgramRun run;
    ASSERT_TRUE(QGuiApplication::clipboard()->supportsSelection());
    ClearTerminal(0);
    WriteToTerminalBytes(QByteArray("0123456789abcdefghij KLMN\r\nsecond row\r\nthird row\r\n> "));
    ProgramRun::pump(20);

    const TerminalState& t = Terminal();
    // The middle of a cell (columns and rows from 1).
    auto cell = [&](int column, int row) {
        return QPointF((column - 1) * t.CharWidth + t.CharWidth / 2.0, (row - 1) * t.LineHeight + t.LineHeight / 2.0);
    };
    // Pressed at column 1; the first move is seen at column 12; the drag
    // ends on the third row.
    Mouse(QEvent::MouseButtonPress, cell(1, 1), Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, cell(12, 1), Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, cell(20, 2), Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, cell(5, 3), Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, cell(5, 3), Qt::LeftButton, Qt::NoButton);

    // Three lines ended by LF, as other Linux programs take them.
    const QString want = QStringLiteral("0123456789abcdefghij KLMN\nsecond row\nthird");
    EXPECT_TRUE(ProgramRun::pump_until([&] { return clipboard_get_text() == want; }, kWaitMs))
        << clipboard_get_text().toStdString();
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection), want);

    // Another program asks the X server for the primary selection and the
    // clipboard: this program answers while its loop runs.
    for (const char* selection : {"primary", "clipboard"}) {
        SCOPED_TRACE(selection);
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QString::fromLatin1(selection)});
        ASSERT_TRUE(xclip.waitForStarted());
        ASSERT_TRUE(ProgramRun::pump_until([&] { return xclip.state() == QProcess::NotRunning; }, kWaitMs));
        const QString pasted = QString::fromLocal8Bit(xclip.readAllStandardOutput());
        EXPECT_EQ(pasted, want);
        EXPECT_EQ(pasted.split(u'\n').size(), 3);
    }
}
