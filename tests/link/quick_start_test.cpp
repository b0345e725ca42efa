// The README's quick start with the real controls: a port typed key by key
// into the port box of a program started with nothing but its own ports,
// Connect pressed, velk-boardsim answering; and the device-specification
// line, which always names the port, speed and family in use, after a
// program's own 'target line moved the link, in a saved preset and across a
// restart.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <ostream>
#include <string>

#include "e2e_support.h"
#include "link/link.h"
#include "platform/gui/controls.h"
#include "platform/jobs.h"
#include "program_harness.h"
#include "shell/link_gui.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "transfer/upload.h"

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

constexpr int kWaitMs = 10000;
constexpr int kUploadWaitMs = 30000;

QWidget* Widget(int control) { return control_widget(control); }

// A click on the port box, then the text key by key, as a user types it.
void TypePort(const QString& text) {
    auto* box = qobject_cast<QComboBox*>(Widget(ControlSerialPort));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->lineEdit(), nullptr);
    QTest::mouseClick(box->lineEdit(), Qt::LeftButton);
    QTest::keyClicks(box->lineEdit(), text);
    ProgramRun::pump(20);
}

void PressReturnInPortBox() {
    auto* box = qobject_cast<QComboBox*>(Widget(ControlSerialPort));
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    ProgramRun::pump(20);
}

// The visible Connect button of the mode in force, pressed with the mouse.
bool PressConnect() {
    const int id = AppSettings().ShowFullMenus == 1 ? ControlSpecConnect : ControlRowConnect;
    QWidget* button = Widget(id);
    if (!button || !button->isVisible()) return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return ProgramRun::pump_until([] { return AppLink().Connected.load() == 1; }, kWaitMs);
}

QString Spec() { return control_get_text(ControlDeviceSpec); }

}  // namespace

