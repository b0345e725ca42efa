#include "platform/gui/windows.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWindow>

#include <map>

#include "platform/events.h"
#include "platform/gui/window_frame.h"
#include "platform/gui/registry.h"

namespace {
std::map<int, ShellWindow*>& open_windows() {
    static std::map<int, ShellWindow*> w;
    return w;
}

void post_window_event(int id, int code) {
    ShellEvent e;
    e.window = id;
    e.code = code;
    e.object = id;
    event_queue().post(std::move(e));
}
}  // namespace

ShellWindow::ShellWindow(int id, QWidget* owner) : QMainWindow(owner), id_(id) {
    content_ = new QWidget(this);
    setCentralWidget(content_);
}

void ShellWindow::closeEvent(QCloseEvent* e) {
    // The program decides what a close request means.
    e->ignore();
    post_window_event(id_, EventCloseRequest);
}

void ShellWindow::settle_frame() {
    if (!frame_pending_) return;
    // The real frame may differ from the one assumed when the window was
    // placed; its corner goes where the program put it, and it stays inside
    // the screen.
    if (window_frame_settle(this, wanted_frame_, assumed_frame_)) frame_pending_ = false;
}

void ShellWindow::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // The frame is known once the window system shows the window, which a
    // window manager may do without moving or resizing it.
    if (QWindow* handle = windowHandle()) {
        handle->removeEventFilter(this);
        handle->installEventFilter(this);
    }
    settle_frame();
}

bool ShellWindow::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Expose && watched == windowHandle()) settle_frame();
    return QMainWindow::eventFilter(watched, e);
}

void ShellWindow::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    settle_frame();
    if (reporting_ && isVisible()) post_window_event(id_, EventWindowMoved);
}

void ShellWindow::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    settle_frame();
    if (reporting_ && isVisible()) post_window_event(id_, EventWindowSized);
}

void ShellWindow::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void ShellWindow::dropEvent(QDropEvent* e) {
    ShellEvent ev;
    ev.window = id_;
    ev.code = EventDropOnWindow;
    ev.object = id_;
    for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile()) ev.files.append(u.toLocalFile());
    if (ev.files.isEmpty()) return;
    e->acceptProposedAction();
    event_queue().post(std::move(ev));
}

ShellWindow* window_open(int id, const QString& title, const QRect& rect, int flags, int owner_id) {
    window_close(id);
    QWidget* owner = (flags & WindowFlagPopup) ? window_get(owner_id) : nullptr;
    auto* w = new ShellWindow(id, owner);
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    if (flags & WindowFlagPopup) w->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    w->setWindowTitle(title);
    w->set_reporting(false);
    w->setGeometry(rect);
    w->set_reporting(true);
    open_windows()[id] = w;
    registry_set(id, w);
    window_keep_on_screen(id);
    return w;
}

ShellWindow* window_get(int id) {
    auto it = open_windows().find(id);
    return it == open_windows().end() ? nullptr : it->second;
}

bool window_is_open(int id) { return window_get(id) != nullptr; }

void window_close(int id) {
    if (id == -1) {
        // Owned windows are deleted with their owner.
        std::map<int, ShellWindow*> all;
        all.swap(open_windows());
        std::vector<ShellWindow*> owners;
        for (auto& [wid, w] : all) {
            registry_remove(wid);
            w->hide();
            if (w->parentWidget() == nullptr) owners.push_back(w);
        }
        // Asked before any is deleted: an owned window goes with its owner.
        for (ShellWindow* w : owners) delete w;
        return;
    }
    auto it = open_windows().find(id);
    if (it == open_windows().end()) return;
    ShellWindow* w = it->second;
    open_windows().erase(it);
    registry_remove(id);
    w->hide();
    w->deleteLater();
}

void window_set_rect(int id, const QRect& rect) {
    if (ShellWindow* w = window_get(id)) {
        w->set_reporting(false);
        w->setGeometry(rect);
        w->set_reporting(true);
        // The client area given stands, not a frame's corner asked for before.
        w->frame_placed();
    }
}

QRect window_rect(int id) {
    ShellWindow* w = window_get(id);
    return w ? w->geometry() : QRect();
}

void window_activate(int id) {
    if (ShellWindow* w = window_get(id)) {
        w->show();
        w->raise();
        w->activateWindow();
    }
}

void window_set_size_limits(int id, const QSize& minimum_content) {
    if (ShellWindow* w = window_get(id)) w->content()->setMinimumSize(minimum_content);
}
