#pragma once
// The terminal canvas (control 33): paints the terminal's display grid and
// reports mouse, wheel, key, character and focus events to the main loop.
//
// Changed rows are painted into a back buffer through the glyph cache; the
// widget repaints at most once per frame. The back buffer keeps the rows in
// the same ring order as the display grid, so a scroll moves no pixels.
//
// Events are posted as ShellEvents (window 0, EventControl, object 33):
//   NotifyLeftDown    x, y: left button pressed
//   NotifyMouseMove   x, y, buttons (1 left, 2 right, 4 middle) while a button is held
//   NotifyLeftUp      left button released (also outside), then
//   NotifyClick       when it was released inside the canvas
//   NotifyRightClick  right button released inside the canvas
//   NotifyWheel       key = notches (positive: turned away from the user)
//   NotifyKeyDown     key = Qt key code (translated to the Windows key
//                     numbers by the key handling), modifiers
//   NotifyChar        character (codes above 31), modifiers
//   NotifyFocus, NotifyLostFocus
// Modifiers are the sum of 1 Shift, 2 Alt, 4 Ctrl.
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "terminal/view/glyph_cache.h"

class QDropEvent;
class QPainter;
struct TerminalState;

class TerminalCanvas : public QWidget {
public:
    // Shows the given terminal, or the program's one.
    explicit TerminalCanvas(TerminalState& terminal, QWidget* parent = nullptr);
    explicit TerminalCanvas(QWidget* parent = nullptr);
    ~TerminalCanvas() override;

    // VtWidth x VtHeight.
    QSize sizeHint() const override;
    // Brings the back buffer up to date with the display grid.
    void renderChangedRows();
    const QImage& backBuffer() const { return back_; }
    // Drops of text and files on the canvas go to this handler (none: the
    // canvas accepts no drops).
    void setDropHandler(std::function<void(QDropEvent*)> handler);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    bool loadFont(const QString& face, int points, double& width, double& height);
    void displayChanged();
    // Scrolls an enclosing view that shows only part of the canvas so that
    // the cursor's cell shows, each time the cursor has moved.
    void followCursor();
    void renderRow(int physicalRow);
    void paintSelection(QPainter& p);

    TerminalState& terminal_;
    QFont fonts_[3];
    bool fontsLoaded_ = false;
    GlyphCache glyphs_;
    QImage back_;
    // What the back buffer was built for.
    uint64_t layout_ = ~uint64_t(0);
    int cellWidth_ = 0;
    int lineHeight_ = 0;
    int scale_ = 0;
    int columns_ = 0;
    int rows_ = 0;
    int fontGeneration_ = 0;
    int builtFontGeneration_ = -1;
    QTimer frameTimer_;
    QPoint followed_;
    int wheelRest_ = 0;
    std::function<void(QDropEvent*)> dropHandler_;
};
