#pragma once
// Serial-port and volume hot-plug without udev: snapshots of the tty class
// folder and of the mount table, taken on the GUI thread every half second
// and compared, so that each arrival and removal of a port and each newly
// mounted volume is reported exactly once. The roots are seams for tests.
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QTimer;

constexpr const char* MountInfoPath = "/proc/self/mountinfo";
constexpr const char* BootVolumeMarker = "INFO_UF2.TXT";
constexpr int DeviceWatchIntervalMs = 500;

struct DeviceWatchRoots {
    QString tty_root = QString::fromLatin1("/sys/class/tty");
    QString mountinfo = QString::fromLatin1(MountInfoPath);
};

// What is present, each with an identity that changes when the thing is
// replaced (a port unplugged and plugged back between two looks).
struct DeviceSnapshot {
    std::map<QString, QString> ports;    // tty name or watched path -> identity
    std::map<QString, QString> volumes;  // mount point -> mount id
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
// out).
DeviceSnapshot device_snapshot(const DeviceWatchRoots& roots, const QStringList& watched_paths);

// Removals of ports first, then arrivals, then new volumes; each sorted by
// name. A port whose identity changed is reported as removed and arrived.
std::vector<DeviceChange> device_changes(const DeviceSnapshot& before, const DeviceSnapshot& after);

// True when the volume holds the UF2 bootloader's information file.
bool volume_holds_uf2(const QString& mount_point);

// Copies a file onto a volume: every byte written, flushed to the device and
// the size checked. False with a reason in *error otherwise.
bool volume_copy_file(const QString& source, const QString& target, QString* error = nullptr);

// The watcher: a timer on the GUI thread. The first look only sets the
// baseline; what is present at start is not reported.
struct DeviceWatcher {
    DeviceWatchRoots roots;
    std::function<QStringList()> watched_paths;        // may be empty
    std::function<void(const DeviceChange&)> report;   // called on the GUI thread
    DeviceSnapshot last;
    QStringList last_paths;  // the watched paths of the last look
    bool has_baseline = false;
    std::unique_ptr<QTimer> timer;
    DeviceWatcher();
    ~DeviceWatcher();
};

void device_watch_start(DeviceWatcher& watcher, int interval_ms = DeviceWatchIntervalMs);
void device_watch_stop(DeviceWatcher& watcher);
// One look: reports what changed since the last one (also used by tests).
void device_watch_poll(DeviceWatcher& watcher);
