// The main window (full menus) and the file manager as the user meets them:
// at their default sizes, at the smallest size they allow and after the
// splitter moved, every shown control lies inside its window, none covers
// another and every caption fits.
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QSplitter>
#include <QTest>
#include <QTreeWidget>

#include "filemanager/board_list.h"
#include "filemanager/file_manager.h"
#include "filemanager/file_manager_ids.h"
#include "layout_check.h"
#include "link/app_link.h"
#include "platform/gui/controls.h"
#include "platform/gui/event_loop.h"
#include "platform/gui/file_list.h"
#include "platform/gui/window_frame.h"
#include "platform/gui/windows.h"
#include "shell/file_manager_glue.h"
#include "shell/main_menu.h"
#include "shell/main_window.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "shell_window_fixture.h"
#include "window_fixture.h"

namespace {
// The window's content area has taken the size the window was given.
bool Settled(int window) {
    // A window that does not exist yet counts as unsettled, so a wait started before creation
    // keeps polling instead of dereferencing null.
    ShellWindow* w = window_get(window);
    // The menu bar sits above the content, so a 700-high window with a 20-high menu bar has
    // settled once its content is 680 high and exactly as wide as the window.
    return w && w->content()->width() == w->width() &&
           w->content()->height() == w->height() - window_menu_bar_height(window);
}

// Checks the predicate, then lets Qt run events 2 ms at a time until it holds or 5 seconds pass;
// the last call decides, so a condition that comes true right at the deadline still counts.
bool SpinUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000) QTest::qWait(2);
    return done();
}

void ExpectSound(int window) {
    // All faults go into one failure message, one per line, so a single run lists every clipped or
    // overlapping control rather than only the first.
    const QStringList faults = LayoutFaults(window);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

class MainWindowLayout : public ShellWindowTest {};

TEST_F(MainWindowLayout, ControlsFitAtTheDefaultAndTheSmallestTerminal) {
    struct Case {
        const char* what;
        int columns, rows;
        const char* port;
        int connected;
    };
    const Case cases[] = {
        {"default", 101, 40, "/home/owner/ttyPICO", 0},
        {"connected", 101, 40, "/dev/ttyACM0", 1},
        {"network", 101, 40, "TCPIP", 0},
        // The smallest size the "Terminal Size" item accepts.
        {"smallest", 11, 6, "/home/owner/ttyPICO", 0},
    };
    // Settings and main state carry over between cases, so every field the layout reads is set
    // again before the window is built.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings& s = AppSettings();
        s.ShowFullMenus = 1;
        s.LinesToShow = QStringLiteral("111111");
        s.TerminalColumns = c.columns;
        s.TerminalRows = c.rows;
        s.Comport = QString::fromUtf8(c.port);
        MainState().Connected = c.connected;
        MainHooks().TerminalPixelSize = nullptr;  // measured with the real font
        MainHooks().BuildMainMenu = BuildMainMenu;
        CreateMainWindow();
        LayoutMainWindow();
        // Layout can finish on later events, so the checks wait until the content area matches the
        // window.
        ASSERT_TRUE(spin_until([] { return Settled(WindowMain); }));

        ExpectSound(WindowMain);

        // A typed path shows whole in the port box.
        auto* port = qobject_cast<QComboBox*>(control_widget(ControlSerialPort));
        ASSERT_TRUE(port && port->lineEdit());
        const QString path = QStringLiteral("/home/owner/ttyPICO");
        EXPECT_GE(port->lineEdit()->width(), port->lineEdit()->fontMetrics().horizontalAdvance(path) + 4)
            << port->width();
    }
}

class FileManagerLayout : public FileManagerWindowTest {
protected:
    void SetUp() override {
        FileManagerWindowTest::SetUp();
        // Loading from a path that does not exist gives the defaults of a fresh settings file for
        // a 1920 by 1080 screen.
        Settings defaults;
        LoadSettings(defaults, QStringLiteral("/nonexistent-velk-layout/VELK.inf"), {QRect(0, 0, 1920, 1080)});
        // Only the file-manager part of the fixture's settings is replaced, through a base-class
        // reference; the PC folder is then pointed back at the fixture's pc directory, with a
        // trailing slash.
        static_cast<FileManagerSettings&>(settings) = defaults;
        settings.PcFolder = pc.path() + u'/';
        writeFile(QStringLiteral("a_rather_long_program_name.bas"), QByteArray(123456, 'x'));
        // With Telnet the "TFTP" box shows too.
        AppLink().TelnetMode = 1;
    }

