#pragma once
// Common ground of the file manager's window tests: an offscreen
// application, a link on a scripted wire that answers every command line
// with a prompt, virtual time for the waits, scripted dialogs, a PC folder
// of its own and the family table the hooks look names up in.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "filemanager/file_manager.h"
#include "filemanager/file_manager_hooks.h"
#include "filemanager/file_manager_settings.h"
#include "link_test_util.h"
#include "platform/gui/dialogs.h"

// Rows as the program's built-in family table has them.
FileManagerFamily TestFamily(const QString& name);

class FileManagerWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The "Connected device" box's text.
    QString family = QStringLiteral("picomite");
    // What the wire answers to a command line (before the prompt); called
    // with everything the line held.
    std::function<QByteArray(const QByteArray& line)> answer;
    // Whether the board confirms a program's end key (Ctrl+Z) with "Saved".
    bool savesPrograms = true;
    FileManagerSettings settings;
    QTemporaryDir pc;
    std::shared_ptr<FakeWire> wire;
    ScriptedDialogs* dialogs = nullptr;
    VirtualClock clock;
    int leftMode = 0;  // times the file manager handed VT mode 0 back
    struct Start {
        QString program;
        QStringList args;
        QString folder;
    };
    std::vector<Start> started;

    QString pcPath(const QString& name) const { return pc.path() + u'/' + name; }
    void writeFile(const QString& name, const QByteArray& bytes = "x") const;
    // The command lines the board was sent, in order (Ctrl+C as "^C").
    QStringList sentLines();
    static DialogAnswer Button(int button) {
        DialogAnswer a;
        a.button = button;
        return a;
    }
    static DialogAnswer Text(const QString& text) {
        DialogAnswer a;
        a.text = text;
        return a;
    }
    // Dispatches a control event of window 195 (or 218), then, unless told
    // not to, waits until the board list the event asked for has come.
    static void act(int control, int type, int window = 195, bool wait = true);
    // Waits until no board list is being read and its result was handled.
    static void settle();
    // Opens the file manager and waits until the window is open (its board
    // steps and list run on a worker).
    static void OpenFileManager() {
        ::OpenFileManager();
        settle();
    }
};
