/*
 * Creates Qt widgets as numbered controls and lets the program drive them by number. Each control
 * is stored in the registry under its number and carries its window's number and its own number as
 * dynamic properties. post_control_event reads those properties back to turn a user action into an
 * EventControl ShellEvent on the shared queue. Setters wrap their changes in signal blockers (or
 * the quiet property) so that the program's own changes are not reported as user actions. A
 * control inside a scroll view has its position owned by the view. Lookups pass through
 * gui_thread_only.
 */
#include "platform/gui/controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextBrowser>
#include <QUrl>

#include "platform/events.h"
#include "platform/gui/fonts.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/registry.h"
#include "platform/gui/windows.h"

namespace {
// Property names stored on each widget. The quiet flag stops a scroll view's reports while the
// program moves it.
const char* const kWindowProperty = "velk_window";
const char* const kIdProperty = "velk_id";
const char* const kColourProperty = "velk_colour";
const char* const kAddressProperty = "velk_address";
const char* const kQuietProperty = "velk_quiet";

// Font number given to every control created from now on; 0 leaves Qt's font in place.
int g_creation_font = 0;

// Window and control numbers come from the properties that place sets. value carries a scroll
// bar's position as it was when the signal fired.
void post_control_event(const QWidget* w, int type, int value = 0) {
    ShellEvent e;
    e.value = value;
    e.window = w->property(kWindowProperty).toInt();
    e.code = EventControl;
    e.object = w->property(kIdProperty).toInt();
    e.type = type;
    event_queue().post(std::move(e));
}

// Reports focus gained and lost; the program may act on either.
class FocusReporter : public QObject {
public:
    // Returning false still delivers the focus event to the widget itself.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            // The control is the object that carries the number (a combo's
            // inner line edit reports for its combo).
            QObject* o = watched;
            while (o && !o->property(kIdProperty).isValid()) o = o->parent();
            if (auto* w = qobject_cast<QWidget*>(o))
                post_control_event(w, event->type() == QEvent::FocusIn ? NotifyFocus : NotifyLostFocus);
        }
        return false;
    }
};

// A single filter instance, shared by every text field and combo line edit.
FocusReporter& focus_reporter() {
    static FocusReporter r;
    return r;
}

// Null when the number is not registered or is not a widget. A window parent gives its content
// widget and its own number; any other parent passes on the window number it was created with.
QWidget* resolve_parent(int parent, int* window) {
    gui_thread_only("A control");
    QObject* o = registry_get(parent);
    if (!o) return nullptr;
    if (auto* w = dynamic_cast<ShellWindow*>(o)) {
        *window = w->id();
        return w->content();
    }
    auto* w = qobject_cast<QWidget*>(o);
    if (!w) return nullptr;
    *window = w->property(kWindowProperty).toInt();
    return w;
}

// Common tail of every creation: number, geometry, font, registry. Only
// text fields report focus changes; other controls' events are acted on
// whatever their type, so they report what the user did and nothing else.
void place(QWidget* w, int id, int window, const QRect& rect, bool report_focus) {
    // The properties must be set before any signal can fire, since post_control_event reads them.
    w->setProperty(kIdProperty, id);
    w->setProperty(kWindowProperty, window);
    w->setGeometry(rect);
    if (g_creation_font != 0 && font_exists(g_creation_font)) w->setFont(font_get(g_creation_font));
    if (report_focus) w->installEventFilter(&focus_reporter());
    registry_set(id, w);
    w->show();
}

// The parent is checked before anything else, so a failed create leaves an existing control with
// this number in place. Otherwise that control is destroyed and replaced.
template <typename Make>
bool create(int id, int parent, const QRect& rect, Make make, bool report_focus = false) {
    int window = 0;
    QWidget* p = resolve_parent(parent, &window);
    if (!p) return false;
    control_destroy(id);
    QWidget* w = make(p);
    place(w, id, window, rect, report_focus);
    return true;
}

// The low byte is red, the next byte green and the next blue: 0x336699 gives red 153, green 102,
// blue 51.
QColor colour_of(int64_t bbggrr) {
    return QColor(static_cast<int>(bbggrr & 0xFF), static_cast<int>((bbggrr >> 8) & 0xFF),
                  static_cast<int>((bbggrr >> 16) & 0xFF));
}
}  // namespace

bool control_create_button(int id, int parent, const QRect& rect, const QString& caption) {
    return create(id, parent, rect, [&](QWidget* p) {
        auto* b = new QPushButton(caption, p);
        // Keeps the button from becoming the default that Return presses while it has focus in a
        // dialog.
        b->setAutoDefault(false);
        QObject::connect(b, &QPushButton::clicked, b, [b] { post_control_event(b, NotifyClick); });
        return b;
    });
}

