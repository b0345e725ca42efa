#pragma once
// Controls addressed by number: buttons, labels, edits, check boxes, combo
// boxes, list boxes, scroll bars, containers, an HTML browser and widgets
// made by other code (the terminal canvas). Positions are in 96-DPI units
// relative to the parent: a window's content area or a container control.
//
// What the user does is reported as ShellEvent{window, EventControl, id,
// type}: clicks (NotifyClick), edits and selections (NotifyChange), double
// clicks, focus gained and lost. Changes made through these functions raise
// no event.
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class QWidget;

// Colours are 0xBBGGRR; this one means the style's own colour.
constexpr int64_t ColourDefault = -1;

// Flags of the edit.
constexpr int EditReadOnly = 1;
// Flags of the combo box: a drop-down list unless editable.
constexpr int ComboEditable = 1;
// Flags of the list box.
constexpr int ListMultiSelect = 1;

// States of a browser for control_set_state.
constexpr int BrowserBack = 1;
constexpr int BrowserForward = 2;

using WidgetFactory = std::function<QWidget*(QWidget* parent)>;

// Creation. `parent` is a window number or a container's control number; a
// missing parent creates nothing and gives false. An existing control of the
// same number is replaced.
bool control_create_button(int id, int parent, const QRect& rect, const QString& caption);
bool control_create_label(int id, int parent, const QRect& rect, const QString& text);
bool control_create_edit(int id, int parent, const QRect& rect, const QString& text, int flags = 0);
bool control_create_checkbox(int id, int parent, const QRect& rect, const QString& caption);
bool control_create_combo(int id, int parent, const QRect& rect, int flags = 0);
bool control_create_listbox(int id, int parent, const QRect& rect, int flags = 0);
// Its thumb, and a scroll view's, is drawn in a grey that stands out from
// the track.
bool control_create_scrollbar(int id, int parent, const QRect& rect, bool vertical = true);
// A plain area that holds other controls; its colour fills it.
bool control_create_container(int id, int parent, const QRect& rect);
bool control_create_browser(int id, int parent, const QRect& rect);
// A view that shows the one control created inside it, scrolling it (its
// own scroll bars appear only while the control is bigger than the view).
bool control_create_scroll_view(int id, int parent, const QRect& rect);
// How wide the scroll bars of a scroll view are.
int control_scroll_bar_extent();
// Scroll view `id` shows no vertical bar of its own: a bar beside it moves
// it through control_scroll_view_set_top. The view reports NotifyChange when
// it scrolls by itself (to show a part of its control) or its control's
// height changes.
void control_scroll_view_use_outer_bar(int id);
// How far down scroll view `id` shows its control, and how far it can go
// (pixels; 0 when the control fits).
int control_scroll_view_top(int id);
int control_scroll_view_hidden_height(int id);
// No event.
void control_scroll_view_set_top(int id, int top);
// A widget made by `factory` (a plain placeholder when it is empty or makes
// nothing). Its own events are its maker's business. Inside a scroll view it
// becomes the view's control.
bool control_create_custom(int id, int parent, const QRect& rect, const WidgetFactory& factory);

// The font given to controls created from now on (0: the application's).
void control_set_creation_font(int font);

// Posts the user's action on a control made by control_create_custom, as
// the built-in controls do.
void control_post_event(const QWidget* w, int type);

bool control_exists(int id);
void control_destroy(int id);
QWidget* control_widget(int id);

// Caption of a button, check box or label; text of an edit; the edit text of
// an editable combo. On a drop-down list it selects the item equal to the
// text ignoring case and keeps the selection when none matches. On a list
// box it selects the equal item. On a browser it navigates to the URL text.
void control_set_text(int id, const QString& text);
// The caption or text; the selected item's text of a drop-down or list box.
QString control_get_text(int id);

void control_set_tooltip(int id, const QString& text);
QString control_tooltip(int id);

void control_show(int id, bool shown);
// The control's own flag (a control in a hidden container still counts as shown).
bool control_is_shown(int id);
void control_enable(int id, bool enabled);
bool control_is_enabled(int id);
void control_focus(int id);
bool control_has_focus(int id);

void control_set_rect(int id, const QRect& rect);
QRect control_rect(int id);

void control_set_colour(int id, int64_t colour);
int64_t control_colour(int id);
void control_set_font(int id, int font);

// Check box: 0/1. Scroll bar: position. List box or combo: selected index
// (-1 none). Browser: BrowserBack or BrowserForward.
void control_set_state(int id, int state);
int control_get_state(int id);
void control_set_range(int id, int minimum, int maximum, int page);

// Items of combo and list boxes.
void control_add_item(int id, const QString& text);
void control_insert_item(int id, int index, const QString& text);
void control_clear_items(int id);
int control_item_count(int id);
QString control_item_text(int id, int index);
QStringList control_items(int id);

// Browser: shows a text of the program's own instead of a page.
void browser_show_html(int id, const QString& html);
// The address of the page shown (empty for a text of the program's own).
QString browser_address(int id);
