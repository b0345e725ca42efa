/*
 * Tests the dialog layer and the shell features that use it. Most tests call dialogs_use_scripted,
 * whose backend answers each dialog with the next queued entry of `answers` and records every
 * request in `seen`, and end with dialogs_set_backend(nullptr). The font test instead shows the
 * real QFontDialog, reads it from a timer and rejects it. The editor test reads its message back
 * off the terminal's screen cells.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDialog>
#include <QTimer>

#include "platform/gui/dialogs.h"
#include "platform/gui/fonts.h"
#include "shell/about_box.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "shell/transfer_setup.h"
#include "shell_window_fixture.h"
#include "platform/process.h"
#include "terminal/terminal.h"
#include "terminal/terminal_state.h"
#include "transfer/transfer_queue.h"

// A label that already names its pattern is kept as it is; patterns joined by ';' are added in
// parentheses, separated by blanks; an empty filter string gives one catch-all entry.
TEST(FileDialogFilters, EachPatternShownOnce) {
    EXPECT_EQ(QtFileFilters("Basic (*.bas)|*.bas|Text (*.txt)|*.txt|All files (*.*)|*.*"),
              QStringList({"Basic (*.bas)", "Text (*.txt)", "All files (*.*)"}));
    EXPECT_EQ(QtFileFilters("Programs|*.bas;*.txt"), QStringList({"Programs (*.bas *.txt)"}));
    EXPECT_EQ(QtFileFilters(""), QStringList({"All files (*)"}));
}

TEST(ScriptedDialogs, AnswersInOrderAndRecordsWhatWasAsked) {
    ScriptedDialogs& d = dialogs_use_scripted();
    auto answer = [](int button, const QString& text = {}, int filter = 1) {
        DialogAnswer a;
        a.button = button;
        a.text = text;
        a.filter = filter;
        return a;
    };
    d.answers = {answer(AnswerNo), answer(AnswerOk, "typed"), answer(AnswerOk, "/tmp/out.txt", 2),
                 answer(AnswerOk, "/home/u")};
    EXPECT_EQ(dialog_message("Q", "Sure?", DialogYesNoCancel), AnswerNo);
    EXPECT_EQ(dialog_input("T", "Name:"), "typed");
    const SaveFileChoice s = dialog_save_file("Save", "x.txt", "Text|*.txt|All|*.*", 1);
    EXPECT_EQ(s.path, "/tmp/out.txt");
    EXPECT_EQ(s.filter, 2);
    // The folder answer comes back with a '/' added: "/home/u" becomes "/home/u/".
    EXPECT_EQ(dialog_folder("Folder", "/"), "/home/u/");
    // Nothing queued: dialogs are cancelled, an OK box is acknowledged.
    EXPECT_EQ(dialog_message("Q", "Sure?", DialogYesNo), AnswerCancel);
    EXPECT_EQ(dialog_message("I", "Done"), AnswerOk);
    EXPECT_FALSE(dialog_font("Courier New", 9).chosen);
    EXPECT_EQ(dialog_input("T", "Name:"), "");
    // Unanswered dialogs are recorded too, so all eight calls are in `seen`: index 2 is the save
    // dialog, index 6 the font dialog.
    ASSERT_EQ(d.seen.size(), 8u);
    EXPECT_EQ(d.seen[0].buttons, DialogYesNoCancel);
    EXPECT_EQ(d.seen[2].filters, "Text|*.txt|All|*.*");
    EXPECT_EQ(d.seen[6].initial, "Courier New");
    dialogs_set_backend(nullptr);
}

class FontDialog : public ShellWindowTest {};

// The real dialog, as Setup > Terminal font shows it: on the face the
// terminal draws with, upright and of normal weight as the terminal is, at
// its size. The faces the program falls back to name their upright style
// "Book" beside "Oblique" (DejaVu Sans Mono) and "Regular" beside "Italic"
// (Liberation Mono).
TEST_F(FontDialog, OpensOnTheTerminalsFaceUprightAtItsSize) {
    dialogs_set_backend(nullptr);
    for (const char* face : {"Lucida Console", "Courier New"}) {
        SCOPED_TRACE(face);
        QFont shown;
        bool opened = false;
        // dialog_font blocks inside the modal dialog, so a 5 ms timer that fires within that loop
        // reads the current font once (`opened` keeps a later tick from reading again) and rejects
        // the dialog so the call returns.
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto* d = qobject_cast<QFontDialog*>(QApplication::activeModalWidget());
            if (!d || opened) return;
            opened = true;
            shown = d->currentFont();
            d->reject();
        });
        look.start(5);
        const FontChoice chosen = dialog_font(QString::fromLatin1(face), 12);
        look.stop();
        ASSERT_TRUE(opened);
        EXPECT_FALSE(chosen.chosen);
        // The family is compared with what font_resolve_face makes of the name, the face the
        // terminal draws with, not with the name passed in.
        EXPECT_EQ(shown.family(), font_resolve_face(QString::fromLatin1(face)));
        EXPECT_EQ(shown.style(), QFont::StyleNormal) << shown.styleName().toStdString();
        EXPECT_EQ(shown.weight(), QFont::Normal) << shown.styleName().toStdString();
        EXPECT_EQ(shown.pointSize(), 12);
    }
    // Puts the scripted backend back after the real dialog was used.
    dialogs_use_scripted();
}

TEST(AboutBox, ShowsThisBuildsVersionAndDay) {
    ScriptedDialogs& d = dialogs_use_scripted();
    // With settings reset to defaults, the version and build date come from the build's
    // VELK_TEST_VERSION and VELK_TEST_BUILD_DATE, followed by a blank.
    AppSettings() = Settings{};
    OnAboutMenu();
    ASSERT_EQ(d.seen.size(), 1u);
    const QString t = d.seen[0].text;
    EXPECT_TRUE(t.startsWith(QStringLiteral("Version: V" VELK_TEST_VERSION "\nBuild date: " VELK_TEST_BUILD_DATE " ")))
        << t.toStdString();
    dialogs_set_backend(nullptr);
}

TEST(AboutBox, ListsVersionBuildTimeFoldersAndContactLines) {
    ScriptedDialogs& d = dialogs_use_scripted();
    AppSettings().VersionText = "V5.2.8";
    AppSettings().BuildDate = "2024/05/23";
    AppSettings().DataFolder = "/home/u/.local/share/Tarvex5/";
    Shell().ProgramFolder = "/opt/velk/";
    OnAboutMenu();
    ASSERT_EQ(d.seen.size(), 1u);
    EXPECT_EQ(d.seen[0].title, "Velk Control Centre");
    EXPECT_EQ(d.seen[0].buttons, DialogOk);
    const QString t = d.seen[0].text;
    EXPECT_TRUE(t.startsWith("Version: V5.2.8\nBuild date: 2024/05/23 ")) << t.toStdString();
    EXPECT_TRUE(t.contains("\rProgram folder: /opt/velk/\rData folder: /home/u/.local/share/Tarvex5/\r"));
    // The lines after the date are separated by carriage returns; exactly four appear in the whole
    // text.
    EXPECT_EQ(t.count(u'\r'), 4);
    dialogs_set_backend(nullptr);
}

TEST(EditorStart, BoardSideEditSaysWhichEditorItTriedAndWhere) {
    AppSettings() = Settings{};
    AppSettings().TextTypes = QStringLiteral("bas txt");
    TransferStartup();
    // A launcher that always fails makes OpenInEditor report the failure on the terminal; the
    // launcher and hooks are reset right after, so later tests do not inherit them.
    program_set_launcher([](const QString&, const QStringList&, const QString&) { return false; });
    QueueHooksOf().OpenInEditor(QStringLiteral("/tmp/copy_PROG.bas"));
    program_set_launcher({});
    QueueHooksOf() = QueueHooks{};
    QString said;
    const TerminalState& t = Terminal();
    // Cells from index 1 up to the line's length, kept below TerminalLineCells, are read back as
    // text; cell 0 is left out.
    for (int64_t i = 0; i < t.ScreenLines.size(); ++i)
        for (int64_t c = 1; c < TerminalLineCells && c <= t.ScreenLines[i].length; ++c)
            said += QChar(t.ScreenLines[i].cells[c].character);
    EXPECT_TRUE(said.contains(QStringLiteral("Cannot start the editor \"Tarvex\": it must be on PATH or beside VELK")))
        << said.toStdString();
}