bool control_create_label(int id, int parent, const QRect& rect, const QString& text) {
    return create(id, parent, rect, [&](QWidget* p) {
        auto* l = new QLabel(text, p);
        // Markup in the text shows literally.
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(true);  // static texts wrap, as the program's texts expect
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return l;
    });
}

bool control_create_edit(int id, int parent, const QRect& rect, const QString& text, int flags) {
    return create(id, parent, rect, [&](QWidget* p) {
        auto* e = new QLineEdit(text, p);
        e->setReadOnly((flags & EditReadOnly) != 0);
        // 1 << 20 is 1048576 characters, well above Qt's default limit of 32767.
        e->setMaxLength(1 << 20);
        // textEdited fires only for user edits, not for setText, so the program's writes go
        // unreported.
        QObject::connect(e, &QLineEdit::textEdited, e, [e] { post_control_event(e, NotifyChange); });
        return e;
    }, true);
}

bool control_create_checkbox(int id, int parent, const QRect& rect, const QString& caption) {
    return create(id, parent, rect, [&](QWidget* p) {
        auto* c = new QCheckBox(caption, p);
        // clicked fires only for the user, never for setChecked.
        QObject::connect(c, &QCheckBox::clicked, c, [c] { post_control_event(c, NotifyClick); });
        return c;
    });
}

bool control_create_combo(int id, int parent, const QRect& rect, int flags) {
    return create(id, parent, rect, [&](QWidget* p) {
        auto* c = new QComboBox(p);
        c->setEditable((flags & ComboEditable) != 0);
        // Return in an editable combo does not add the typed text as a new item.
        c->setInsertPolicy(QComboBox::NoInsert);
        c->setMaxVisibleItems(20);
        // activated comes only from the user picking an item, not from setCurrentIndex.
        QObject::connect(c, &QComboBox::activated, c, [c] { post_control_event(c, NotifyChange); });
        // A line edit exists only for an editable combo. It reports focus and edits under the
        // combo's number.
        if (QLineEdit* e = c->lineEdit()) {
            e->setMaxLength(1 << 20);
            e->installEventFilter(&focus_reporter());
            QObject::connect(e, &QLineEdit::textEdited, c, [c] { post_control_event(c, NotifyChange); });
        }
        return c;
    });
}

bool control_create_listbox(int id, int parent, const QRect& rect, int flags) {
    return create(id, parent, rect, [&](QWidget* p) {
        auto* l = new QListWidget(p);
        l->setSelectionMode((flags & ListMultiSelect) ? QAbstractItemView::ExtendedSelection
                                                       : QAbstractItemView::SingleSelection);
        // Both reports are posted, so a double click also produces its clicks.
        QObject::connect(l, &QListWidget::clicked, l, [l] { post_control_event(l, NotifyClick); });
        QObject::connect(l, &QListWidget::doubleClicked, l, [l] { post_control_event(l, NotifyDoubleClick); });
        return l;
    });
}

namespace {
// Draws a scroll bar's thumb in a grey that stands out from its track. The
// style may draw both in near-equal light greys: a long thumb then reads as
// track and the rest of the track as the thumb, so that the bar seems to
// move the view the wrong way.
class ThumbStyle : public QProxyStyle {
public:
    // The base style draws the whole bar first, then a rounded thumb is painted over its slider.
    // Nothing is added when there is no range to scroll (maximum <= minimum) or when the slider
    // rect is empty.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar || bar->maximum <= bar->minimum) return;
        const QRect thumb = subControlRect(control, bar, SC_ScrollBarSlider, widget);
        if (thumb.isEmpty()) return;
        // The thumb is darker while the user holds it.
        const bool held = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_Sunken);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(bar->palette.color(QPalette::Shadow));
        painter->setBrush(bar->palette.color(held ? QPalette::Dark : QPalette::Mid));
        constexpr qreal kInset = 1.5, kRadius = 2;
        // The 1.5 inset keeps the rounded outline inside the slider rect.
        painter->drawRoundedRect(QRectF(thumb).adjusted(kInset, kInset, -kInset, -kInset), kRadius, kRadius);
        painter->restore();
    }
};

// Once qApp deletes the style, the QPointer reads null and a new style would be made on the next
// call.
void show_thumb(QScrollBar* bar) {
    // One style for every such bar, gone with the application.
    static QPointer<ThumbStyle> style;
    if (!style) {
        style = new ThumbStyle;
        style->setParent(qApp);
    }
    bar->setStyle(style);
}
}  // namespace

