#include "platform/gui/window_frame.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QWindow>

#include <algorithm>

#include "platform/gui/event_loop.h"
#include "platform/gui/windows.h"

namespace {
// Applies geometry without reporting it as a move or size of the user's.
template <typename F>
void quietly(ShellWindow* w, F f) {
    w->set_reporting(false);
    f();
    w->set_reporting(true);
}

// A usual title bar and border, for a window not shown yet when no other
// window shows what this window system draws.
constexpr QMargins kGuessedFrame(4, 30, 4, 4);

QMargins shown_frame(const QWidget* w) {
    // Asked of the window system each time: the widget's own copy of the
    // frame is only refreshed by some of the events that change it.
    if (const QWindow* handle = w->windowHandle()) return handle->frameMargins();
    const QRect inner = w->geometry(), outer = w->frameGeometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
}

// The frame is known once the window system has shown the window; a window
// without any (a bare X server) shows an outer rectangle equal to the inner.
bool frame_known(const QWidget* w) {
    return w->isVisible() && w->testAttribute(Qt::WA_WState_Created) && w->windowHandle() &&
           w->windowHandle()->isExposed();
}

// While a window manager takes a window in, its inner and outer rectangles
// can be reported in different coordinates for a moment; such a frame is
// not believed.
bool believable(const QMargins& m) {
    constexpr int kMostFrame = 100;
    for (int side : {m.left(), m.top(), m.right(), m.bottom()})
        if (side < 0 || side > kMostFrame) return false;
    return true;
}

QMargins frame_of(ShellWindow* w) {
    if (frame_known(w) && believable(shown_frame(w))) return shown_frame(w);
    for (QWidget* other : QApplication::topLevelWidgets())
        if (other != w && other->isWindow() && frame_known(other) && !(other->windowFlags() & Qt::FramelessWindowHint) &&
            dynamic_cast<ShellWindow*>(other) && believable(shown_frame(other)))
            return shown_frame(other);
    return (w->windowFlags() & Qt::FramelessWindowHint) ? QMargins() : kGuessedFrame;
}

QRect area_of(ShellWindow* w) { return screen_area_at(w->geometry().center()); }

// The outer frame's rectangle, as the program placed it: while the frame is
// not known yet the corner asked for stands, not where an assumed frame put
// the client area.
QRect outer_of(ShellWindow* w, const QMargins& m) {
    const QPoint corner = w->frame_pending() ? w->wanted_frame() : w->geometry().topLeft() - QPoint(m.left(), m.top());
    return QRect(corner, w->size().grownBy(m));
}

// An outer rectangle moved inside the available area of the screen it is on.
QRect on_screen(const QRect& outer) { return FitInside(outer, screen_area_at(outer.center())); }

// The outer frame goes to `asked`, moved onto the screen. Once the frame is
// known the client area is set. Before that a window not yet made is given
// its frame's corner, which the window manager honours as such when it first
// shows the window (nothing moves after), and any other its client area as
// the assumed frame puts it; either way the corner asked for waits until the
// real frame can be checked against it.
void place_frame(ShellWindow* w, const QRect& asked, const QMargins& m) {
    const QRect outer = on_screen(asked);
    const QRect client = outer.marginsRemoved(m);
    if (frame_known(w)) {
        if (client != w->geometry()) quietly(w, [&] { w->setGeometry(client); });
        w->frame_placed();
        return;
    }
    if (!w->isVisible() && !w->testAttribute(Qt::WA_WState_Created)) {
        quietly(w, [&] {
            w->resize(client.size());
            w->move(outer.topLeft());
        });
    } else if (client != w->geometry()) {
        quietly(w, [&] { w->setGeometry(client); });
    }
    w->want_frame_at(outer.topLeft(), m);
}

void keep_on_screen(ShellWindow* w) {
    const QMargins m = frame_of(w);
    place_frame(w, outer_of(w, m), m);
}
}  // namespace

bool window_frame_settle(ShellWindow* w, const QPoint& wanted, const QMargins& assumed) {
    if (!frame_known(w)) return false;
    const QMargins m = shown_frame(w);
    if (!believable(m)) return false;
    if (m == assumed && w->geometry().topLeft() == wanted + QPoint(m.left(), m.top())) return true;
    const QRect client = on_screen(QRect(wanted, w->size().grownBy(m))).marginsRemoved(m);
    if (client != w->geometry()) quietly(w, [&] { w->setGeometry(client); });
    return true;
}

