/*
 * Connects the file manager to the running program. FileManagerStartup gives it the settings and
 * fills its hook table with lambdas that read the main window's controls, the family list, the
 * notice window, the timers and the link. FileManagerPlace measures the main window and passes its
 * menu bar and toolbar band to PlaceClearOf, which picks where a window opens so that band stays
 * uncovered. AfterFileManagerBoardWork queues work for the board behind the link's owner, so its
 * commands never interleave with another job's.
 */
#include "shell/file_manager_glue.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

#include "filemanager/board_command_plan.h"
#include "filemanager/board_list.h"
#include "filemanager/file_manager_hooks.h"
#include "filemanager/file_manager_settings.h"
#include "link/connect.h"
#include "platform/gui/controls.h"
#include "platform/gui/menus.h"
#include "platform/gui/timers.h"
#include "platform/gui/window_frame.h"
#include "platform/gui/windows.h"
#include "shell/families.h"
#include "shell/help_viewer.h"
#include "shell/link_gui.h"
#include "shell/main_menu.h"
#include "shell/main_window_ids.h"
#include "shell/notice.h"
#include "shell/settings.h"
#include "shell/settings_changed.h"
#include "shell/shell_ids.h"
#include "shell/shell_state.h"
#include "terminal/terminal.h"

void FileManagerStartup() {
    SetFileManagerSettings(&AppSettings());
    FileManagerHooks& h = FileManagerHooksOf();
    // The box is read each time the hook is called, so a family chosen later is seen without
    // refilling the hooks.
    h.DeviceFamilyText = [] { return control_get_text(ControlDeviceType); };
    // FindFamily compares names ignoring case. With no match the hook gives nullopt, and the file
    // manager gets no family at all. A match hands over only the name, drives, filesCMD, flash and
    // fnstart fields.
    h.FindFamily = [](const QString& name) -> std::optional<FileManagerFamily> {
        const DeviceFamily* f = FindFamily(AppSettings().FamilyList, name);
        if (!f) return std::nullopt;
        return FileManagerFamily{f->Fname, f->drives, f->filesCMD, f->flash, f->fnstart};
    };
    // Not the user's own connect: a board that is unplugged stays awaited.
    h.Connect = [](std::function<void()> done) { Connect(AppLink(), true, false, std::move(done)); };
    // The notice's abort flag is an int, so the bool becomes 1 or 0.
    h.ShowNotice = [](const QString& text, int ms, bool withAbort) { ShowNotice(text, ms, withAbort ? 1 : 0); };
    h.CloseNotice = [] { CloseNotice(); };
    // Empty text while no notice is open, so the notice's text control is only read while the
    // notice is up.
    h.NoticeText = [] { return NoticeOpen() ? control_get_text(ControlNoticeText) : QString(); };
    h.StartAbortCleanup = [] { timer_add(WindowMain, TimerAbortCleanup, AbortCleanupDelayMs); };
    h.StartPcListRefresh = [] { timer_add(WindowMain, TimerPcListRefresh, CopyToPcRefreshPauseMs); };
    h.EditorControlPort = [] { return AppSettings().EditorControlPort; };
    h.LeaveFileManagerMode = LeaveFileManagerMode;
    h.ShowHelp = [] { ShowOwnHelpPage(kFileManagerHelpPage); };
    h.PlaceWindow = FileManagerPlace;
}

