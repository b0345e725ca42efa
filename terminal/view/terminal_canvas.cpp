#include "terminal/view/terminal_canvas.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/events.h"
#include "platform/gui/fonts.h"
#include "terminal/terminal.h"
#include "terminal/terminal_ids.h"
#include "terminal/terminal_text.h"

namespace {
// One repaint per frame at most.
constexpr int FrameIntervalMs = 16;
constexpr int WheelStep = 120;  // angle delta of one notch
// Canvas pixels per 96-DPI unit: fonts are sized in points at 96 DPI.
constexpr double PixelsPerPoint = 96.0 / 72.0;
// The cell area starts this far from the canvas's top left corner.
constexpr int CellsLeft = 2;
constexpr int CellsTop = 1;
// Red, green and blue 64, XORed over the selected cells.
constexpr QRgb SelectionXorColour = 0x404040;

constexpr int ButtonLeft = 1;
constexpr int ButtonRight = 2;
constexpr int ButtonMiddle = 4;
constexpr int ModifierShift = 1;
constexpr int ModifierAlt = 2;
constexpr int ModifierCtrl = 4;
constexpr int FirstReportedChar = 32;

int buttons_of(Qt::MouseButtons b) {
    return (b & Qt::LeftButton ? ButtonLeft : 0) | (b & Qt::RightButton ? ButtonRight : 0) |
           (b & Qt::MiddleButton ? ButtonMiddle : 0);
}

int modifiers_of(Qt::KeyboardModifiers m) {
    return (m & Qt::ShiftModifier ? ModifierShift : 0) | (m & Qt::AltModifier ? ModifierAlt : 0) |
           (m & Qt::ControlModifier ? ModifierCtrl : 0);
}

ShellEvent canvas_event(int type) {
    ShellEvent e;
    e.window = 0;
    e.code = EventControl;
    e.object = ControlTerminal;
    e.type = type;
    return e;
}

void post_mouse(int type, const QPointF& at, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
    ShellEvent e = canvas_event(type);
    e.x = static_cast<int>(std::floor(at.x()));
    e.y = static_cast<int>(std::floor(at.y()));
    e.buttons = buttons_of(buttons);
    e.modifiers = modifiers_of(mods);
    event_queue().post(std::move(e));
}
}  // namespace

TerminalCanvas::TerminalCanvas(QWidget* parent) : TerminalCanvas(Terminal(), parent) {}

TerminalCanvas::TerminalCanvas(TerminalState& terminal, QWidget* parent) : QWidget(parent), terminal_(terminal) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    frameTimer_.setSingleShot(true);
    QObject::connect(&frameTimer_, &QTimer::timeout, this, [this] {
        followCursor();
        update();
    });
    TerminalState& t = terminal_;
    t.hooks.displayChanged = [this] { displayChanged(); };
    t.hooks.selectionChanged = [this] { update(); };
    t.hooks.loadFont = [this](const QString& face, int points, double& w, double& h) {
        return loadFont(face, points, w, h);
    };
    SetTerminalFont(t, t.TerminalFontName, t.TerminalFontSize);
    resize(sizeHint());
}

TerminalCanvas::~TerminalCanvas() {
    TerminalState& t = terminal_;
    t.hooks.displayChanged = nullptr;
    t.hooks.selectionChanged = nullptr;
    t.hooks.loadFont = nullptr;
}

bool TerminalCanvas::loadFont(const QString& face, int points, double& width, double& height) {
    // The stored face stays as given; only the drawing uses the fallback.
    QFont f(font_resolve_face(face));
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(points * PixelsPerPoint))));
    fonts_[FontNormal] = f;
    fonts_[FontBold] = f;
    fonts_[FontBold].setBold(true);
    fonts_[FontUnderline] = f;
    fonts_[FontUnderline].setUnderline(true);
    fontsLoaded_ = true;
    ++fontGeneration_;
    QFontMetricsF m(f);
    width = m.horizontalAdvance(QStringLiteral("W"));
    height = m.height();
    return true;
}

QSize TerminalCanvas::sizeHint() const {
    const TerminalState& t = terminal_;
    return {t.VtWidth, t.VtHeight};
}

void TerminalCanvas::followCursor() {
    // Only inside a view that shows part of the terminal (a screen too small
    // for the whole of it).
    QWidget* viewport = parentWidget();
    auto* area = viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
    if (!area || area->widget() != this) return;
    const TerminalState& t = terminal_;
    // While the user reads the scroll-back the view stays where it is.
    if (t.ViewTop != t.TopLine) return;
    const QPoint cursor(t.CursorColumn, t.CursorRow);
    if (cursor == followed_) return;
    followed_ = cursor;
    const int x = CellsLeft + (t.CursorColumn - 1) * t.CharWidth;
    const int y = CellsTop + (t.CursorRow - 1) * t.LineHeight;
    area->ensureVisible(x + t.CharWidth / 2, y + t.LineHeight / 2, t.CharWidth, t.LineHeight);
    // A cursor that shows with column 1 in view takes the view back there:
    // a line that starts at column 1 again (the prompt after a long line) is
    // shown from its start, not from where the long line left the view.
    if (x + t.CharWidth / 2 + t.CharWidth <= area->viewport()->width())
        area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->minimum());
}

