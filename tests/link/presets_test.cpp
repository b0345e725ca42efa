// Presets in the full menus: saved from the nickname and device-specification boxes,
// replaced, deleted, chosen from the toolbar and from the Presets menu, at
// most thirty with twelve buttons, and back after a restart.
#include <gtest/gtest.h>

#include <QFile>

#include <ostream>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "link/link.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/menus.h"
#include "program_harness.h"
#include "shell/link_gui.h"
#include "shell/main_menu.h"
#include "shell/main_window_ids.h"
#include "shell/notice.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
void PrintTo(const Preset& p, std::ostream* os) {
    *os << '{';
    PrintTo(p.nickname, os);
    *os << ", ";
    PrintTo(p.spec, os);
    *os << '}';
}

namespace {

const QString kFullMenus = QStringLiteral("[General]\nShow full menus = 1\n");

void Save(const QString& nickname, const QString& spec) {
    control_set_text(ControlNickname, nickname);
    control_set_text(ControlDeviceSpec, spec);
    ProgramRun::click(ControlSavePreset);
}

std::vector<Preset> Presets() { return AppSettings().Presets; }

int PresetButton(int i) { return ControlFirstPresetButton + i; }

// The Presets drop-down: item numbers and their texts.
std::vector<std::pair<int, QString>> PresetsMenu() {
    std::vector<std::pair<int, QString>> items;
    for (int item : menu_dropdown_items(WindowMain, QStringLiteral("Presets")))
        items.emplace_back(item, menu_item_text(WindowMain, item));
    return items;
}

// Twelve buttons: the first presets' nicknames, specs as tool tips, the rest
// disabled "Device" buttons.
void ExpectButtonsShow(const std::vector<Preset>& presets) {
    for (int i = 0; i < PresetButtonCount; ++i) {
        SCOPED_TRACE(i);
        const bool used = i < static_cast<int>(presets.size());
        EXPECT_EQ(control_get_text(PresetButton(i)), used ? presets[i].nickname : QStringLiteral("Device"));
        EXPECT_EQ(control_tooltip(PresetButton(i)), used ? presets[i].spec : QString());
        EXPECT_EQ(control_is_enabled(PresetButton(i)), used);
    }
}

}  // namespace

TEST(Presets, SaveReplaceDeleteAndChoose) {
    ProgramRun run(kFullMenus);
    ScriptedDialogs& dialogs = dialogs_use_scripted();

    Save("Pico", "port\\/dev/ttyACM0:115200 s\\picomite");
    Save("Big one", "'target port\\/dev/ttyUSB1:9600 s\\cmm2 le\\cr");
    Save("Pico", "'TARGET port\\/dev/ttyACM3:57600 s\\picomite");
    std::vector<Preset> want = {{"Pico", "'TARGET port\\/dev/ttyACM3:57600 s\\picomite"},
                                {"Big one", "'target port\\/dev/ttyUSB1:9600 s\\cmm2 le\\cr"}};
    EXPECT_EQ(Presets(), want);
    ExpectButtonsShow(want);
    EXPECT_EQ(PresetsMenu(), (std::vector<std::pair<int, QString>>{{111, "Pico"}, {112, "Big one"}}));

    // From the toolbar: both boxes, the link, the family and the line ending.
    ProgramRun::click(PresetButton(1));
    EXPECT_EQ(AppSettings().LastUsed, 1);
    EXPECT_EQ(control_get_text(ControlNickname), "Big one");
    EXPECT_EQ(control_get_text(ControlDeviceSpec), want[1].spec);
    EXPECT_EQ(control_get_text(ControlDeviceType), "CMM2");
    EXPECT_EQ(control_get_text(ControlSerialPort), "/dev/ttyUSB1");
    EXPECT_EQ(control_get_text(ControlBaud), "9600");
    EXPECT_EQ(AppSettings().Comport, "/dev/ttyUSB1");
    EXPECT_EQ(AppSettings().TxLineEnding, "\r");
    EXPECT_TRUE(menu_item_checked(WindowMain, ItemTxCr));
    EXPECT_FALSE(menu_item_checked(WindowMain, ItemTxLf));

    ProgramRun::click(PresetButton(0));
    EXPECT_EQ(AppSettings().LastUsed, 0);
    EXPECT_EQ(control_get_text(ControlNickname), "Pico");
    EXPECT_EQ(control_get_text(ControlDeviceType), "picomite");
    EXPECT_EQ(AppSettings().Comport, "/dev/ttyACM3");
    EXPECT_EQ(AppSettings().SerialSpeed, "57600");

    // An empty spec deletes; the buttons and the menu move up.
    Save("Pico", "");
    want.erase(want.begin());
    EXPECT_EQ(Presets(), want);
    ExpectButtonsShow(want);
    EXPECT_EQ(PresetsMenu(), (std::vector<std::pair<int, QString>>{{111, "Big one"}}));
    EXPECT_TRUE(dialogs.seen.empty());
}

