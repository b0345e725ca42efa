// Geometry faults of a window's numbered controls.
#include "layout_check.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>

#include <vector>

#include "platform/gui/registry.h"
#include "platform/gui/windows.h"

namespace {
// Control numbers are small; windows and menu items share the space.
constexpr int kHighestNumber = 1000;

struct Control {
    int id;
    QWidget* w;
};

bool Inside(const QWidget* w, const QWidget* ancestor) {
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (p == ancestor) return true;
    return false;
}

QString Name(const Control& c) {
    QString caption;
    if (auto* b = qobject_cast<QAbstractButton*>(c.w)) caption = b->text();
    else if (auto* l = qobject_cast<QLabel*>(c.w)) caption = l->text();
    return caption.isEmpty() ? QString::number(c.id) : QStringLiteral("%1 \"%2\"").arg(c.id).arg(caption);
}

// The space a caption gets inside its control, as the style draws it.
QRect TextRoom(QWidget* w) {
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton o;
        o.initFrom(b);
        o.text = b->text();
        return b->style()->subElementRect(QStyle::SE_PushButtonContents, &o, b);
    }
    if (auto* b = qobject_cast<QCheckBox*>(w)) {
        QStyleOptionButton o;
        o.initFrom(b);
        o.text = b->text();
        return b->style()->subElementRect(QStyle::SE_CheckBoxContents, &o, b);
    }
    return w->contentsRect();
}

// The control a scroll view shows: it may be bigger than the view, which
// shows the part of it that is scrolled into sight.
QScrollArea* ScrolledBy(const QWidget* w) {
    QWidget* viewport = w->parentWidget();
    auto* a = viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
    return a && a->widget() == w ? a : nullptr;
}

QString Caption(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    return {};
}
}  // namespace

QStringList LayoutFaults(int window) {
    QStringList faults;
    ShellWindow* top = window_get(window);
    if (!top) return {QStringLiteral("window %1 is not open").arg(window)};
    QWidget* content = top->content();

    std::vector<Control> shown;
    for (int id = 0; id <= kHighestNumber; ++id) {
        auto* w = qobject_cast<QWidget*>(registry_get(id));
        if (!w || w == top || !Inside(w, content) || !w->isVisibleTo(top)) continue;
        shown.push_back({id, w});
    }

    // Wholly inside its holder (a row, a frame, the splitter) or the
    // window's content area; the holders are checked the same way.
    for (const Control& c : shown) {
        if (ScrolledBy(c.w)) continue;
        const QRect room(QPoint(0, 0), c.w->parentWidget()->size());
        if (!room.contains(c.w->geometry()))
            faults << QStringLiteral("%1 sticks out of its holder: %2,%3 %4x%5 in %6x%7")
                          .arg(Name(c))
                          .arg(c.w->x())
                          .arg(c.w->y())
                          .arg(c.w->width())
                          .arg(c.w->height())
                          .arg(room.width())
                          .arg(room.height());
    }

    // Holders (rows, frames, the splitter) hold others; the rest is what the
    // user sees and clicks.
    std::vector<Control> leaves;
    for (const Control& c : shown) {
        bool holder = false;
        for (const Control& other : shown) holder = holder || Inside(other.w, c.w);
        if (!holder) leaves.push_back(c);
    }
    auto place = [content](QWidget* w) {
        const QRect whole(w->mapTo(content, QPoint(0, 0)), w->size());
        QWidget* view = ScrolledBy(w) ? w->parentWidget() : nullptr;
        return view ? whole.intersected(QRect(view->mapTo(content, QPoint(0, 0)), view->size())) : whole;
    };
    for (size_t i = 0; i < leaves.size(); ++i)
        for (size_t j = i + 1; j < leaves.size(); ++j)
            if (place(leaves[i].w).intersects(place(leaves[j].w)))
                faults << QStringLiteral("%1 and %2 overlap").arg(Name(leaves[i]), Name(leaves[j]));

    for (const Control& c : leaves) {
        QWidget* hit = content->childAt(place(c.w).center());
        if (hit != c.w && !(hit && Inside(hit, c.w)))
            faults << QStringLiteral("the middle of %1 is covered").arg(Name(c));

        const QString text = Caption(c.w);
        if (text.isEmpty()) continue;
        const QFontMetrics fm(c.w->font());
        const QRect room = TextRoom(c.w);
        if (fm.horizontalAdvance(text) > room.width() || fm.height() > room.height())
            faults << QStringLiteral("the text of %1 needs %2x%3, it has %4x%5")
                          .arg(Name(c))
                          .arg(fm.horizontalAdvance(text))
                          .arg(fm.height())
                          .arg(room.width())
                          .arg(room.height());
    }
    return faults;
}