void TerminalCanvas::displayChanged() {
    if (!frameTimer_.isActive()) frameTimer_.start(FrameIntervalMs);
}

void TerminalCanvas::setDropHandler(std::function<void(QDropEvent*)> handler) {
    dropHandler_ = std::move(handler);
    setAcceptDrops(static_cast<bool>(dropHandler_));
}

void TerminalCanvas::renderChangedRows() {
    TerminalState& t = terminal_;
    DisplayGrid& g = t.display;
    const int scale = std::max(1, static_cast<int>(std::lround(devicePixelRatioF())));
    if (g.layout != layout_ || t.CharWidth != cellWidth_ || t.LineHeight != lineHeight_ || scale != scale_ ||
        g.columns != columns_ || g.rows != rows_ || fontGeneration_ != builtFontGeneration_) {
        layout_ = g.layout;
        cellWidth_ = t.CharWidth;
        lineHeight_ = t.LineHeight;
        scale_ = scale;
        columns_ = g.columns;
        rows_ = g.rows;
        builtFontGeneration_ = fontGeneration_;
        if (!fontsLoaded_) {
            double w, h;
            loadFont(t.TerminalFontName, t.TerminalFontSize, w, h);
            builtFontGeneration_ = fontGeneration_;
        }
        glyphs_.reset(fonts_, cellWidth_, lineHeight_, scale_);
        back_ = QImage(columns_ * glyphs_.width(), rows_ * glyphs_.height(), QImage::Format_RGB32);
        back_.setDevicePixelRatio(scale_);
        std::fill(g.dirtyRows.begin(), g.dirtyRows.end(), 1);
        updateGeometry();
    }
    for (int p = 0; p < g.rows; ++p) {
        if (!g.dirtyRows[p]) continue;
        renderRow(p);
        g.dirtyRows[p] = 0;
    }
    TerminalDisplayTaken(t);
}

void TerminalCanvas::renderRow(int p) {
    const DisplayGrid& g = terminal_.display;
    const int w = glyphs_.width(), h = glyphs_.height();
    const DisplayCell* cells = g.cells.data() + static_cast<size_t>(p) * g.columns;
    const qsizetype stride = back_.bytesPerLine() / 4;
    uint32_t* top = reinterpret_cast<uint32_t*>(back_.scanLine(p * h));
    for (int c = 0; c < g.columns; ++c) {
        const DisplayCell& cell = cells[c];
        uint32_t* at = top + c * w;
        if (cell.ch == 0 || cell.ch == u' ') {
            const uint32_t fill = RgbFromColour(cell.fill);
            for (int y = 0; y < h; ++y) std::fill_n(at + y * stride, w, fill);
        } else {
            const uint32_t* src = glyphs_.cell(cell.ch, cell.font, cell.text, cell.fill);
            for (int y = 0; y < h; ++y) std::memcpy(at + y * stride, src + y * w, sizeof(uint32_t) * w);
        }
        if (cell.hasBar) {
            // The cursor bar: one logical pixel along the bottom of the box.
            const uint32_t bar = RgbFromColour(cell.bar);
            for (int y = h - scale_; y < h; ++y) std::fill_n(at + y * stride, w, bar);
        }
    }
}

void TerminalCanvas::paintEvent(QPaintEvent*) {
    renderChangedRows();
    const DisplayGrid& g = terminal_.display;
    QPainter p(this);
    const QColor margin = QColor::fromRgb(RgbFromColour(g.marginColour));
    const int cellsWidth = columns_ * cellWidth_, cellsHeight = rows_ * lineHeight_;
    // The border around the cells.
    p.fillRect(0, 0, width(), CellsTop, margin);
    p.fillRect(0, CellsTop, CellsLeft, height(), margin);
    p.fillRect(CellsLeft + cellsWidth, CellsTop, width(), height(), margin);
    p.fillRect(CellsLeft, CellsTop + cellsHeight, cellsWidth, height(), margin);
    // The back buffer holds the rows in ring order: screen row 1 is its
    // physical row ringTop.
    const int upper = rows_ - g.ringTop;
    const int s = scale_;
    p.drawImage(QRectF(CellsLeft, CellsTop, cellsWidth, upper * lineHeight_), back_,
                QRectF(0, g.ringTop * lineHeight_ * s, cellsWidth * s, upper * lineHeight_ * s));
    if (g.ringTop > 0)
        p.drawImage(QRectF(CellsLeft, CellsTop + upper * lineHeight_, cellsWidth, g.ringTop * lineHeight_), back_,
                    QRectF(0, 0, cellsWidth * s, g.ringTop * lineHeight_ * s));
    paintSelection(p);
}