// A path (a symlink as in the README, the pty itself) or a name under /dev,
// with or without Return pressed in the box first.
TEST(QuickStart, TypedPortConnectsAndTheLineShowsWhatIsInUse) {
    struct Case {
        const char* name;
        bool symlink;
        bool under_dev;  // the name without "/dev/"
        bool press_return;
    } cases[] = {
        {"symlink path", true, false, false},
        {"pty path, Return first", false, false, true},
        {"name under /dev", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::Board board({"--family", "picomite"}, c.symlink ? "board" : e2e::Board::kRawPty);
        const QString typed = c.under_dev ? board.port().mid(QStringLiteral("/dev/").size()) : board.port();
        ProgramRun run;  // a first start: no settings file
        const QString speed = AppSettings().SerialSpeed;
        ASSERT_FALSE(speed.isEmpty());
        EXPECT_EQ(control_get_text(ControlBaud), speed);

        TypePort(typed);
        // One word for the port, whatever was typed on the way to it.
        const QString line = "'target port\\" + typed + u':' + speed + " s\\picomite";
        EXPECT_EQ(Spec(), line);
        if (c.press_return) PressReturnInPortBox();
        ASSERT_TRUE(PressConnect()) << ProgramRun::terminal_text().toStdString();

        EXPECT_TRUE(ProgramRun::wait_for_text(" Connected to " + typed + " at " + speed));
        SendString(AppLink(), QStringLiteral("PRINT 6*7\r"));
        EXPECT_TRUE(ProgramRun::wait_for_text("PRINT 6*7\n 42\n")) << ProgramRun::terminal_text().toStdString();
        EXPECT_FALSE(ProgramRun::terminal_text().contains("failed")) << ProgramRun::terminal_text().toStdString();
        EXPECT_EQ(control_get_text(ControlSerialPort), typed);
        EXPECT_EQ(control_get_text(ControlBaud), speed);
        EXPECT_EQ(AppSettings().Comport, typed);
        EXPECT_EQ(AppSettings().SerialSpeed, speed);
        EXPECT_EQ(Spec(), line);
    }
}

// The toolbar stood on a WebMite; a program's 'target line moved the link to
// a PicoMite. The line says so, "Save settings" keeps it, and the next start
// connects to the PicoMite.
TEST(QuickStart, LineFollowsAProgramsTargetAndThePresetKeepsIt) {
    e2e::Board web({"--family", "webmite"}, "ttyWEB");
    e2e::Board pico({"--family", "picomite"}, "ttyPICO");
    const QString web_line = "'target port\\" + web.port() + ":115200 s\\WEBmite";
    const QString pico_line = "'target port\\" + pico.port() + ":115200 s\\picomite";
    const QString inf = QStringLiteral("[General]\nShow full menus = 1\n[Device]\nComport = ") + web.port() +
                        "\nSerialSpeed = 115200\nLineDelay = 100\n[myDeviceList]\nDevice0 = Mine|" + web_line +
                        "\nLastUsed = 0\nDevice = Mine|" + web_line + "\n";
    QString saved;
    {
        ProgramRun run(inf);
        EXPECT_EQ(Spec(), web_line);
        Source().SourceIsPasted = 1;
        Source().SourceText = pico_line + "\nPRINT \"HELLO\"\n";
        UploadSource();
        ASSERT_TRUE(ProgramRun::pump_until(
            [] { return AppLink().Connected.load() == 1 && !JobRunning(Jobs().SourceUploadJob) &&
                        AppLink().PumpPaused.load() == 0; },
            kUploadWaitMs));
        EXPECT_EQ(AppLink().CurrentLinkId, pico.port() + ":115200");
        EXPECT_EQ(control_get_text(ControlSerialPort), pico.port());
        EXPECT_EQ(control_get_text(ControlDeviceType), "picomite");
        EXPECT_EQ(Spec(), pico_line);

        ProgramRun::click(ControlSavePreset);
        ASSERT_EQ(AppSettings().Presets.size(), 1u);
        EXPECT_EQ(AppSettings().Presets[0].spec, pico_line);
        run.stop();
        QFile f(run.data_folder() + QStringLiteral("VELK.inf"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        saved = QString::fromUtf8(f.readAll()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }

    ProgramRun run(saved);
    EXPECT_EQ(Spec(), pico_line);
    ASSERT_TRUE(PressConnect());
    EXPECT_EQ(AppLink().CurrentLinkId, pico.port() + ":115200");
    EXPECT_EQ(control_get_text(ControlDeviceType), "picomite");
}

// The README's example first line names the port without a speed: the
// program goes up over the link in use, at its speed, and the speed box keeps
// it, so that a later Connect still opens the port.
TEST(QuickStart, PortWordWithoutSpeedKeepsTheSpeedInUse) {
    e2e::Board board({"--family", "picomite"}, "ttyACM0");
    const QString inf = QStringLiteral("[General]\nShow full menus = 1\n[Device]\nComport = ") + board.port() +
                        "\nSerialSpeed = 38400\nLineDelay = 100\n";
    ProgramRun run(inf);
    ASSERT_TRUE(PressConnect()) << ProgramRun::terminal_text().toStdString();
    ASSERT_EQ(AppLink().CurrentLinkId, board.port() + ":38400");

    Source().SourceIsPasted = 1;
    Source().SourceText = "'target port\\" + board.port() + " s\\picomite\nPRINT \"SPEED KEPT\"\n";
    UploadSource();
    ASSERT_TRUE(ProgramRun::pump_until(
        [] { return !JobRunning(Jobs().SourceUploadJob) && AppLink().PumpPaused.load() == 0; }, kUploadWaitMs));
    EXPECT_TRUE(ProgramRun::wait_for_text("SPEED KEPT\n", kUploadWaitMs)) << ProgramRun::terminal_text().toStdString();
    EXPECT_EQ(AppLink().Connected.load(), 1);
    EXPECT_EQ(AppLink().CurrentLinkId, board.port() + ":38400");
    EXPECT_EQ(AppSettings().SerialSpeed, "38400");
    EXPECT_EQ(control_get_text(ControlBaud), "38400");
    EXPECT_FALSE(ProgramRun::terminal_text().contains("Disconnected")) << ProgramRun::terminal_text().toStdString();

    ProgramRun::click(ControlSpecDisconnect);
    ASSERT_TRUE(PressConnect()) << ProgramRun::terminal_text().toStdString();
    EXPECT_FALSE(ProgramRun::terminal_text().contains("not accepted")) << ProgramRun::terminal_text().toStdString();
}
