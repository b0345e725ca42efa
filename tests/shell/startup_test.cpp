// The pure start-up steps and the whole program's start and shutdown.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include "platform/events.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/windows.h"
#include "program_harness.h"
#include "shell/build_info.h"
#include "shell/debug_log.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "shell/shell_state.h"
#include "shell/startup.h"
#include "terminal/terminal.h"
#include "terminal/terminal_ops.h"

// Arguments are joined with single spaces and nothing is unquoted; an empty list gives an empty
// string.
TEST(StartupSteps, JoinedCommandLine) {
    EXPECT_EQ(JoinCommandLine({}), "");
    EXPECT_EQ(JoinCommandLine({"/home/me/My", "Files/a.bas"}), "/home/me/My Files/a.bas");
    // The shell took the user's quoting apart: quotes left belong to the name.
    EXPECT_EQ(JoinCommandLine({"/tmp/he said \"hi\".bas"}), "/tmp/he said \"hi\".bas");
    EXPECT_EQ(JoinCommandLine({"\"/tmp/a b.bas\""}), "\"/tmp/a b.bas\"");
}

TEST(StartupSteps, CommandLineRequests) {
    QTemporaryDir dir;
    // Files named like options, so the table below can show that an existing name starting with
    // dashes is taken as a file.
    for (const char* name : {"--odd.bas", "-odd.bas"}) {
        QFile dashed(dir.filePath(name));
        ASSERT_TRUE(dashed.open(QIODevice::WriteOnly));
    }
    const QString here = dir.path();
    using K = CommandLineRequest;
    const struct {
        QStringList args;
        CommandLineRequest::Kind kind;
        QString text;
    } cases[] = {
        {{}, K::File, ""},
        {{"/tmp/My", "Files/a.bas"}, K::File, "/tmp/My Files/a.bas"},
        // Relative to the starting folder, so a running VELK finds the same file.
        {{"progs/prog.bas"}, K::File, here + "/progs/prog.bas"},
        {{"../x/./a.bas"}, K::File, QFileInfo(here).path() + "/x/a.bas"},
        {{"--help"}, K::Usage, ""},
        {{"a.bas", "--version"}, K::Version, ""},
        {{"--odd.bas"}, K::File, here + "/--odd.bas"},
        {{"--open", "a.bas"}, K::Error, "velk: unknown option --open (and no such file); see velk --help"},
        {{"-h"}, K::Usage, ""},
        {{"a.bas", "-v"}, K::Version, ""},
        {{"-x"}, K::Error, "velk: unknown option -x (and no such file); see velk --help"},
        {{"-"}, K::Error, "velk: unknown option - (and no such file); see velk --help"},
        {{"-odd.bas"}, K::File, here + "/-odd.bas"},
    };
    // Every case reads with the temporary folder as the starting folder; a failure prints the
    // arguments it came from.
    for (const auto& c : cases) {
        const CommandLineRequest r = ReadCommandLine(c.args, here);
        EXPECT_EQ(r.kind, c.kind) << c.args.join(u' ').toStdString();
        EXPECT_EQ(r.text, c.text) << c.args.join(u' ').toStdString();
    }
}

// The data folder rule as these cases show it: the data location plus Tarvex5/, else the home's
// .local/share/Tarvex5/, else Data/ beside the program; a portable.inf file in the program folder
// overrides the other choices.
TEST(StartupSteps, DataFolderRule) {
    QTemporaryDir program;
    const QString folder = program.path() + u'/';
    EXPECT_EQ(FindDataFolder(folder, "/home/me/.local/share", "/home/me"), "/home/me/.local/share/Tarvex5/");
    // Unknown data location: under the home, never at the root.
    EXPECT_EQ(FindDataFolder(folder, "", "/home/me"), "/home/me/.local/share/Tarvex5/");
    EXPECT_EQ(FindDataFolder(folder, "", ""), folder + "Data/");
    // A folder named portable.inf does not count; an empty file does.
    QDir(program.path()).mkdir("portable.inf");
    EXPECT_EQ(FindDataFolder(folder, "/d", "/h"), "/d/Tarvex5/");
    // The directory must go first, or the file of the same name could not be created.
    QDir(program.path()).rmdir("portable.inf");
    QFile marker(folder + "portable.inf");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    EXPECT_EQ(FindDataFolder(folder, "/d", "/h"), folder + "Data/");
}