// Example with frame (4,30), asked (100,100) 800x600, keep_clear (0,0,1000,120) and screen
// (0,0,1920,1080). The outer rectangle is 808x634, which overlaps the band. Moved below, the outer
// top is 120 and its bottom is 753, which is within 1079, so the result is (100,120) 800x600.
QRect PlaceClearOf(const QRect& asked, const QRect& keep_clear, const QRect& screen, const QPoint& frame) {
    // The window's outer rectangle for a place given as outer x and y and inner size.
    auto outer = [&](const QRect& r) {
        // The width gains a border on each side. The height gains the title plus a bottom border,
        // taken to be as thick as a side border.
        return QRect(r.x(), r.y(), r.width() + 2 * frame.x(), r.height() + frame.y() + frame.x());
    };
    // Where the screen would put it: a window low down is moved up inside.
    QRect wanted = asked;
    // An empty screen means no screen is known: the asked place is kept, and the checks further
    // down accept "below" without testing it.
    if (!screen.isEmpty()) {
        const QRect fitted = FitInside(outer(asked), screen);
        // FitInside works on the outer rectangle. The frame is then taken off again, the bottom by
        // the border width, so the result is back in inner size.
        wanted = QRect(fitted.topLeft(), fitted.size().shrunkBy(QMargins(frame.x(), frame.y(), frame.x(), frame.x())));
    }
    if (keep_clear.isEmpty() || !outer(wanted).intersects(keep_clear)) return wanted;
    QRect below = wanted;
    below.moveTop(keep_clear.bottom() + 1);
    if (screen.isEmpty() || outer(below).bottom() <= screen.bottom()) return below;
    QRect right = wanted;
    right.moveLeft(keep_clear.right() + 1);
    if (outer(right).right() <= screen.right()) return right;
    QRect left = wanted;
    // The whole outer width ends just left of keep_clear. Only the left edge is tested, because
    // the right edge touches keep_clear.
    left.moveLeft(keep_clear.left() - outer(wanted).width());
    if (left.left() >= screen.left()) return left;
    // No room beside: below the toolbars, as high as the screen leaves.
    below.setHeight(std::max(1, screen.bottom() + 1 - below.top() - frame.y() - frame.x()));
    return below;
}

QRect FileManagerPlace(const QRect& wanted) {
    // With the main window closed there is nothing to keep clear, so the asked place is returned
    // unchanged.
    if (!window_is_open(WindowMain)) return wanted;
    const QRect outer = window_place(WindowMain);  // the frame's corner, the inner size
    const QRect inner = window_rect(WindowMain);   // the inner area on the screen
    const QPoint frame = inner.topLeft() - outer.topLeft();
    const int toolbars_end = inner.y() + window_menu_bar_height(WindowMain) + AppSettings().ButtonHeight;
    // The band covers the full outer width, from the frame's top down to the end of the button row
    // under the menu bar.
    const QRect toolbars(outer.x(), outer.y(), inner.width() + 2 * frame.x(), toolbars_end - outer.y());
    QRect screen;
    // The screen is the one under the main window's centre, else the primary one. With neither,
    // the rectangle stays empty and PlaceClearOf skips its screen checks.
    if (QScreen* s = QGuiApplication::screenAt(inner.center())) screen = s->availableGeometry();
    else if (QScreen* p = QGuiApplication::primaryScreen()) screen = p->availableGeometry();
    return PlaceClearOf(wanted, toolbars, screen, frame);
}

void LeaveFileManagerMode() {
    Settings& s = AppSettings();
    // Marks only the first Mode item and clears every other one in the range.
    for (int i = ItemModeFirst; i <= ItemModeLast; ++i) menu_item_check(WindowMain, i, i == ItemModeFirst);
    s.VtMode = 0;
    SettingsChanged();
    control_set_text(ControlModeText, Shell().VtModeNames.value(0));
}

void AfterFileManagerBoardWork(const QString& what, std::function<void()> start, LinkJob kind) {
    auto cancelled = [what] { PrintTerminalLine(QStringLiteral("%1: not sent, stopped by Abort").arg(what)); };
    // The start acts for the hold it is given: the list or upload it starts
    // keeps it.
    LinkOwner& owner = AppLink().owner;
    // Take either runs the start at once or queues it behind the current holder. The wrapper calls
    // start without passing on the LinkHold it receives. The cancelled line is printed if Abort
    // drops the job while it is queued.
    const LinkTake take =
        owner.Take(kind, what, [start = std::move(start)](LinkHold) { start(); }, std::move(cancelled));
    if (take == LinkTake::Waiting) PrintTerminalLine(QStringLiteral("%1 waits for %2").arg(what, owner.HolderName()));
}
