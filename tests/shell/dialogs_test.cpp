#include <gtest/gtest.h>

#include "platform/gui/dialogs.h"
#include "shell/about_box.h"
#include "shell/settings.h"
#include "shell/shell_state.h"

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
    EXPECT_EQ(dialog_folder("Folder", "/"), "/home/u/");
    // Nothing queued: dialogs are cancelled, an OK box is acknowledged.
    EXPECT_EQ(dialog_message("Q", "Sure?", DialogYesNo), AnswerCancel);
    EXPECT_EQ(dialog_message("I", "Done"), AnswerOk);
    EXPECT_FALSE(dialog_font("Courier New", 9).chosen);
    EXPECT_EQ(dialog_input("T", "Name:"), "");
    ASSERT_EQ(d.seen.size(), 8u);
    EXPECT_EQ(d.seen[0].buttons, DialogYesNoCancel);
    EXPECT_EQ(d.seen[2].filters, "Text|*.txt|All|*.*");
    EXPECT_EQ(d.seen[6].initial, "Courier New");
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
    EXPECT_EQ(t.count(u'\r'), 4);
    dialogs_set_backend(nullptr);
}