// A round trip keeps non-ASCII text; a lone NUL, or blanks before a NUL, decode to kNoneReceived.
// PrintableText turns ESC, the newline and the C1 control U+009B into '?', so "\x1b[2J" becomes
// "?[2J".
TEST(StartupSteps, HandOverTextAndPrintablePaths) {
    EXPECT_EQ(DecodeHandOver(EncodeHandOver("/tmp/é.bas")), QString::fromUtf8("/tmp/é.bas"));
    EXPECT_EQ(DecodeHandOver(QByteArray(1, '\0')), kNoneReceived);
    EXPECT_EQ(DecodeHandOver(QByteArray("   \0junk", 8)), kNoneReceived);
    EXPECT_EQ(DecodeHandOver(QByteArray(" a.bas ")), " a.bas ");  // kept untrimmed
    EXPECT_EQ(PrintableText(QString::fromUtf8("/tmp/\x1b[2Jx\nb\xc2\x9b")), "/tmp/?[2Jx?b?");
}

// The settings file is removed while the program runs, so finding it after stop shows that
// shutdown wrote it again.
TEST(Program, StartsWithBannerAndWritesSettingsAtExit) {
    ProgramRun run("[General]\nShow full menus = 1\n");
    const QString folder = run.data_folder();
    {
        ShellWindow* w = window_get(WindowMain);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->windowTitle(), "Velk Control Centre");
        EXPECT_TRUE(ProgramRun::wait_for_text(" Velk Control Centre "));
        EXPECT_TRUE(ProgramRun::terminal_text().contains(" Build date: " + VelkBuildDate() + " "));
        QFile::remove(folder + "VELK.inf");
    }
    run.stop();
    // The shutdown wrote the settings file again, with the value it read.
    QFile f(folder + "VELK.inf");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("Show full menus = 1"));
}

// The data folder is set below a regular file, so the folder cannot be made and writing fails;
// shutdown then shows exactly one message, which names the full target path.
TEST(Program, ASettingsFileThatCannotBeWrittenIsShownAtExit) {
    ProgramRun run;
    ScriptedDialogs& dialogs = dialogs_use_scripted();
    // A file stands where the data folder should be.
    const QString blocked = run.data_folder() + "blocked";
    QFile block(blocked);
    ASSERT_TRUE(block.open(QIODevice::WriteOnly));
    block.close();
    AppSettings().DataFolder = blocked + "/";
    run.stop();
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].title, "Settings not saved");
    EXPECT_TRUE(dialogs.seen[0].text.contains(blocked + "/VELK.inf")) << dialogs.seen[0].text.toStdString();
}

// Index 14 leaves the family box with no selection (-1), yet shutdown writes the value back as it
// was read, with CR LF line ends.
TEST(Program, AFamilyIndexOutsideTheTableSelectsNoFamilyAndIsKept) {
    ProgramRun run("[Device types]\nDefault family index = 14\n");
    EXPECT_EQ(control_get_state(ControlDeviceType), -1);
    const QString inf = run.data_folder() + "VELK.inf";
    run.stop();
    QFile f(inf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("\r\nDefault family index = 14\r\n"));
}

// A speed the list lacks still shows, with and without full menus.
TEST(Program, TheSpeedBoxShowsTheSpeedInUse) {
    // Both menu modes are tried; 2400, which the list lacks, must show in the box and stay in the
    // settings unchanged.
    for (const char* full : {"0", "1"}) {
        ProgramRun run(QStringLiteral("[General]\nShow full menus = %1\n[Device]\nComport = ttyUSB0\nSerialSpeed = 2400\n")
                           .arg(QString::fromLatin1(full)));
        EXPECT_EQ(control_get_text(ControlBaud), "2400") << full;
        EXPECT_EQ(AppSettings().SerialSpeed, "2400") << full;
    }
}