bool control_create_scrollbar(int id, int parent, const QRect& rect, bool vertical) {
    return create(id, parent, rect, [&](QWidget* p) {
        auto* s = new QScrollBar(vertical ? Qt::Vertical : Qt::Horizontal, p);
        show_thumb(s);
        // The queued event carries the value, because this signal also fires for programmatic
        // setValue calls that are not blocked.
        QObject::connect(s, &QScrollBar::valueChanged, s, [s](int value) { post_control_event(s, NotifyChange, value); });
        return s;
    });
}

bool control_create_container(int id, int parent, const QRect& rect) {
    return create(id, parent, rect, [&](QWidget* p) { return new QWidget(p); });
}

bool control_create_browser(int id, int parent, const QRect& rect) {
    return create(id, parent, rect, [&](QWidget* p) {
        auto* b = new QTextBrowser(p);
        b->setOpenExternalLinks(true);
        return b;
    });
}

bool control_create_scroll_view(int id, int parent, const QRect& rect) {
    return create(id, parent, rect, [&](QWidget* p) {
        auto* a = new QScrollArea(p);
        show_thumb(a->horizontalScrollBar());
        show_thumb(a->verticalScrollBar());
        a->setFrameShape(QFrame::NoFrame);
        // The inner control keeps the size the program gives it, and the view scrolls over it.
        a->setWidgetResizable(false);
        // The control inside takes the focus, never the view.
        a->setFocusPolicy(Qt::NoFocus);
        return a;
    });
}

// Null for any number that is not a scroll view.
static QScrollArea* scroll_view(int id) { return qobject_cast<QScrollArea*>(control_widget(id)); }

// The view's own vertical bar is hidden but still drives the view. Changes in its value, or in its
// range (the inner control resized), are posted as NotifyChange so the program can follow with a
// bar of its own.
void control_scroll_view_use_outer_bar(int id) {
    QScrollArea* a = scroll_view(id);
    if (!a) return;
    a->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QScrollBar* bar = a->verticalScrollBar();
    auto report = [a] {
        if (!a->property(kQuietProperty).toBool()) post_control_event(a, NotifyChange);
    };
    QObject::connect(bar, &QScrollBar::valueChanged, a, report);
    QObject::connect(bar, &QScrollBar::rangeChanged, a, report);
}

int control_scroll_view_top(int id) {
    QScrollArea* a = scroll_view(id);
    return a ? a->verticalScrollBar()->value() : 0;
}

// The bar's maximum is the content height minus the viewport height: content of 1000 px in a 300
// px view gives 700.
int control_scroll_view_hidden_height(int id) {
    QScrollArea* a = scroll_view(id);
    return a ? a->verticalScrollBar()->maximum() : 0;
}

// The quiet property is used instead of QSignalBlocker, because blocking the bar would also stop
// the view from moving.
void control_scroll_view_set_top(int id, int top) {
    QScrollArea* a = scroll_view(id);
    if (!a) return;
    // The bar's signal moves the view, so only the report is held back.
    a->setProperty(kQuietProperty, true);
    a->verticalScrollBar()->setValue(top);
    a->setProperty(kQuietProperty, false);
}

int control_scroll_bar_extent() { return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent); }

// The control shown by a scroll view: the view owns its position.
static QScrollArea* scroll_view_of(QWidget* w) {
    // The control sits in the area's viewport, so its grandparent is the area; that area must also
    // report it as its widget.
    QWidget* viewport = w->parentWidget();
    auto* a = viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
    return a && a->widget() == w ? a : nullptr;
}

// Custom widgets report no focus changes. A factory that returns null yields a plain container
// that takes focus on click.
bool control_create_custom(int id, int parent, const QRect& rect, const WidgetFactory& factory) {
    int window = 0;
    QWidget* p = resolve_parent(parent, &window);
    if (!p) return false;
    control_destroy(id);
    QWidget* w = factory ? factory(p) : nullptr;
    if (!w) {
        w = new QWidget(p);
        w->setFocusPolicy(Qt::ClickFocus);
    }
    if (w->parentWidget() != p) w->setParent(p);
    place(w, id, window, rect, false);
    if (auto* a = qobject_cast<QScrollArea*>(p)) {
        const bool fills = w->autoFillBackground();
        // setWidget turns on the widget's background fill and reparents it into the viewport,
        // which hides it; the fill setting is restored and the widget shown again.
        a->setWidget(w);
        w->setAutoFillBackground(fills);
        w->show();
    }
    return true;
}

void control_set_creation_font(int font) { g_creation_font = font; }

