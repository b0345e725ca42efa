#pragma once
// Window places as the program stores them (outer frame position, client
// size), windows owned by another window, and the unit conversion.
// The client area of a window is its menu bar (inside the window, never a
// global one) plus its content area, where controls are placed.
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class ShellWindow;

// Flags of window_open_owned.
constexpr int OwnedCentred = 2;      // centred on the owner's client area
constexpr int OwnedTitleOnly = 4;    // title bar only: no close box, no sizing

// Opens window `id` owned by window `owner` (kept above it; nothing of it is
// destroyed with the owner) with a content area of `content` units.
ShellWindow* window_open_owned(int id, const QString& title, const QSize& content, int owner, int flags);

// x, y of the outer frame; width and height of the client area.
QRect window_place(int id);
// Sets a window's place without raising move or size events. The window
// then lies inside the screen's available area (window_keep_on_screen).
void window_set_place(int id, const QRect& place);

// The available area (the screen less its panels) of the screen that holds
// `at`, else of the primary screen; empty without a screen.
QRect screen_area_at(const QPoint& at);
// What the window system draws around window `id` (title bar and borders).
// Before the window is first shown this is not known yet: the frame of
// another shown window stands in, else a usual title bar and border.
QMargins window_frame_margins(int id);
// The largest client area window `id` can have inside the available area of
// its screen.
QSize window_client_room(int id);
// Moves window `id`, shrinking it only where it is bigger than the screen's
// available area, so that its frame lies inside that area. No events.
void window_keep_on_screen(int id);
// `frame` no bigger than `area` and moved inside it, by as little as can be.
QRect FitInside(const QRect& frame, const QRect& area);
// Once the window system shows window `w` with its real frame: its frame's
// corner goes to `wanted` (it was placed assuming the frame `assumed`),
// inside the screen's available area. False while the frame is not known.
bool window_frame_settle(ShellWindow* w, const QPoint& wanted, const QMargins& assumed);
// Resizes the client area, keeping the position, so that the content area
// gets `content` (the real menu-bar height is added). No events.
void window_resize_content(int id, const QSize& content);
QSize window_content_size(int id);
int window_menu_bar_height(int id);
// Keeps the menu bar inside the window (no global menu bar).
void window_use_inner_menu_bar(int id);

void window_show(int id);
// Shown (minimized counts as shown), not yet shown or hidden.
bool window_is_shown(int id);
// Shows the window and draws it at once, for a window put up right before
// the GUI thread waits on a board (a notice): without this it would stay an
// empty grey box until the wait ends. Only inside an event handler (where
// the program's own events stay queued meanwhile): waits at most 100 ms for
// the window system, leaving user input and sockets for later.
void window_show_drawn(int id);
bool window_is_minimized(int id);
bool window_is_maximized(int id);
// Restores a minimized or maximized window.
void window_show_normal(int id);
void window_accept_drops(int id, bool accept);
