/*
 * Builds the folder list as a three-column QTreeWidget and a two-part QSplitter through
 * control_create_custom, and adds selection helpers for list boxes. The folder shown is kept in a
 * property on the tree widget itself. Every folder change, reload and relative path goes through
 * fill and is read back from that property. Each row keeps its bare name and folder flag as item
 * data in column FileListName, which item_of reads instead of the visible text. Refills and
 * selections made by the program run under a QSignalBlocker, while the user's clicks, double
 * clicks and grip drags post events through control_post_event.
 */
#include "platform/gui/file_list.h"

#include <QDateTime>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QListWidget>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTreeWidget>

#include <algorithm>

#include "platform/events.h"
#include "platform/gui/controls.h"

namespace {
// Item data roles on the name column; the name is stored apart from the display text, so the text
// could change without breaking lookups.
constexpr int kFolderRole = Qt::UserRole;
constexpr int kNameRole = Qt::UserRole + 1;
// Holds the listed folder, already cleaned and ending in "/", so that here + name forms a child
// path.
const char* const kFolderProperty = "velk_folder";
// Remembers the last requested position, so splitter_position can answer before the splitter has
// been laid out.
const char* const kSplitterPosition = "velk_split";

// QDir::cleanPath strips any trailing "/", so callers clean first and then add it back: "/home"
// becomes "/home/", and "/" stays "/".
QString with_slash(QString folder) {
    if (!folder.endsWith(u'/')) folder += u'/';
    return folder;
}

// Rounds up to whole kilobytes: 1023 gives "1023 B", 1024 gives "1 KB" and 1025 gives "2 KB".
QString size_text(qint64 bytes) {
    if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
    return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
}

// The ".." row passes no info, so its Size and Modified cells stay blank; folders get a date but
// no size.
void add_row(QTreeWidget* t, const QString& name, bool folder, const QFileInfo* info) {
    auto* item = new QTreeWidgetItem(t);
    static const QFileIconProvider icons;
    item->setText(FileListName, name);
    item->setIcon(FileListName, icons.icon(folder ? QFileIconProvider::Folder : QFileIconProvider::File));
    item->setData(FileListName, kNameRole, name);
    item->setData(FileListName, kFolderRole, folder);
    if (info) {
        if (!folder) {
            item->setText(FileListSize, size_text(info->size()));
            item->setTextAlignment(FileListSize, Qt::AlignRight | Qt::AlignVCenter);
        }
        item->setText(FileListModified, info->lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm")));
    }
}

// Lists the folder now: ".." (when there is a parent), folders, then files,
// each by name ignoring case.
void fill(QTreeWidget* t, const QString& folder) {
    const QSignalBlocker block(t);
    // The blocker keeps clear() and the new rows from reaching the tree's click and double-click
    // handlers.
    t->clear();
    // Set before the existence check, so a missing folder still becomes the current one; it shows
    // an empty list, and relative paths then resolve against it.
    t->setProperty(kFolderProperty, folder);
    QDir dir(folder);
    if (!dir.exists()) return;
    if (!dir.isRoot()) add_row(t, QStringLiteral(".."), true, nullptr);
    // NoDotAndDotDot leaves the added row as the only "..". DirsFirst with Name and IgnoreCase
    // gives the order, and Hidden and System include hidden and special entries.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                          QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& info : entries) add_row(t, info.fileName(), info.isDir(), &info);
}

// Null when the number has no control or the control is not a tree; every caller below then does
// nothing or returns empty.
QTreeWidget* tree(int id) { return qobject_cast<QTreeWidget*>(control_widget(id)); }

FileListItem item_of(const QTreeWidgetItem* item) {
    return {item->data(FileListName, kNameRole).toString(), item->data(FileListName, kFolderRole).toBool()};
}
}  // namespace

bool control_create_file_list(int id, int parent, const QRect& rect, const QString& folder) {
    // The folder is cleaned and then slashed, so "/tmp//a/../b" is listed as "/tmp/b/".
    return control_create_custom(id, parent, rect, [folder](QWidget* p) {
        auto* t = new QTreeWidget(p);
        t->setColumnCount(3);
        t->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified")});
        t->setRootIsDecorated(false);
        t->setSelectionMode(QAbstractItemView::ExtendedSelection);
        t->setUniformRowHeights(true);
        t->header()->setStretchLastSection(false);
        fill(t, with_slash(QDir::cleanPath(folder)));
        // The tree is the connection's context, so the handler goes away with the widget.
        QObject::connect(t, &QTreeWidget::itemClicked, t, [t] { control_post_event(t, NotifyClick); });
        QObject::connect(t, &QTreeWidget::itemDoubleClicked, t, [t](QTreeWidgetItem* item) {
            const FileListItem entry = item_of(item);
            if (!entry.folder) {
                control_post_event(t, NotifyDoubleClick);
                return;
            }
            // For "..", "/tmp/b/" + ".." cleans to "/tmp" and is listed as "/tmp/". NotifyChange
            // is posted after the refill, so its handler already sees the new folder.
            const QString here = t->property(kFolderProperty).toString();
            fill(t, with_slash(QDir::cleanPath(here + entry.name)));
            control_post_event(t, NotifyChange);
        });
        return t;
    });
}

void file_list_set_folder(int id, const QString& folder) {
    QTreeWidget* t = tree(id);
    if (!t) return;
    const QString here = t->property(kFolderProperty).toString();
    // An absolute path is used as given; anything else is appended to the current folder: with
    // "/a/b/" and "..", the result is "/a/". Unlike a double click, this posts no event.
    const QString target = QDir::isAbsolutePath(folder) ? folder : here + folder;
    fill(t, with_slash(QDir::cleanPath(target)));
}

QString file_list_folder(int id) {
    QTreeWidget* t = tree(id);
    return t ? t->property(kFolderProperty).toString() : QString();
}

void file_list_reload(int id) {
    // The stored folder is already cleaned and slashed, so it is reused as it is.
    if (QTreeWidget* t = tree(id)) fill(t, t->property(kFolderProperty).toString());
}

std::vector<FileListItem> file_list_items(int id) {
    std::vector<FileListItem> out;
    if (QTreeWidget* t = tree(id))
        for (int i = 0; i < t->topLevelItemCount(); ++i) out.push_back(item_of(t->topLevelItem(i)));
    return out;
}

std::vector<FileListItem> file_list_selected(int id) {
    std::vector<FileListItem> out;
    if (QTreeWidget* t = tree(id))
        for (int i = 0; i < t->topLevelItemCount(); ++i)
            if (t->topLevelItem(i)->isSelected()) out.push_back(item_of(t->topLevelItem(i)));
    return out;
}

// Names match exactly and with case. The current item ends on the first matching row in list
// order: until that row is selected, nothing else is. NoUpdate keeps that move from changing the
// selection. When nothing matches, the current item stays where it was.
void file_list_select(int id, const QStringList& names) {
    QTreeWidget* t = tree(id);
    if (!t) return;
    const QSignalBlocker block(t);
    t->clearSelection();
    for (int i = 0; i < t->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = t->topLevelItem(i);
        if (names.contains(item_of(item).name)) {
            item->setSelected(true);
            if (!t->currentItem() || !t->currentItem()->isSelected()) t->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
        }
    }
}

void file_list_set_column_width(int id, int column, int width) {
    // A negative width is set as 0.
    if (QTreeWidget* t = tree(id)) t->setColumnWidth(column, std::max(0, width));
}

int file_list_column_width(int id, int column) {
    QTreeWidget* t = tree(id);
    return t ? t->columnWidth(column) : 0;
}

// Works on any control widget, not only the file list.
void control_set_redraw(int id, bool on) {
    if (QWidget* w = control_widget(id)) w->setUpdatesEnabled(on);
}

bool control_redraw_on(int id) {
    QWidget* w = control_widget(id);
    return w && w->updatesEnabled();
}

// Both controls must already exist. addWidget moves them into the splitter when the factory runs,
// and the minimum widths are set on the controls themselves.
bool control_create_splitter(int id, int parent, const QRect& rect, int first, int second, int min_first,
                             int min_second) {
    QWidget* a = control_widget(first);
    QWidget* b = control_widget(second);
    if (!a || !b) return false;
    return control_create_custom(id, parent, rect, [=](QWidget* p) {
        auto* s = new QSplitter(Qt::Horizontal, p);
        // A part cannot be dragged down to nothing; each one stops at its minimum width.
        s->setChildrenCollapsible(false);
        s->setHandleWidth(6);
        a->setMinimumWidth(min_first);
        b->setMinimumWidth(min_second);
        s->addWidget(a);
        s->addWidget(b);
        QObject::connect(s, &QSplitter::splitterMoved, s, [s] { control_post_event(s, NotifyChange); });
        return s;
    });
}

void splitter_set_position(int id, int position) {
    auto* s = qobject_cast<QSplitter*>(control_widget(id));
    if (!s || s->count() < 2) return;
    // Stored first, so the position is known even while the splitter has no real width yet.
    s->setProperty(kSplitterPosition, position);
    // With a width of 600, a position of 200 and the handle of 6, the second part gets 394. Before
    // layout the width can be smaller than the position, so the result is clamped at 0.
    const int rest = std::max(0, s->width() - position - s->handleWidth());
    s->setSizes({position, rest});
}

int splitter_position(int id) {
    auto* s = qobject_cast<QSplitter*>(control_widget(id));
    if (!s || s->count() < 2) return 0;
    const QList<int> sizes = s->sizes();
    // Before the splitter was laid out its parts have no size yet.
    if (!sizes.isEmpty() && sizes[0] > 0 && s->isVisible()) return sizes[0];
    return s->property(kSplitterPosition).toInt();
}

// Rows come out in ascending order.
std::vector<int> listbox_selected_rows(int id) {
    std::vector<int> rows;
    if (auto* l = qobject_cast<QListWidget*>(control_widget(id)))
        for (int i = 0; i < l->count(); ++i)
            if (l->item(i)->isSelected()) rows.push_back(i);
    return rows;
}

void listbox_clear_selection(int id) {
    if (auto* l = qobject_cast<QListWidget*>(control_widget(id))) {
        const QSignalBlocker block(l);
        l->clearSelection();
        // Clears the current row as well, with NoUpdate so the selection is left untouched; the
        // blocker keeps both changes from raising signals.
        l->setCurrentRow(-1, QItemSelectionModel::NoUpdate);
    }
}

// Rows out of range are skipped. The first valid row in the given order, not the lowest, becomes
// current. An empty list leaves nothing selected and the current row unchanged.
void listbox_select_rows(int id, const std::vector<int>& rows) {
    auto* l = qobject_cast<QListWidget*>(control_widget(id));
    if (!l) return;
    const QSignalBlocker block(l);
    l->clearSelection();
    bool first = true;
    for (int r : rows) {
        if (r < 0 || r >= l->count()) continue;
        if (first) l->setCurrentRow(r, QItemSelectionModel::NoUpdate);
        l->item(r)->setSelected(true);
        first = false;
    }
}
