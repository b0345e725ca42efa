#pragma once
// Menu bars, pop-up menus and keyboard shortcuts. Items are numbered by the
// program; choosing an item or pressing a registered shortcut posts an
// EventMenuItem with the item number as object. Item numbers live in their
// own space (item 65 is not control 65).
#include <QKeySequence>
#include <QList>
#include <QPoint>
#include <QString>

#include <vector>

struct MenuItemSpec {
    int item = 0;
    QString text;
    bool checked = false;
    bool enabled = true;
    bool checkable = false;
};

struct DropDownSpec {
    QString title;
    std::vector<MenuItemSpec> items;
};

// Replaces the whole menu bar of a window.
void menu_bar_set(int window, const std::vector<DropDownSpec>& dropdowns);
// Creates (or replaces) a pop-up menu; shown with menu_popup_show.
void menu_popup_set(int menu, int window, const std::vector<MenuItemSpec>& items);
void menu_popup_show(int menu, const QPoint& global_position);

void menu_item_check(int window, int item, bool checked);
bool menu_item_checked(int window, int item);
void menu_item_enable(int window, int item, bool enabled);
bool menu_item_exists(int window, int item);
bool menu_item_enabled(int window, int item);
QString menu_item_text(int window, int item);
// Titles of the bar's drop-downs in order, and the item numbers of one.
std::vector<QString> menu_bar_titles(int window);
std::vector<int> menu_dropdown_items(int window, const QString& title);

// Window-wide shortcuts, reported like menu items.
void shortcut_add(int window, int item, const QKeySequence& key);
// One item on several keys (Return and the keypad's Enter).
void shortcut_add(int window, int item, const QList<QKeySequence>& keys);
void shortcut_remove(int window, int item);
bool shortcut_active(int window, int item);
