/*
 * Builds menu bars, pop-up menus and shortcuts, whose triggers all go through post_item to queue
 * an EventMenuItem with the window and item number. Bar actions and shortcuts are kept per window
 * in QPointer maps, so an object Qt has deleted reads as null rather than dangling. Pop-ups are
 * kept by menu number. The menu_item calls reach bar actions only, through find_item, so pop-up
 * items cannot be checked or queried by number.
 */
#include "platform/gui/menus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QShortcut>

#include <map>

#include "platform/events.h"
#include "platform/gui/windows.h"

namespace {
struct WindowMenus {
    std::map<int, QPointer<QAction>> bar_items;
    std::map<int, QPointer<QShortcut>> shortcuts;
};

std::map<int, WindowMenus>& menus() {
    static std::map<int, WindowMenus> m;
    return m;
}

std::map<int, QPointer<QMenu>>& popups() {
    static std::map<int, QPointer<QMenu>> p;
    return p;
}

void post_item(int window, int item) {
    ShellEvent e;
    e.window = window;
    e.code = EventMenuItem;
    e.object = item;
    event_queue().post(std::move(e));
}

QAction* make_action(QObject* parent, int window, const MenuItemSpec& spec) {
    auto* a = new QAction(spec.text, parent);
    // Checkable when either flag is set, so a spec with checked set shows its mark. The item
    // number goes into the action's data, where menu_dropdown_items reads it back.
    a->setCheckable(spec.checkable || spec.checked);
    a->setChecked(spec.checked);
    a->setEnabled(spec.enabled);
    a->setData(spec.item);
    // The program keeps check marks itself: a click only reports the item.
    QObject::connect(a, &QAction::triggered, a, [a, window, item = spec.item] {
        // Qt flips a checkable action before emitting triggered. Flipping it back leaves the mark
        // as it was until the program calls menu_item_check.
        if (a->isCheckable()) a->setChecked(!a->isChecked());
        post_item(window, item);
    });
    return a;
}

QAction* find_item(int window, int item) {
    auto w = menus().find(window);
    if (w == menus().end()) return nullptr;
    auto it = w->second.bar_items.find(item);
    return it == w->second.bar_items.end() ? nullptr : it->second.data();
}
}  // namespace

void menu_bar_set(int window, const std::vector<DropDownSpec>& dropdowns) {
    ShellWindow* w = window_get(window);
    if (!w) return;
    QMenuBar* bar = w->menuBar();
    // Keeps the bar inside the window, so menuBar()->actions() lists it for the title and item
    // queries.
    bar->setNativeMenuBar(false);
    bar->clear();
    auto& items = menus()[window].bar_items;
    // The map is emptied along with the bar, so find_item reaches only the new actions. A repeated
    // item number keeps only its last action.
    items.clear();
    for (const DropDownSpec& d : dropdowns) {
        QMenu* m = bar->addMenu(d.title);
        for (const MenuItemSpec& spec : d.items) {
            QAction* a = make_action(m, window, spec);
            m->addAction(a);
            items[spec.item] = a;
        }
    }
}

void menu_popup_set(int menu, int window, const std::vector<MenuItemSpec>& items) {
    // The earlier pop-up with this number is deleted along with its actions. For a new number,
    // operator[] first inserts a null entry.
    if (popups()[menu]) delete popups()[menu];
    // When window_get gives null, the menu has no parent.
    auto* m = new QMenu(window_get(window));
    for (const MenuItemSpec& spec : items) m->addAction(make_action(m, window, spec));
    popups()[menu] = m;
}

void menu_popup_show(int menu, const QPoint& global_position) {
    auto it = popups().find(menu);
    // Skipped when the QMenu has already been deleted, for instance together with its parent
    // window.
    if (it != popups().end() && it->second) it->second->popup(global_position);
}

void menu_item_check(int window, int item, bool checked) {
    if (QAction* a = find_item(window, item)) {
        // Makes the item checkable even if its spec was not.
        a->setCheckable(true);
        a->setChecked(checked);
    }
}

bool menu_item_checked(int window, int item) {
    QAction* a = find_item(window, item);
    return a && a->isChecked();
}

void menu_item_enable(int window, int item, bool enabled) {
    if (QAction* a = find_item(window, item)) a->setEnabled(enabled);
}

bool menu_item_exists(int window, int item) { return find_item(window, item) != nullptr; }

bool menu_item_enabled(int window, int item) {
    QAction* a = find_item(window, item);
    return a && a->isEnabled();
}

QString menu_item_text(int window, int item) {
    QAction* a = find_item(window, item);
    return a ? a->text() : QString();
}

std::vector<QString> menu_bar_titles(int window) {
    std::vector<QString> out;
    if (ShellWindow* w = window_get(window))
        for (QAction* a : w->menuBar()->actions()) out.push_back(a->text());
    return out;
}

// Titles are compared exactly, including any "&" in them; the items of all drop-downs with that
// title are collected together.
std::vector<int> menu_dropdown_items(int window, const QString& title) {
    std::vector<int> out;
    if (ShellWindow* w = window_get(window))
        for (QAction* a : w->menuBar()->actions())
            if (a->text() == title && a->menu())
                for (QAction* i : a->menu()->actions()) out.push_back(i->data().toInt());
    return out;
}

// Wraps the single key in a list.
void shortcut_add(int window, int item, const QKeySequence& key) { shortcut_add(window, item, QList{key}); }

void shortcut_add(int window, int item, const QList<QKeySequence>& keys) {
    ShellWindow* w = window_get(window);
    if (!w) return;
    auto& slot = menus()[window].shortcuts[item];
    // One of a window closed and opened anew is not deleted yet: the new
    // window gets its own.
    if (slot && slot->parent() == w) return;
    auto* s = new QShortcut(w);
    s->setKeys(keys);
    // Fires while the window is the active one, whichever child has focus.
    s->setContext(Qt::WindowShortcut);
    QObject::connect(s, &QShortcut::activated, s, [window, item] { post_item(window, item); });
    slot = s;
}

void shortcut_remove(int window, int item) {
    auto w = menus().find(window);
    if (w == menus().end()) return;
    auto it = w->second.shortcuts.find(item);
    if (it == w->second.shortcuts.end()) return;
    // data() is null if Qt already deleted the shortcut, and deleting null does nothing.
    delete it->second.data();
    w->second.shortcuts.erase(it);
}

bool shortcut_active(int window, int item) {
    auto w = menus().find(window);
    // operator[] runs only after count() has found the entry, so nothing is inserted. The result
    // is true only while the QShortcut still exists.
    return w != menus().end() && w->second.shortcuts.count(item) && w->second.shortcuts[item];
}
