/*
 * Tests the help viewer and the URLs it loads. url_encode and HelpPageAddress turn a local path
 * into a file URL. HelpViewerTest builds a data folder whose path needs encoding, with an MMBasic
 * syntax page under html/ and an editor page under html2/. The tests open the viewer with
 * OnHelpMenu or OpenHelpViewer and read the text of the browser control. The program folder is set
 * only where VELK's own pages are needed and is cleared afterwards.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QAbstractButton>
#include <QTextBrowser>
#include <QUrl>

#include "platform/gui/controls.h"
#include "platform/gui/window_frame.h"
#include "platform/gui/windows.h"
#include "filemanager/file_manager_ids.h"
#include "shell/help_viewer.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "shell/shell_state.h"
#include "shell_window_fixture.h"

// Blanks, backslashes, '%', '+', '"', '<', '>' and each UTF-8 byte of a non-ASCII letter become
// %XX with upper-case hex; letters, digits and the listed punctuation pass through.
TEST(UrlEncode, EncodesEveryByteOutsideTheKeptSet) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"C:\\Data folder\\html\\index.htm", "C:%5CData%20folder%5Chtml%5Cindex.htm"},
        {"az-AZ_09.~@!#$&'()*,/:;=?", "az-AZ_09.~@!#$&'()*,/:;=?"},
        {"\xC3\xA9%+\"<>", "%C3%A9%25%2B%22%3C%3E"},
    };
    for (const Case& c : cases) EXPECT_EQ(url_encode(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

namespace {
// qobject_cast yields null when the control is missing or is not a text browser, which Shown turns
// into empty text.
QTextBrowser* Browser() { return qobject_cast<QTextBrowser*>(control_widget(ControlHelpBrowser)); }

class HelpViewerTest : public ShellWindowTest {
protected:
    void SetUp() override {
        ShellWindowTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // A data folder whose path needs encoding: blank, "#" and a non-ASCII letter.
        folder = dir.path() + QString::fromUtf8("/My Data #1 \xC3\xA9/");
        ASSERT_TRUE(QDir().mkpath(folder + "html"));
        ASSERT_TRUE(QDir().mkpath(folder + "html2"));
        Write(folder + "html/index.htm", "<html><body><p>MMBasic syntax page</p></body></html>");
        Write(folder + "html2/index.htm", "<html><body><p>Editor help page</p></body></html>");
        AppSettings().DataFolder = folder;
        // With this 700×287 place, the browser is laid out at 10,40 680×237: 10 pixels on each
        // side, 40 above and 10 below.
        AppSettings().HelpWindowRect = WindowRect{40, 50, 700, 287};
    }
    // A failed ASSERT here returns only from Write, not from SetUp.
    static void Write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QString Shown() { return Browser() ? Browser()->toPlainText() : QString(); }
    QTemporaryDir dir;
    QString folder;
};
}  // namespace

TEST_F(HelpViewerTest, TheHelpItemOpensTheEditorHelpAndTheButtonsSwitchPages) {
    OnHelpMenu();
    ASSERT_TRUE(window_is_open(WindowHelp));
    EXPECT_EQ(window_get(WindowHelp)->windowTitle(), "Help Viewer");
    EXPECT_EQ(control_rect(ControlHelpBrowser), QRect(10, 40, 680, 237));
    EXPECT_EQ(control_get_text(ControlHelpEditorButton), "Tarvex");
    EXPECT_EQ(control_tooltip(ControlHelpSyntaxButton), "View MMBasic syntax index");
    EXPECT_EQ(control_rect(ControlHelpForward), QRect(300, 5, 80, 25));
    // OnHelpMenu starts on the editor page from html2/.
    EXPECT_TRUE(Shown().contains("Editor help page")) << Shown().toStdString();

    // Syntax, Back and Forward move through the history (syntax page, editor page, syntax page
    // again), and each change is awaited with spin_until.
    qobject_cast<QAbstractButton*>(control_widget(ControlHelpSyntaxButton))->click();
    EXPECT_TRUE(spin_until([] { return Shown().contains("MMBasic syntax page"); }));
    qobject_cast<QAbstractButton*>(control_widget(ControlHelpBack))->click();
    EXPECT_TRUE(spin_until([] { return Shown().contains("Editor help page"); }));
    qobject_cast<QAbstractButton*>(control_widget(ControlHelpForward))->click();
    EXPECT_TRUE(spin_until([] { return Shown().contains("MMBasic syntax page"); }));

    // A second open brings the same window back.
    ShellWindow* first = window_get(WindowHelp);
    OpenHelpViewer();
    EXPECT_EQ(window_get(WindowHelp), first);
}

TEST_F(HelpViewerTest, AMissingPageShowsAShortMessage) {
    QFile::remove(folder + "html2/index.htm");
    Shell().ProgramFolder = dir.path() + "/";  // no help of VELK's own beside it either
    OnHelpMenu();
    Shell().ProgramFolder.clear();
    EXPECT_TRUE(Shown().contains("Help page not found")) << Shown().toStdString();
    // The message carries the full path of the page it looked for.
    EXPECT_TRUE(Shown().contains(folder + "html2/index.htm"));
}

TEST_F(HelpViewerTest, AResizeMovesTheBrowserAndACloseRecordsThePlace) {
    OpenHelpViewer();
    window_get(WindowHelp)->resize(500, 300);
    // The browser keeps the same margins, so 500×300 gives 480×250, and the new size reaches the
    // settings without waiting for a close.
    EXPECT_TRUE(spin_until([] { return control_rect(ControlHelpBrowser) == QRect(10, 40, 480, 250); }));
    EXPECT_EQ(AppSettings().HelpWindowRect.w, 500);
    EXPECT_EQ(AppSettings().HelpWindowRect.h, 300);

    window_set_place(WindowHelp, QRect(123, 145, 520, 310));
    window_get(WindowHelp)->close();  // the user's close request
    EXPECT_TRUE(spin_until([] { return !window_is_open(WindowHelp); }));
    EXPECT_EQ(AppSettings().HelpWindowRect, (WindowRect{123, 145, 520, 310}));
}

TEST_F(HelpViewerTest, WithoutHelpInTheDataFolderVelksOwnPagesAreShown) {
    // A fresh install: an empty data folder, the program as the build left it.
    QFile::remove(folder + "html2/index.htm");
    QFile::remove(folder + "html/index.htm");
    Shell().ProgramFolder = QStringLiteral(VELK_PROGRAM_FOLDER "/");
    OnHelpMenu();
    EXPECT_TRUE(spin_until([] { return Shown().contains("Velk Control Centre (VELK)"); })) << Shown().toStdString();
    EXPECT_FALSE(Shown().contains("Help page not found"));
    // Its links lead to the other pages.
    EXPECT_TRUE(Browser()->source().toLocalFile().endsWith("/help/index.htm"));
    // Resolving a relative name against the current source follows the link to the device page.
    Browser()->setSource(Browser()->source().resolved(QUrl("devicespec.htm")));
    EXPECT_TRUE(spin_until([] { return Shown().contains("port\\NAME:SPEED"); })) << Shown().toStdString();
    // "MM Basic" says where the board's manual goes.
    qobject_cast<QAbstractButton*>(control_widget(ControlHelpSyntaxButton))->click();
    // With no manual in the data folder, the syntax button shows a page that names html/index.htm.
    EXPECT_TRUE(spin_until([] { return Shown().contains("html/index.htm"); })) << Shown().toStdString();
    Shell().ProgramFolder.clear();
}

TEST_F(HelpViewerTest, HelpWhileTheFileManagerIsOpenShowsItsPage) {
    Shell().ProgramFolder = QStringLiteral(VELK_PROGRAM_FOLDER "/");
    window_open(WindowFileManager, QStringLiteral("Velk File Commander"), QRect(10, 10, 820, 300));
    // While the file manager window is open, help opens that window's own page, filemanager.htm.
    OnHelpMenu();
    EXPECT_TRUE(spin_until([] { return Shown().contains("Velk File Commander"); })) << Shown().toStdString();
    EXPECT_TRUE(Browser()->source().toLocalFile().endsWith("/help/filemanager.htm"));
    Shell().ProgramFolder.clear();
}

TEST(HelpPageAddress, IsAFileUrlThatKeepsTheWholePath) {
    const QString a = HelpPageAddress(QString::fromUtf8("/data/My #1 \xC3\xA9/"), "html/index.htm");
    // The '#' is encoded as %23 so it is not read as the start of a fragment, and decoding gives
    // back the whole path.
    EXPECT_EQ(a, "file:///data/My%20%231%20%C3%A9/html/index.htm");
    EXPECT_EQ(QUrl::fromEncoded(a.toUtf8()).toLocalFile(), QString::fromUtf8("/data/My #1 \xC3\xA9/html/index.htm"));
}
