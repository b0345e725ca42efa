/*
 * Checks the notice window shown by ShowNotice. A later notice replaces an earlier one and stops
 * its close timer, and a timed notice closes itself. The abort button reaches only a running
 * upload, and the text is painted before ShowNotice returns. The fixture opens the main window,
 * which carries the notice's close timer, and stops the upload job after each test.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <atomic>

#include "platform/events.h"
#include "platform/gui/controls.h"
#include "platform/gui/event_loop.h"
#include "platform/gui/timers.h"
#include "platform/gui/window_frame.h"
#include "platform/gui/windows.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "platform/jobs.h"
#include "shell/main_window.h"
#include "shell/main_window_ids.h"
#include "shell/notice.h"
#include "shell/shell_ids.h"
#include "shell_window_fixture.h"

namespace {
class NoticeTest : public ShellWindowTest {
protected:
    void SetUp() override {
        ShellWindowTest::SetUp();
        // The close timer is armed on WindowMain, so the main window must exist before any notice
        // is shown.
        window_open(WindowMain, "main", QRect(100, 100, 600, 400))->show();
    }
    void TearDown() override {
        TransferJob& job = Jobs().SourceUploadJob;
        // The abort test puts a thread into this job; the job is stopped here, before the base
        // tear-down, so nothing of it outlives the test.
        StopJob(job, 2000);
        ShellWindowTest::TearDown();
    }
};
}  // namespace

TEST_F(NoticeTest, ASecondNoticeReplacesTheFirstAndStopsItsTimer) {
    // A time of 2000 arms the close timer; with 0 as the last argument there is no abort button
    // and the window is 200 by 80.
    ShowNotice("first", 2000, 0);
    EXPECT_TRUE(timer_armed(WindowMain, TimerNoticeClose));
    EXPECT_EQ(window_place(WindowNotice).size(), QSize(200, 80));
    EXPECT_EQ(control_rect(ControlNoticeText), QRect(5, 5, 190, 70));
    EXPECT_FALSE(control_exists(ControlNoticeAbort));

    // A time of -1 disarms the first notice's timer, and the same window takes the new text.
    ShowNotice("second", -1, 0);
    EXPECT_FALSE(timer_armed(WindowMain, TimerNoticeClose));
    EXPECT_EQ(control_get_text(ControlNoticeText), "second");
    EXPECT_EQ(window_get(WindowNotice)->windowTitle(), "Notice");
    // A notice without a time stays.
    spin_for(100);
    EXPECT_TRUE(NoticeOpen());
}

TEST_F(NoticeTest, ATimedNoticeClosesItselfAndBringsTheFileManagerForward) {
    window_open(WindowFileManager, "files", QRect(300, 300, 400, 300))->show();
    ShowNotice("copied", 50, 0);
    // Centred on the file manager, which owns it.
    const QRect owner = window_get(WindowFileManager)->geometry();
    const QRect notice = window_get(WindowNotice)->geometry();
    // The two centres may differ by rounding, so a distance of two pixels is allowed.
    EXPECT_LE((owner.center() - notice.center()).manhattanLength(), 2);
    EXPECT_TRUE(spin_until([] { return !NoticeOpen(); }, 3000));
    EXPECT_FALSE(timer_armed(WindowMain, TimerNoticeClose));
    EXPECT_TRUE(window_is_open(WindowFileManager));
}

TEST_F(NoticeTest, TheAbortButtonStopsOnlyARunningUploadAndLeavesTheNoticeOpen) {
    // With 1 as the last argument the window grows to 200 by 120, and the text shrinks to leave
    // room for the button.
    ShowNotice("Uploading x.bas", -1, 1);
    EXPECT_EQ(window_place(WindowNotice).size(), QSize(200, 120));
    EXPECT_EQ(control_rect(ControlNoticeText), QRect(5, 5, 190, 50));
    EXPECT_EQ(control_rect(ControlNoticeAbort), QRect(20, 75, 160, 25));
    EXPECT_EQ(control_get_text(ControlNoticeAbort), "Abort transafer");
    auto* button = qobject_cast<QPushButton*>(control_widget(ControlNoticeAbort));
    ASSERT_NE(button, nullptr);

    // No upload runs: a click changes nothing.
    TransferJob& job = Jobs().SourceUploadJob;
    ResetJob(job);
    button->click();
    spin_for(30);
    EXPECT_EQ(job.abort->load(), 0);

    // An upload runs until it is told to stop.
    std::shared_ptr<std::atomic<int>> abort = job.abort;
    job.thread = thread_create([abort] {
        while (abort->load() == 0) sleep_ms(5);
    });
    button->click();
    EXPECT_TRUE(spin_until([&] { return abort->load() == 1; }));
    EXPECT_TRUE(thread_wait(job.thread, 2000));
    EXPECT_TRUE(NoticeOpen());
}

namespace {
// Counts the paint events of labels that show a given text.
class LabelPaints : public QObject {
public:
    explicit LabelPaints(QString text) : text_(std::move(text)) { qApp->installEventFilter(this); }
    ~LabelPaints() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        // Installed on the application, the filter sees every object's paint events; returning
        // false lets each paint go ahead.
        if (e->type() == QEvent::Paint)
            if (auto* l = qobject_cast<QLabel*>(o); l && l->text() == text_) ++count;
        return false;
    }

private:
    QString text_;
};
}  // namespace

TEST_F(NoticeTest, IsDrawnBeforeTheCallerWaitsOnTheBoard) {
    // The flash store shows this and then blocks the GUI thread on the board:
    // the text must be on the screen before ShowNotice returns.
    LabelPaints paints(QStringLiteral("Transfering now"));
    int drawn = -1;
    event_loop_install([&](const ShellEvent&) {
        ShowNotice(QStringLiteral("Transfering now"), 0, 0);
        // The count is read inside the handler, right after ShowNotice, so only paints done before
        // it returned are counted; drawn stays -1 if the handler never ran.
        drawn = paints.count;
    });
    ShellEvent e;
    e.code = EventControl;
    event_queue().post(std::move(e));
    event_loop_drain();
    EXPECT_GE(drawn, 1);
}
