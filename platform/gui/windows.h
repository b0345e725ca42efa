#pragma once
// Top-level windows addressed by number. Geometry is in 96-DPI units, which
// are Qt's device-independent pixels. A window reports its close request,
// moves, resizes and drops as events instead of acting on them.
#include <QMainWindow>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class ShellWindow : public QMainWindow {
public:
    ShellWindow(int id, QWidget* owner);
    int id() const { return id_; }
    // While false, moves and resizes made by the program raise no event.
    void set_reporting(bool on) { reporting_ = on; }
    // Content area where controls are placed by absolute position.
    QWidget* content() const { return content_; }
    // Where the program put the outer frame's corner while the window
    // system's frame was not known yet; the window is moved there once it is.
    void want_frame_at(const QPoint& at, const QMargins& assumed) {
        wanted_frame_ = at;
        assumed_frame_ = assumed;
        frame_pending_ = true;
    }
    void frame_placed() { frame_pending_ = false; }
    bool frame_pending() const { return frame_pending_; }
    QPoint wanted_frame() const { return wanted_frame_; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    int id_;
    bool reporting_ = true;
    QWidget* content_;
    QPoint wanted_frame_;
    QMargins assumed_frame_;
    bool frame_pending_ = false;
    void settle_frame();
};

// Window flags for window_open.
constexpr int WindowFlagPopup = 1;  // borderless, kept above its owner and the other windows

// A popup is owned by window `owner` (the main window unless given).
ShellWindow* window_open(int id, const QString& title, const QRect& rect, int flags = 0, int owner = 0);
ShellWindow* window_get(int id);
bool window_is_open(int id);
// Closes one window, or every window with id -1.
void window_close(int id);
void window_set_rect(int id, const QRect& rect);
QRect window_rect(int id);
void window_activate(int id);
// The smallest content area the user can drag the window to.
void window_set_size_limits(int id, const QSize& minimum_content);
