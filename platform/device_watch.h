#pragma once
// Serial-port and volume hot-plug without udev: snapshots of the tty class
// folder and of the mount table, compared look by look, so that each
// arrival and removal of a port and each newly mounted volume is reported
// exactly once. A look is taken when the kernel says something changed
// (inotify on the device folder and the other folders looked at, the mount
// table's change signal), or every half second where inotify cannot be had.
// The looks are driven by the caller (a program timer whose ticks go through
// the event queue like every other source). A new
// volume is looked into on a thread of its own: a hung mount never holds the
// caller. Volumes are found in the mount table and as the folders where
// desktops mount removable drives (/media/USER/NAME, /run/media/USER/NAME).
// The roots and the volume check are seams for tests.
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

constexpr const char* MountInfoPath = "/proc/self/mountinfo";
constexpr const char* BootVolumeMarker = "INFO_UF2.TXT";
// Between two looks where no change signal can be had.
constexpr int DeviceWatchIntervalMs = 500;
// From a change signal to the look: the kernel removes a port's device node
// a moment before its tty class entry, and a burst of changes makes one look.
constexpr int DeviceWatchSettleMs = 100;

// Longest wait for a new volume's bootloader file to show: a desktop makes
// the mount point before it mounts the drive there.
constexpr int VolumeSettleMs = 1500;
constexpr int VolumeSettleStepMs = 100;

// /media/USER and /run/media/USER for the user running the program.
QStringList default_media_roots();

struct DeviceWatchRoots {
    QString tty_root = QString::fromLatin1("/sys/class/tty");
    QString mountinfo = QString::fromLatin1(MountInfoPath);
    // Every folder directly inside one of these is a volume.
    QStringList media_roots = default_media_roots();
    // Where device nodes come and go as ports are plugged in and out (the
    // tty class folder tells no inotify watcher).
    QString dev_root = QString::fromLatin1("/dev");
};

// What is present, each with an identity that changes when the thing is
// replaced (a port unplugged and plugged back between two looks).
struct DeviceSnapshot {
    std::map<QString, QString> ports;    // tty name or watched path -> identity
    std::map<QString, QString> volumes;  // mount point -> mount id, or the folder's inode
};

constexpr int DevicePortArrived = 1;
constexpr int DevicePortRemoved = 2;
constexpr int DeviceVolumeMounted = 3;

struct DeviceChange {
    int kind = 0;
    QString name;            // tty name, watched path or mount point
    bool holds_uf2 = false;  // volumes: INFO_UF2.TXT at the top
};

struct MountEntry {
    QString id;
    QString mount_point;
    QString fs_type;
};

// The lines of a mountinfo file (octal escapes in mount points decoded).
std::vector<MountEntry> mountinfo_parse(const QByteArray& text);

// Takes a snapshot: the ports of `roots.tty_root` plus the absolute paths in
// `watched_paths` that exist (a port named by path, such as a symlink to a
// pseudo terminal), and the mounted volumes (kernel pseudo file systems left
// out), and the folders of the media roots. A folder that is also in the
// mount table takes its mount id, so a drive mounted on a folder that was
// already there counts as new.
DeviceSnapshot device_snapshot(const DeviceWatchRoots& roots, const QStringList& watched_paths);

// Removals of ports first, then arrivals, then new volumes; each sorted by
// name. A port whose identity changed is reported as removed and arrived.
std::vector<DeviceChange> device_changes(const DeviceSnapshot& before, const DeviceSnapshot& after);

// True when the volume holds the UF2 bootloader's information file. May
// block for as long as the mount does: call it off the GUI thread.
bool volume_holds_uf2(const QString& mount_point);
// The same, looking again for up to VolumeSettleMs while the file is not
// there yet (the drive is still being mounted). The default check.
bool volume_holds_uf2_settled(const QString& mount_point);

// Runs `check` (volume_holds_uf2_settled when empty) on a short-lived thread and
// passes the answer to `done` on that thread. While a check of the same
// mount point still runs, no second one starts, so a hung mount holds one
// thread, not one per look. False when none was started for that reason.
bool volume_check_async(const QString& mount_point, std::function<bool(const QString&)> check,
                        std::function<void(bool holds_uf2)> done);

// Copies a file into the top folder of a volume under `file_name` (a plain
// name, no folder part): every byte written, flushed to the device and the
// size checked. A symbolic link or anything but a plain file already at that
// name is refused, never followed. False with a reason in *error otherwise.
bool volume_copy_file(const QString& source, const QString& mount_point, const QString& file_name,
                      QString* error = nullptr);

// Says when something a look reads may have changed (see device_watch_listen).
class DeviceChangeSignal;

// The watcher's state between looks. The first look only sets the
// baseline; what is present at start is not reported.
struct DeviceWatcher {
    DeviceWatchRoots roots;
    std::function<QStringList()> watched_paths;        // may be empty
    // Port arrivals and removals, called from device_watch_poll.
    std::function<void(const DeviceChange&)> report;
    // A new volume once it was looked into, called on the checking thread
    // (hand it to the GUI thread through the event queue). Unset: volumes
    // are not looked into.
    std::function<void(const DeviceChange&)> volume_checked;
    std::function<bool(const QString&)> volume_check;  // empty: volume_holds_uf2_settled
    DeviceSnapshot last;
    QStringList last_paths;  // the watched paths of the last look
    bool has_baseline = false;
    std::shared_ptr<DeviceChangeSignal> changes;  // set by device_watch_listen
};

// One look: reports what changed since the last one and starts the checks
// of new volumes. Never waits on a volume. With a change signal, the
// folders it reads are (again) watched, so folders that came since count.
void device_watch_poll(DeviceWatcher& watcher);

// Sets up the change signal: inotify on the device folder, the tty folder,
// the media roots and the folders of the watched paths (and of what their
// links lead to), and the mount table's poll(2) signal (a mount table that
// is a plain file, as in tests, is watched with inotify). False when inotify
// cannot be had: the caller then looks every DeviceWatchIntervalMs.
bool device_watch_listen(DeviceWatcher& watcher);
// Readable while inotify has something to take; -1 without a change signal.
int device_watch_fd(const DeviceWatcher& watcher);
// Shows POLLPRI once for each change of the mount table; -1 when the mount
// table is watched through inotify (or not at all).
int device_watch_mount_fd(const DeviceWatcher& watcher);
// Takes what made device_watch_fd readable; true when any of it may change
// a look. Never blocks.
bool device_watch_take(DeviceWatcher& watcher);
// Waits up to timeout_ms (-1: no limit) for a change and takes it; true
// when one came.
bool device_watch_wait(DeviceWatcher& watcher, int timeout_ms);