void TerminalCanvas::paintSelection(QPainter& p) {
    int64_t first = 0, last = 0;
    if (!SelectionHighlight(terminal_, first, last) || columns_ <= 0) return;
    // Inverted by XOR, as the cells would be by a second fill: output that
    // arrives during the drag stays readable under it.
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    const QColor highlight = QColor::fromRgb(SelectionXorColour);
    const int64_t firstRow = first / columns_, lastRow = last / columns_;
    for (int64_t r = firstRow; r <= lastRow; ++r) {
        const int64_t c0 = r == firstRow ? first % columns_ : 0;
        const int64_t c1 = r == lastRow ? last % columns_ : columns_ - 1;
        p.fillRect(QRect(CellsLeft + static_cast<int>(c0) * cellWidth_, CellsTop + static_cast<int>(r) * lineHeight_,
                         static_cast<int>(c1 - c0 + 1) * cellWidth_, lineHeight_),
                   highlight);
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

bool TerminalCanvas::event(QEvent* e) {
    // Keys typed into the terminal belong to the board: no window shortcut
    // may take them (Ctrl+letter above all). F10 and Shift+F10 stay
    // shortcuts on purpose, and Alt combinations keep reaching the menu bar.
    if (e->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() != Qt::Key_F10 && !(k->modifiers() & Qt::AltModifier)) {
            e->accept();
            return true;
        }
    }
    // Tab belongs to the board, not to the focus chain.
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    return QWidget::event(e);
}

void TerminalCanvas::mousePressEvent(QMouseEvent* e) {
    // Where a drag begins: the first move may come cells away from it.
    if (e->button() == Qt::LeftButton) post_mouse(NotifyLeftDown, e->position(), e->buttons(), e->modifiers());
    QWidget::mousePressEvent(e);
}

void TerminalCanvas::mouseMoveEvent(QMouseEvent* e) {
    post_mouse(NotifyMouseMove, e->position(), e->buttons(), e->modifiers());
}

void TerminalCanvas::mouseReleaseEvent(QMouseEvent* e) {
    const bool inside = rect().contains(e->position().toPoint());
    if (e->button() == Qt::LeftButton) {
        post_mouse(NotifyLeftUp, e->position(), e->buttons(), e->modifiers());
        if (inside) post_mouse(NotifyClick, e->position(), e->buttons(), e->modifiers());
    } else if (e->button() == Qt::RightButton && inside) {
        post_mouse(NotifyRightClick, e->position(), e->buttons(), e->modifiers());
    }
}

void TerminalCanvas::wheelEvent(QWheelEvent* e) {
    wheelRest_ += e->angleDelta().y();
    const int notches = wheelRest_ / WheelStep;
    wheelRest_ -= notches * WheelStep;
    if (notches == 0) return;
    ShellEvent ev = canvas_event(NotifyWheel);
    ev.x = static_cast<int>(std::floor(e->position().x()));
    ev.y = static_cast<int>(std::floor(e->position().y()));
    ev.key = notches;
    ev.modifiers = modifiers_of(e->modifiers());
    event_queue().post(std::move(ev));
}

void TerminalCanvas::keyPressEvent(QKeyEvent* e) {
    ShellEvent down = canvas_event(NotifyKeyDown);
    down.key = e->key();
    down.modifiers = modifiers_of(e->modifiers());
    event_queue().post(std::move(down));
    // The Delete key's text is DEL; the key itself is reported above.
    if (e->key() == Qt::Key_Delete) return;
    for (QChar ch : e->text()) {
        if (ch.unicode() < FirstReportedChar) continue;
        ShellEvent c = canvas_event(NotifyChar);
        c.character = ch.unicode();
        c.modifiers = modifiers_of(e->modifiers());
        event_queue().post(std::move(c));
    }
}

void TerminalCanvas::focusInEvent(QFocusEvent*) { event_queue().post(canvas_event(NotifyFocus)); }

void TerminalCanvas::focusOutEvent(QFocusEvent*) { event_queue().post(canvas_event(NotifyLostFocus)); }

void TerminalCanvas::dragEnterEvent(QDragEnterEvent* e) {
    if (dropHandler_ && (e->mimeData()->hasUrls() || e->mimeData()->hasText())) e->acceptProposedAction();
}

void TerminalCanvas::dropEvent(QDropEvent* e) {
    if (!dropHandler_) return;
    dropHandler_(e);
    e->acceptProposedAction();
}