TEST(Presets, EmptyNicknameIsAskedForAndABarIsRefused) {
    ProgramRun run(kFullMenus);
    ScriptedDialogs& dialogs = dialogs_use_scripted();

    // The settings file separates a preset's fields with "|".
    Save("left|right", "'target s\\picomite");
    EXPECT_TRUE(Presets().empty());
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].kind, DialogKind::Message);
    EXPECT_EQ(dialogs.seen[0].title, "Save settings");
    EXPECT_TRUE(dialogs.seen[0].text.contains(u'|')) << dialogs.seen[0].text.toStdString();

    // An empty box asks; the answer names the preset but stays out of the box.
    dialogs.seen.clear();
    dialogs.answers = {DialogAnswer{AnswerOk, QStringLiteral("  Asked  ")}, DialogAnswer{AnswerOk, "a|b"}, {}};
    Save("", "'target s\\cmm2");
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].kind, DialogKind::Input);
    EXPECT_EQ(dialogs.seen[0].title, "Save as...");
    EXPECT_EQ(dialogs.seen[0].initial, "MYmite");
    EXPECT_EQ(Presets(), (std::vector<Preset>{{"Asked", "'target s\\cmm2"}}));
    EXPECT_EQ(control_get_text(ControlNickname), "");

    // A typed bar is refused too; a cancelled dialog saves nothing.
    Save("", "'target s\\picomite");
    ASSERT_EQ(dialogs.seen.size(), 3u);
    EXPECT_EQ(dialogs.seen[2].kind, DialogKind::Message);
    Save("", "'target s\\picomite");
    EXPECT_EQ(Presets().size(), 1u);
    ExpectButtonsShow(Presets());
}

TEST(Presets, ThirtyAtMostTwelveOnTheToolbar) {
    ProgramRun run(kFullMenus);
    ScriptedDialogs& dialogs = dialogs_use_scripted();
    std::vector<Preset> want;
    for (int i = 0; i < 31; ++i) {
        const QString name = QStringLiteral("Board %1").arg(i);
        const QString spec = QStringLiteral("'target port\\/dev/ttyS%1:38400 s\\picomite").arg(i);
        Save(name, spec);
        if (i < 30) want.push_back({name, spec});
    }
    // The 31st new name is not saved, and nothing is said.
    EXPECT_EQ(Presets(), want);
    EXPECT_TRUE(dialogs.seen.empty());
    ExpectButtonsShow(want);
    const auto menu = PresetsMenu();
    ASSERT_EQ(menu.size(), 30u);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(menu[i], std::make_pair(ItemFirstPreset + i, want[i].nickname));
    EXPECT_FALSE(menu_item_exists(WindowMain, ItemLastPreset + 1));

    // A full list still takes a new spec for an existing name.
    Save("Board 29", "'target port\\/dev/ttyS99:9600 s\\cmm2");
    EXPECT_EQ(Presets()[29].spec, "'target port\\/dev/ttyS99:9600 s\\cmm2");
    Save("Board 5", "'target port\\/dev/ttyS55:9600 s\\picomite");
    EXPECT_EQ(control_tooltip(PresetButton(5)), "'target port\\/dev/ttyS55:9600 s\\picomite");

    ProgramRun::click(PresetButton(11));
    EXPECT_EQ(AppSettings().LastUsed, 11);
    EXPECT_EQ(control_get_text(ControlNickname), "Board 11");
    EXPECT_EQ(AppSettings().Comport, "/dev/ttyS11");
}

// Every entry of the Presets menu applies its preset, also those past the
// twelve with a toolbar button.
TEST(Presets, MenuEntryChoosesItsPreset) {
    ProgramRun run(kFullMenus);
    for (int i = 0; i < 30; ++i)
        Save(QStringLiteral("Board %1").arg(i),
             QStringLiteral("'target port\\/dev/ttyS%1:%2 s\\%3")
                 .arg(i)
                 .arg(i % 2 ? "9600" : "38400")
                 .arg(i % 2 ? "cmm2" : "picomite"));
    for (int i : {0, 1, 12, 29}) {
        SCOPED_TRACE(i);
        ProgramRun::menu(ItemFirstPreset + i);
        EXPECT_EQ(AppSettings().LastUsed, i);
        EXPECT_EQ(control_get_text(ControlNickname), QStringLiteral("Board %1").arg(i));
        EXPECT_EQ(control_get_text(ControlDeviceSpec), Presets()[i].spec);
        EXPECT_EQ(control_get_text(ControlDeviceType), i % 2 ? "CMM2" : "picomite");
        EXPECT_EQ(AppSettings().Comport, QStringLiteral("/dev/ttyS%1").arg(i));
    }
}