    static QSplitter* Splitter() { return qobject_cast<QSplitter*>(control_widget(ControlFileSplitter)); }

    // Drags the splitter's grip by `dx` as the user does.
    static void DragSplitter(int dx) {
        QSplitterHandle* grip = Splitter()->handle(1);
        const QPoint from = grip->rect().center();
        // Press, two moves and release, all in the grip's own coordinates, go through QSplitter's
        // own drag handling; the halfway move gives an intermediate step as a real drag would.
        QTest::mousePress(grip, Qt::LeftButton, {}, from);
        QTest::mouseMove(grip, from + QPoint(dx / 2, 0));
        QTest::mouseMove(grip, from + QPoint(dx, 0));
        QTest::mouseRelease(grip, Qt::LeftButton, {}, from + QPoint(dx, 0));
        event_loop_drain();
    }

    static void Resize(const QRect& place) {
        // The sized event is sent by hand once the content has followed the new place, so the file
        // manager lays its controls out for the size actually reached.
        window_set_place(WindowFileManager, place);
        ASSERT_TRUE(SpinUntil([] { return Settled(WindowFileManager); }));
        ShellEvent e;
        e.window = WindowFileManager;
        e.code = EventWindowSized;
        OnFileManagerEvent(e);
    }

    // The PC list shows its three columns whole.
    static void ExpectColumnsShown() {
        auto* tree = qobject_cast<QTreeWidget*>(control_widget(ControlPcList));
        ASSERT_NE(tree, nullptr);
        const QHeaderView* header = tree->header();
        // A column is whole when its right edge, position plus size, lies within the viewport: a
        // section at 300 sized 120 needs a viewport at least 420 wide.
        for (int column : {FileListName, FileListSize, FileListModified})
            EXPECT_LE(header->sectionPosition(column) + header->sectionSize(column), tree->viewport()->width())
                << "column " << column << " of a list " << tree->width() << " wide";
    }
};

TEST_F(FileManagerLayout, ControlsFitAtTheDefaultSizeTheSmallestAndAfterTheSplitterMoves) {
    OpenFileManager();
    // The board list (and with it the drive buttons) comes from a worker.
    ASSERT_TRUE(SpinUntil([] { return Settled(WindowFileManager) && !BoardListBusy(); }));
    {
        SCOPED_TRACE("default size");
        ExpectSound(WindowFileManager);
        ExpectColumnsShown();
    }
    {
        SCOPED_TRACE("splitter dragged 250 to the right");
        DragSplitter(250);
        ExpectSound(WindowFileManager);
    }
    {
        SCOPED_TRACE("closed and opened again");
        CloseFileManager();
        OpenFileManager();
        ASSERT_TRUE(SpinUntil([] { return Settled(WindowFileManager) && !BoardListBusy(); }));
        ExpectSound(WindowFileManager);
    }
    {
        SCOPED_TRACE("splitter dragged far to the left");
        // -2000 is more than the window is wide, so the grip stops wherever QSplitter's pane
        // limits let it.
        DragSplitter(-2000);
        ExpectSound(WindowFileManager);
    }
    {
        SCOPED_TRACE("smallest size");
        // A 1 by 1 place is below any size the window allows, so it ends at its smallest size;
        // Resize records a failure if the content does not follow within 5 seconds.
        Resize(QRect(50, 50, 1, 1));
        ExpectSound(WindowFileManager);
        DragSplitter(2000);
        ExpectSound(WindowFileManager);
        CloseFileManager();
        OpenFileManager();
        ASSERT_TRUE(SpinUntil([] { return Settled(WindowFileManager) && !BoardListBusy(); }));
        ExpectSound(WindowFileManager);
    }
}
TEST_F(FileManagerLayout, OpensClearOfTheMainWindowsToolbars) {
    // Both windows where a fresh settings file puts them.
    Settings& app = AppSettings();
    // Both windows now start at their fresh-file places; the assertion confirms they share a
    // top-left corner, so the file manager would open over the toolbars unless its placement moves
    // it.
    LoadSettings(app, QStringLiteral("/nonexistent-velk-layout/VELK.inf"), {QRect(0, 0, 1920, 1080)});
    app.ShowFullMenus = 1;
    app.LinesToShow = QStringLiteral("111111");
    ASSERT_EQ(QPoint(app.MainWindowRect.x, app.MainWindowRect.y), QPoint(settings.FileWindowRect.x, settings.FileWindowRect.y));
    MainHooks().BuildMainMenu = BuildMainMenu;
    CreateMainWindow();
    LayoutMainWindow();
    ASSERT_TRUE(SpinUntil([] { return Settled(WindowMain); }));
    // The real placement hook is what moves the file manager clear, so the test checks its effect
    // end to end.
    FileManagerHooksOf().PlaceWindow = FileManagerPlace;

    OpenFileManager();
    ASSERT_TRUE(SpinUntil([] { return Settled(WindowFileManager); }));
    ShellWindow* main = window_get(WindowMain);
    // The toolbars end ButtonHeight pixels below the content's top, mapped to screen coordinates;
    // the band starts at the frame's top, so the title bar counts too.
    const int toolbars_end = main->content()->mapToGlobal(QPoint(0, app.ButtonHeight)).y();
    // A QRect built from two corners includes both, hence the minus one: a window starting exactly
    // at toolbars_end does not intersect.
    const QRect toolbars(main->frameGeometry().topLeft(), QPoint(main->frameGeometry().right(), toolbars_end - 1));
    EXPECT_FALSE(window_get(WindowFileManager)->frameGeometry().intersects(toolbars))
        << window_get(WindowFileManager)->frameGeometry().y() << " " << toolbars.bottom();
    MainHooks() = MainWindowHooks{};
}