void control_post_event(const QWidget* w, int type) {
    if (w) post_control_event(w, type);
}

// Windows are registered in the same number space, so they are filtered out here.
QWidget* control_widget(int id) {
    gui_thread_only("A control");
    auto* w = registry_as<QWidget>(id);
    // Windows share the number space but are no controls.
    if (w && dynamic_cast<ShellWindow*>(w)) return nullptr;
    return w;
}

bool control_exists(int id) { return control_widget(id) != nullptr; }

void control_destroy(int id) {
    if (QWidget* w = control_widget(id)) {
        // The number is removed before delete, so the registry never holds a pointer to a deleted
        // widget.
        registry_remove(id);
        delete w;
    }
}

void control_set_text(int id, const QString& text) {
    QWidget* w = control_widget(id);
    if (!w) return;
    // Blocking keeps the program's write from posting NotifyChange or NotifyClick.
    const QSignalBlocker block(w);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setText(text);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(text);
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(text);
        e->setCursorPosition(text.size());
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        if (c->isEditable()) {
            // The combo's blocker does not cover its line edit, which has its own signals.
            const QSignalBlocker block_edit(c->lineEdit());
            c->setEditText(text);
        } else {
            // MatchFixedString compares without regard to case. When nothing matches, the
            // selection stays as it was.
            int i = c->findText(text, Qt::MatchFixedString);
            if (i >= 0) c->setCurrentIndex(i);
        }
    } else if (auto* b = qobject_cast<QTextBrowser*>(w)) {
        // The text is kept exactly as given, so control_get_text returns what the program set
        // rather than Qt's normalised URL.
        b->setProperty(kAddressProperty, text);
        b->setSource(QUrl::fromEncoded(text.toUtf8()));
    } else if (auto* l = qobject_cast<QListWidget*>(w)) {
        for (int i = 0; i < l->count(); ++i)
            if (l->item(i)->text().compare(text, Qt::CaseInsensitive) == 0) {
                // Only the first match, compared without case, is selected.
                l->setCurrentRow(i);
                break;
            }
    }
}

QString control_get_text(int id) {
    QWidget* w = control_widget(id);
    if (!w) return {};
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    // The browser's address is the stored one: empty after browser_show_html.
    if (auto* b = qobject_cast<QTextBrowser*>(w)) return b->property(kAddressProperty).toString();
    if (auto* l = qobject_cast<QListWidget*>(w)) return l->currentItem() ? l->currentItem()->text() : QString();
    return {};
}

void control_set_tooltip(int id, const QString& text) {
    if (QWidget* w = control_widget(id)) w->setToolTip(text);
}

QString control_tooltip(int id) {
    QWidget* w = control_widget(id);
    return w ? w->toolTip() : QString();
}

void control_show(int id, bool shown) {
    if (QWidget* w = control_widget(id)) w->setVisible(shown);
}

bool control_is_shown(int id) {
    QWidget* w = control_widget(id);
    // isHidden follows this control's own flag, so a control in a hidden window still counts as
    // shown.
    return w && !w->isHidden();
}

void control_enable(int id, bool enabled) {
    if (QWidget* w = control_widget(id)) w->setEnabled(enabled);
}

bool control_is_enabled(int id) {
    QWidget* w = control_widget(id);
    return w && w->isEnabled();
}

void control_focus(int id) {
    if (QWidget* w = control_widget(id)) w->setFocus(Qt::OtherFocusReason);
}

bool control_has_focus(int id) {
    QWidget* w = control_widget(id);
    if (!w) return false;
    QWidget* f = QApplication::focusWidget();
    // Focus in a child, such as a combo's line edit, counts as the control's.
    return f && (f == w || w->isAncestorOf(f));
}

void control_set_rect(int id, const QRect& rect) {
    QWidget* w = control_widget(id);
    if (!w) return;
    // Inside a scroll view only the size is the program's.
    if (scroll_view_of(w))
        w->resize(rect.size());
    else
        w->setGeometry(rect);
}

QRect control_rect(int id) {
    QWidget* w = control_widget(id);
    return w ? w->geometry() : QRect();
}

void control_set_colour(int id, int64_t colour) {
    QWidget* w = control_widget(id);
    if (!w) return;
    // Stored so control_colour can return the exact number that was set.
    w->setProperty(kColourProperty, static_cast<qlonglong>(colour));
    if (colour == ColourDefault) {
        // ColourDefault goes back to the default palette and turns off fill.
        w->setPalette(QPalette());
        w->setAutoFillBackground(false);
        return;
    }
    QPalette p = w->palette();
    // Window colours container backgrounds and Base colours text fields, so both kinds of control
    // take the colour.
    p.setColor(QPalette::Window, colour_of(colour));
    p.setColor(QPalette::Base, colour_of(colour));
    w->setPalette(p);
    w->setAutoFillBackground(true);
    w->update();
}

