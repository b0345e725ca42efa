#pragma once
// The folder-and-file list (a folder's entries with Name, Size and Modified
// columns and a ".." entry) and the splitter that holds two controls side by
// side. The list is filled at once from the file system, never in the
// background, so its items can be read right after a folder change.
//
// Events: a click posts NotifyClick; a double click on a folder or ".."
// enters it and posts NotifyChange (the folder changed); a double click on a
// file posts NotifyDoubleClick. Changes made by the program raise none.
#include <QRect>
#include <QString>
#include <QStringList>

#include <vector>

// Columns of the list, from 0.
constexpr int FileListName = 0;
constexpr int FileListSize = 1;
constexpr int FileListModified = 2;

struct FileListItem {
    QString name;        // ".." for the parent entry
    bool folder = false;
};

// A list of `folder` (a folder that cannot be listed shows nothing).
bool control_create_file_list(int id, int parent, const QRect& rect, const QString& folder);
// Lists another folder (a relative one or ".." taken from the current).
void file_list_set_folder(int id, const QString& folder);
// The folder shown, with a trailing "/".
QString file_list_folder(int id);
// Lists the folder again.
void file_list_reload(int id);
// Every entry in list order, ".." first when the folder has a parent.
std::vector<FileListItem> file_list_items(int id);
// The selected entries in list order.
std::vector<FileListItem> file_list_selected(int id);
// Selects the entries with these names (the others are deselected).
void file_list_select(int id, const QStringList& names);
void file_list_set_column_width(int id, int column, int width);
int file_list_column_width(int id, int column);

// Suspends and resumes the drawing of a control (around long refills).
void control_set_redraw(int id, bool on);
bool control_redraw_on(int id);

// A splitter of two existing controls, side by side with a grip: the
// controls move into it. Each part keeps at least its minimum width. The
// user's drag of the grip posts NotifyChange.
bool control_create_splitter(int id, int parent, const QRect& rect, int first, int second, int min_first,
                             int min_second);
// Width of the first part.
void splitter_set_position(int id, int position);
int splitter_position(int id);

// Selected rows of a list box in list order.
std::vector<int> listbox_selected_rows(int id);
void listbox_clear_selection(int id);
// Selects these rows only (the first becomes the current row).
void listbox_select_rows(int id, const std::vector<int>& rows);
