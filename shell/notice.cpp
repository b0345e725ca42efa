#include "shell/notice.h"

#include <QRect>
#include <QSize>

#include "filemanager/board_list.h"
#include "link/app_link.h"
#include "link/connect.h"
#include "platform/gui/controls.h"
#include "platform/gui/timers.h"
#include "platform/gui/window_frame.h"
#include "platform/gui/windows.h"
#include "platform/jobs.h"
#include "shell/main_window_ids.h"
#include "shell/shell_ids.h"

namespace {
constexpr int kNoticeWidth = 200;
constexpr int kNoticeHeight = 80;
constexpr int kNoticeAbortHeight = 120;
constexpr QRect kTextRect(5, 5, 190, 70);
constexpr QRect kTextRectAbort(5, 5, 190, 50);
constexpr QRect kAbortRect(20, 75, 160, 25);
}  // namespace

bool NoticeOpen() { return window_is_open(WindowNotice); }

void CloseNotice() {
    timer_remove(WindowMain, TimerNoticeClose);
    window_close(WindowNotice);
}

void ShowNotice(const QString& text, int time_ms, int with_abort) {
    const int owner = window_is_open(WindowFileManager) ? WindowFileManager : WindowMain;
    CloseNotice();
    const int height = with_abort ? kNoticeAbortHeight : kNoticeHeight;
    if (!window_open_owned(WindowNotice, QStringLiteral("Notice"), QSize(kNoticeWidth, height), owner,
                           OwnedCentred | OwnedTitleOnly))
        return;
    control_create_label(ControlNoticeText, WindowNotice, with_abort ? kTextRectAbort : kTextRect, text);
    if (with_abort)
        control_create_button(ControlNoticeAbort, WindowNotice, kAbortRect, QStringLiteral("Abort transafer"));
    // Drawn now: the caller often waits on the board next.
    window_show_drawn(WindowNotice);
    if (time_ms > 0) timer_add(WindowMain, TimerNoticeClose, time_ms);
}

void OnNoticeTimer() {
    CloseNotice();
    if (window_is_open(WindowFileManager)) window_activate(WindowFileManager);
}

void OnNoticeEvent(const ShellEvent& e) {
    if (e.code != EventControl || e.object != ControlNoticeAbort || e.type != NotifyClick) return;
    // A drop or hand-over still waiting for the file manager's work on the
    // board is not sent.
    CancelWaitingTransfers();
    // A connect the upload waits for (its reconnect) gives up too.
    LinkAbortConnect(AppLink());
    TransferJob& job = Jobs().SourceUploadJob;
    // Only a running upload is stopped; the notice stays until the upload ends.
    if (JobRunning(job) && job.abort) job.abort->store(1);
}