int64_t control_colour(int id) {
    QWidget* w = control_widget(id);
    if (!w) return ColourDefault;
    QVariant v = w->property(kColourProperty);
    // ColourDefault for a control that never had a colour set.
    return v.isValid() ? v.toLongLong() : ColourDefault;
}

void control_set_font(int id, int font) {
    if (QWidget* w = control_widget(id)) w->setFont(font_get(font));
}

void control_set_state(int id, int state) {
    QWidget* w = control_widget(id);
    if (!w) return;
    const QSignalBlocker block(w);
    if (auto* c = qobject_cast<QCheckBox*>(w)) {
        c->setChecked(state != 0);
    } else if (auto* s = qobject_cast<QScrollBar*>(w)) {
        s->setValue(state);
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        // An index past the end clears the selection: a combo of 3 items given 5 shows none.
        c->setCurrentIndex(state < c->count() ? state : -1);
    } else if (auto* l = qobject_cast<QListWidget*>(w)) {
        l->setCurrentRow(state < l->count() ? state : -1);
    } else if (auto* b = qobject_cast<QTextBrowser*>(w)) {
        // After Back or Forward the stored address follows the page shown; any other state only
        // refreshes it.
        if (state == BrowserBack) b->backward();
        if (state == BrowserForward) b->forward();
        b->setProperty(kAddressProperty, b->source().toString(QUrl::FullyEncoded));
    }
}

int control_get_state(int id) {
    QWidget* w = control_widget(id);
    if (!w) return 0;
    if (auto* c = qobject_cast<QCheckBox*>(w)) return c->isChecked() ? 1 : 0;
    if (auto* s = qobject_cast<QScrollBar*>(w)) return s->value();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentIndex();
    if (auto* l = qobject_cast<QListWidget*>(w)) return l->currentRow();
    return 0;
}

void control_set_range(int id, int minimum, int maximum, int page) {
    if (auto* s = qobject_cast<QScrollBar*>(control_widget(id))) {
        // Blocked so that a value clamped by the new range is not reported.
        const QSignalBlocker block(s);
        s->setRange(minimum, maximum);
        s->setPageStep(page);
    }
}

void control_add_item(int id, const QString& text) { control_insert_item(id, -1, text); }

// A negative index appends.
void control_insert_item(int id, int index, const QString& text) {
    QWidget* w = control_widget(id);
    if (!w) return;
    const QSignalBlocker block(w);
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        // Adding items must not replace what an editable combo shows.
        const QString shown = c->currentText();
        c->insertItem(index < 0 ? c->count() : index, text);
        // Inserting into an empty combo makes the new item current and replaces its edit text, so
        // the shown text is put back.
        if (c->isEditable()) c->setEditText(shown);
    } else if (auto* l = qobject_cast<QListWidget*>(w)) {
        l->insertItem(index < 0 ? l->count() : index, text);
    }
}

void control_clear_items(int id) {
    QWidget* w = control_widget(id);
    if (!w) return;
    const QSignalBlocker block(w);
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        const QString shown = c->currentText();
        c->clear();
        // The typed text stays while the list is emptied.
        if (c->isEditable()) c->setEditText(shown);
    } else if (auto* l = qobject_cast<QListWidget*>(w)) {
        l->clear();
    }
}

int control_item_count(int id) {
    QWidget* w = control_widget(id);
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->count();
    if (auto* l = qobject_cast<QListWidget*>(w)) return l->count();
    return 0;
}

QString control_item_text(int id, int index) {
    QWidget* w = control_widget(id);
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->itemText(index);
    if (auto* l = qobject_cast<QListWidget*>(w))
        return index >= 0 && index < l->count() ? l->item(index)->text() : QString();
    return {};
}

QStringList control_items(int id) {
    QStringList out;
    // For a control without items, the count is 0 and the list is empty.
    for (int i = 0, n = control_item_count(id); i < n; ++i) out.append(control_item_text(id, i));
    return out;
}

void browser_show_html(int id, const QString& html) {
    if (auto* b = qobject_cast<QTextBrowser*>(control_widget(id))) {
        // Clearing the address means control_get_text and browser_address return empty for
        // generated HTML.
        b->setProperty(kAddressProperty, QString());
        b->setHtml(html);
    }
}

QString browser_address(int id) { return control_get_text(id); }