TEST(Program, FilesDroppedOnTheWindowBringItToTheFront) {
    ProgramRun run;
    ShellWindow* w = window_get(WindowMain);
    ASSERT_NE(w, nullptr);
    // Waits until the window really is minimized, so the check after the drop cannot pass before
    // the drop has been handled.
    w->showMinimized();
    ASSERT_TRUE(ProgramRun::pump_until([w] { return w->isMinimized(); }));
    ShellEvent drop;
    drop.window = WindowMain;
    drop.code = EventDropOnWindow;
    drop.files = QStringList{"/tmp/a.bas"};
    // The drop goes through the event queue, as the platform layer would deliver it.
    event_queue().post(std::move(drop));
    EXPECT_TRUE(ProgramRun::pump_until([w] { return !w->isMinimized(); }));
}

TEST(Program, ShortMenusBannerAndHandedOverPath) {
    ProgramRun run;
    EXPECT_TRUE(ProgramRun::wait_for_text(" To show all toolbars, select 'Show full menus' in Setup menu "));
    // A path handed over by a second start is printed without its control
    // characters; "none received." only raises the window.
    event_post_typed(WindowMain, EventOpenFile, ObjectHandOver, 0, {}, QString::fromUtf8("/tmp/x\x1b[31my.bas"));
    event_post_typed(WindowMain, EventOpenFile, ObjectHandOver, 0, {}, kNoneReceived);
    EXPECT_TRUE(ProgramRun::wait_for_text("/tmp/x?[31my.bas"));
    ProgramRun::pump(50);
    EXPECT_FALSE(ProgramRun::terminal_text().contains(kNoneReceived));
}

// A file whose name is not UTF-8 reaches VELK with U+FFFD in place of its
// bytes, from the command line as from a second start: the line says what
// is wrong with the name, not that the file is missing, and nothing is sent.
TEST(Program, AHandedOverNameThatIsNotUtf8IsRefusedForWhatItIs) {
    QTemporaryDir dir;
    // The name holds the byte E9, which is not valid UTF-8; the file is made with open() on the
    // raw bytes because a QString name would be encoded again.
    const QByteArray raw = QFile::encodeName(dir.path()) + "/caf\xe9.bas";
    {
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "PRINT 1\n", 8), 8);
        ::close(fd);
    }
    ProgramRun run;
    // The name passes through the same encoding a second start would use, so the program gets the
    // U+FFFD form the comment above describes.
    const QString handed = DecodeHandOver(EncodeHandOver(QString::fromLocal8Bit(raw)));
    event_post_typed(WindowMain, EventOpenFile, ObjectHandOver, 0, {}, handed);
    EXPECT_TRUE(ProgramRun::wait_for_text("the name is not UTF-8"))
        << ProgramRun::terminal_text().right(800).toStdString();
    EXPECT_TRUE(ProgramRun::terminal_text().contains("Cannot use "));
    EXPECT_FALSE(ProgramRun::terminal_text().contains("File read failed"));
    EXPECT_FALSE(ProgramRun::terminal_text().contains("Upload started"));
    ::unlink(raw.constData());
}

// For each debug mode the log is emptied first, so only the ESC[5X write counts; it is logged only
// in mode 1, and the text after it is shown in both modes.
TEST(Program, UnknownEscapeSequencesReachTheDebugLogInDebugModeOnly) {
    for (int mode : {0, 1}) {
        ProgramRun run(QStringLiteral("[General]\nDebug mode = %1\n").arg(mode));
        TakeDebugLog();
        WriteToTerminal(QStringLiteral("\x1b[5Xok"));
        const QString log = TakeDebugLog();
        EXPECT_EQ(log.contains(QStringLiteral("Unknown escape sequence: ESC[5X\n")), mode == 1) << mode << log.toStdString();
        EXPECT_TRUE(ProgramRun::terminal_text().contains(QStringLiteral("ok")));
    }
}