TEST(Presets, RestoredAtTheNextStart) {
    std::vector<Preset> want = {{"First", "'target port\\/dev/ttyACM0:115200 s\\picomite"},
                                {"Second", "'target port\\/dev/ttyUSB7:9600 s\\cmm2"},
                                {"Third", "'target ip\\192.168.1.20:23 s\\WEBmite"}};
    QString saved;
    {
        ProgramRun run(kFullMenus);
        for (const Preset& p : want) Save(p.nickname, p.spec);
        ProgramRun::click(PresetButton(1));
        run.stop();
        QFile inf(run.data_folder() + QStringLiteral("VELK.inf"));
        ASSERT_TRUE(inf.open(QIODevice::ReadOnly));
        saved = QString::fromUtf8(inf.readAll()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }
    EXPECT_TRUE(saved.contains(u"Device1 = Second|'target port\\/dev/ttyUSB7:9600 s\\cmm2"))
        << saved.toStdString();

    // The next start from what the first one wrote.
    ProgramRun run(saved);
    EXPECT_EQ(Presets(), want);
    EXPECT_EQ(AppSettings().LastUsed, 1);
    ExpectButtonsShow(want);
    EXPECT_EQ(PresetsMenu().size(), 3u);
    EXPECT_EQ(control_get_text(ControlNickname), "Second");
    EXPECT_EQ(control_get_text(ControlDeviceSpec), want[1].spec);
    EXPECT_EQ(control_get_text(ControlDeviceType), "CMM2");
    EXPECT_EQ(AppSettings().Comport, "/dev/ttyUSB7");
    EXPECT_EQ(AppSettings().SerialSpeed, "9600");
    ProgramRun::click(PresetButton(2));
    EXPECT_EQ(AppSettings().LinkIsTcp, 1);
    EXPECT_EQ(control_get_text(ControlIpAddress), "192.168.1.20:23");
    EXPECT_EQ(control_get_text(ControlDeviceType), "WEBmite");
}

TEST(Presets, ChoosingWhileConnected) {
    const int board = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(board, 0);
    grantpt(board);
    unlockpt(board);
    const QString pty = QString::fromLocal8Bit(ptsname(board));

    ProgramRun run(QStringLiteral("[General]\nShow full menus = 1\nWarn when com port has changed = 1\n"));
    Save("Here", "'target port\\" + pty + ":115200 s\\picomite");
    Save("Family only", "'target s\\cmm2");
    Save("Elsewhere", "'target port\\/dev/ttyUSB4:9600 s\\picomite");
    ProgramRun::click(PresetButton(0));
    ProgramRun::click(ControlSpecConnect);
    ASSERT_TRUE(ProgramRun::pump_until([] { return AppLink().Connected.load() == 1; }));

    // Another preset without a link: a warning, and the link stays.
    ProgramRun::click(PresetButton(1));
    EXPECT_TRUE(NoticeOpen());
    EXPECT_EQ(control_get_text(ControlNoticeText), "You are still connected!!!");
    EXPECT_EQ(AppLink().Connected.load(), 1);
    EXPECT_EQ(control_get_text(ControlDeviceType), "CMM2");

    // One naming another port: the old link is closed and the change said.
    ProgramRun::click(PresetButton(2));
    EXPECT_EQ(AppLink().Connected.load(), 0);
    EXPECT_TRUE(ProgramRun::terminal_text().contains("Was " + pty + ":115200 Now /dev/ttyUSB4:9600"))
        << ProgramRun::terminal_text().toStdString();
    EXPECT_TRUE(control_get_text(ControlNoticeText).startsWith("Port Changed!\ndisconnecting " + pty));
    run.stop();
    close(board);
}

// A preset whose port word holds only a speed, chosen on a connected link:
// the link stays open on the same port, now at that speed.
TEST(Presets, ASpeedWithoutAPortKeepsTheConnectedPort) {
    const int board = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(board, 0);
    grantpt(board);
    unlockpt(board);
    const QString pty = QString::fromLocal8Bit(ptsname(board));

    ProgramRun run(QStringLiteral("[General]\nShow full menus = 1\nWarn when com port has changed = 1\n"));
    Save("Here", "'target port\\" + pty + ":115200 s\\picomite");
    Save("Slower", "'target port\\:9600");
    ProgramRun::click(PresetButton(0));
    ProgramRun::click(ControlSpecConnect);
    ASSERT_TRUE(ProgramRun::pump_until([] { return AppLink().Connected.load() == 1; }));

    ProgramRun::click(PresetButton(1));
    EXPECT_EQ(AppLink().Connected.load(), 1);
    EXPECT_EQ(AppLink().CurrentLinkId, pty + ":9600");
    EXPECT_EQ(control_get_text(ControlSerialPort), pty);
    EXPECT_EQ(control_get_text(ControlBaud), "9600");
    EXPECT_EQ(AppSettings().Comport, pty);
    EXPECT_EQ(AppSettings().SerialSpeed, "9600");
    const QString text = ProgramRun::terminal_text();
    EXPECT_FALSE(text.contains("Disconnected")) << text.toStdString();
    EXPECT_TRUE(text.contains("Connected to " + pty + " at 9600")) << text.toStdString();
    // The open line itself runs at the new speed (a pty shares its settings
    // between its two ends).
    termios line{};
    ASSERT_EQ(tcgetattr(board, &line), 0);
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B9600));
    run.stop();
    close(board);
}