QRect FitInside(const QRect& frame, const QRect& area) {
    if (area.isEmpty()) return frame;
    const int width = std::min(frame.width(), area.width());
    const int height = std::min(frame.height(), area.height());
    const int x = std::clamp(frame.x(), area.x(), area.x() + area.width() - width);
    const int y = std::clamp(frame.y(), area.y(), area.y() + area.height() - height);
    return QRect(x, y, width, height);
}

QRect screen_area_at(const QPoint& at) {
    QScreen* s = QGuiApplication::screenAt(at);
    if (!s) s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect();
}

QMargins window_frame_margins(int id) {
    ShellWindow* w = window_get(id);
    return w ? frame_of(w) : QMargins();
}

QSize window_client_room(int id) {
    ShellWindow* w = window_get(id);
    if (!w) return {};
    const QRect area = area_of(w);
    if (area.isEmpty()) return {};
    return area.size().shrunkBy(frame_of(w));
}

void window_keep_on_screen(int id) {
    if (ShellWindow* w = window_get(id)) keep_on_screen(w);
}

ShellWindow* window_open_owned(int id, const QString& title, const QSize& content, int owner, int flags) {
    ShellWindow* o = window_get(owner);
    ShellWindow* w = window_open(id, title, QRect(QPoint(0, 0), content));
    if (!w) return nullptr;
    Qt::WindowFlags f = Qt::Dialog;
    if (flags & OwnedTitleOnly) f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    w->setWindowFlags(f);
    if (flags & OwnedTitleOnly) w->setFixedSize(content);
    QPoint top_left(0, 0);
    if (o) {
        // Owned through the window system only: when the owner goes, this
        // window stays valid until the program closes it.
        w->winId();
        o->winId();
        if (w->windowHandle() && o->windowHandle()) w->windowHandle()->setTransientParent(o->windowHandle());
        if (flags & OwnedCentred) {
            const QRect og = o->geometry();
            top_left = og.center() - QPoint(content.width() / 2, content.height() / 2);
        }
    }
    // Placed anew: the corner window_open asked for no longer stands.
    const QMargins m = frame_of(w);
    place_frame(w, QRect(top_left, content).marginsAdded(m), m);
    return w;
}

QRect window_place(int id) {
    ShellWindow* w = window_get(id);
    if (!w) return {};
    return QRect(outer_of(w, frame_of(w)).topLeft(), w->size());
}

void window_set_place(int id, const QRect& place) {
    ShellWindow* w = window_get(id);
    if (!w) return;
    const QMargins m = frame_of(w);
    place_frame(w, QRect(place.topLeft(), place.size().grownBy(m)), m);
}

int window_menu_bar_height(int id) {
    ShellWindow* w = window_get(id);
    if (!w) return 0;
    QWidget* bar = w->menuWidget();
    if (!bar || bar->isHidden()) return 0;
    const int h = bar->heightForWidth(w->width());
    return h > 0 ? h : bar->sizeHint().height();
}

void window_resize_content(int id, const QSize& content) {
    ShellWindow* w = window_get(id);
    if (!w) return;
    const QSize client(content.width(), content.height() + window_menu_bar_height(id));
    quietly(w, [&] { w->resize(client); });
}

QSize window_content_size(int id) {
    ShellWindow* w = window_get(id);
    return w ? w->content()->size() : QSize();
}

void window_use_inner_menu_bar(int id) {
    if (ShellWindow* w = window_get(id)) w->menuBar()->setNativeMenuBar(false);
}

void window_show(int id) {
    if (ShellWindow* w = window_get(id)) quietly(w, [&] { w->show(); });
}

void window_show_drawn(int id) {
    ShellWindow* w = window_get(id);
    if (!w) return;
    quietly(w, [&] { w->show(); });
    if (!event_loop_in_handler()) return;
    QElapsedTimer waited;
    waited.start();
    constexpr int kExposeWaitMs = 100;
    const auto flags = QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers;
    while (!(w->windowHandle() && w->windowHandle()->isExposed()) && waited.elapsed() < kExposeWaitMs)
        QCoreApplication::processEvents(flags, 5);
    if (window_get(id) == w) w->repaint();
}

bool window_is_shown(int id) {
    ShellWindow* w = window_get(id);
    return w && w->isVisible();
}

bool window_is_minimized(int id) {
    ShellWindow* w = window_get(id);
    return w && w->isMinimized();
}

bool window_is_maximized(int id) {
    ShellWindow* w = window_get(id);
    return w && w->isMaximized();
}

void window_show_normal(int id) {
    if (ShellWindow* w = window_get(id)) w->showNormal();
}

void window_accept_drops(int id, bool accept) {
    if (ShellWindow* w = window_get(id)) w->setAcceptDrops(accept);
}