TEST(PlaceClearOf, BelowBesideOrAsHighAsTheScreenLeaves) {
    const QRect toolbars(100, 100, 800, 200);  // y 100 to 299
    const QRect screen(0, 0, 1920, 1080);
    const QPoint frame(4, 30);
    struct Case {
        const char* what;
        QRect wanted, screen, placed;
    };
    // The toolbars cover x 100 to 899, so 'to the right' starts at 900. On a 700-high screen a
    // 400-high window has no room below, so it goes beside. Where neither side fits, it stays at y
    // 300 with its height cut to 366, which is 700 less 300 less 34, the frame's 30 and 4
    // together.
    const Case cases[] = {
        {"already clear", QRect(100, 400, 800, 400), screen, QRect(100, 400, 800, 400)},
        {"below", QRect(100, 100, 800, 400), screen, QRect(100, 300, 800, 400)},
        {"to the right", QRect(100, 100, 800, 400), QRect(0, 0, 1920, 700), QRect(900, 100, 800, 400)},
        {"to the left", QRect(500, 100, 800, 400), QRect(-1000, 0, 2000, 700), QRect(-708, 100, 800, 400)},
        {"no room beside", QRect(100, 100, 800, 400), QRect(0, 0, 1000, 700), QRect(100, 300, 800, 366)},
        // Clear where asked, but the screen's edge would move it up onto them.
        {"moved up onto them by the screen", QRect(100, 320, 800, 400), QRect(0, 0, 1000, 700),
         QRect(100, 300, 800, 366)},
        {"moved up, still clear", QRect(100, 500, 800, 300), QRect(0, 0, 1000, 700), QRect(100, 366, 800, 300)},
    };
    for (const Case& c : cases) EXPECT_EQ(PlaceClearOf(c.wanted, toolbars, c.screen, frame), c.placed) << c.what;
}
}  // namespace

TEST(FitInside, MovedInAndShrunkOnlyWhereBigger) {
    const QRect area(0, 24, 1024, 676);  // a panel above
    struct Case {
        const char* what;
        QRect frame, fitted;
    };
    // A frame is moved in first and shrunk only where it is larger: 200 + 888 passes 1024, so x
    // becomes 1024 − 888 = 136. A 790-high frame is cut to the area's 676 and set at its top, 24.
    // An empty QRect for the area leaves the frame as given.
    const Case cases[] = {
        {"inside", QRect(100, 100, 800, 500), QRect(100, 100, 800, 500)},
        {"past the right edge", QRect(200, 100, 888, 400), QRect(136, 100, 888, 400)},
        {"past the bottom and taller", QRect(200, 200, 860, 790), QRect(164, 24, 860, 676)},
        {"above and left of it", QRect(-50, 0, 300, 200), QRect(0, 24, 300, 200)},
        {"no screen", QRect(5000, 5000, 10, 10), QRect(5000, 5000, 10, 10)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitInside(c.frame, std::string(c.what) == "no screen" ? QRect() : area), c.fitted) << c.what;
}
