#pragma once
// The file manager inside the running program: its settings and hooks.
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>

#include "link/link_owner.h"

// Start-up: points the file manager at the program's settings and fills its hooks.
void FileManagerStartup();
// VT mode 0, with the Mode menu's mark and the mode text.
void LeaveFileManagerMode();
// A drop or a hand-over (`what` names it) that reaches the board: it starts
// once the link is free (the jobs asked for before it are done), so that its
// commands never come between another job's; a line says when it has to
// wait, and another when Abort drops it while it waits.
void AfterFileManagerBoardWork(const QString& what, std::function<void()> start, LinkJob kind = LinkJob::Drop);

// Where a window asked for at `wanted` (outer x and y, inner size) opens so
// that it leaves `keep_clear` free: there (moved inside `screen`) when it does; else below it, to its
// right or to its left, whichever first fits on `screen`; else below it, as
// high as the screen leaves. `frame` is the width of the window's border (x)
// and the height of its title (y).
QRect PlaceClearOf(const QRect& wanted, const QRect& keep_clear, const QRect& screen, const QPoint& frame);
// The file manager's place: clear of the main window's menu bar and toolbars.
QRect FileManagerPlace(const QRect& wanted);
