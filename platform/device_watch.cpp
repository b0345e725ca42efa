#include "platform/device_watch.h"

#include "platform/serial_port.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <thread>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Kernel pseudo file systems: never a volume a user plugs in.
const std::set<QString>& pseudo_fs_types() {
    static const std::set<QString> types = {
        "proc", "sysfs", "devpts", "devtmpfs", "cgroup", "cgroup2", "tracefs", "debugfs",
        "securityfs", "bpf", "mqueue", "autofs", "nsfs", "fusectl", "configfs", "pstore",
        "binfmt_misc", "hugetlbfs", "efivarfs", "rpc_pipefs", "selinuxfs"};
    return types;
}

// Mount points escape blanks, tabs, newlines and backslashes as \ooo.
QString decode_octal_escapes(const QByteArray& field) {
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = digits.size() == 3 &&
                      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; });
            if (ok) {
                out.append(static_cast<char>(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QFile::decodeName(out);
}

QString port_identity(const QString& path, bool follow_device) {
    const QByteArray p = QFile::encodeName(path);
    struct stat link {};
    if (lstat(p.constData(), &link) != 0) return {};
    QString id = QString::number(link.st_dev) + u':' + QString::number(link.st_ino);
    if (follow_device) {
        struct stat target {};
        if (stat(p.constData(), &target) != 0) return {};
        id += u':' + QString::number(target.st_rdev) + u':' + QString::number(target.st_ino);
    }
    return id;
}

// The folders directly inside a media root, by their inode as the root's own
// listing gives it: nothing inside a mounted drive is touched here, so a
// hung drive cannot hold the look. Links are left out.
void add_media_folders(const QString& root, std::map<QString, QString>& volumes) {
    DIR* dir = opendir(QFile::encodeName(root).constData());
    if (!dir) return;
    while (const dirent* e = readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..") continue;
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
        volumes[QDir(root).filePath(QFile::decodeName(name))] =
            QStringLiteral("folder:") + QString::number(static_cast<qulonglong>(e->d_ino));
    }
    closedir(dir);
}

}  // namespace

// inotify on the folders a look reads, and the mount table's change signal.
class DeviceChangeSignal {
public:
    DeviceChangeSignal() = default;
    DeviceChangeSignal(const DeviceChangeSignal&) = delete;
    DeviceChangeSignal& operator=(const DeviceChangeSignal&) = delete;
    ~DeviceChangeSignal() {
        for (int fd : {mounts_, inotify_})
            if (fd >= 0) ::close(fd);
    }

    bool open(const QString& mountinfo) {
        inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ < 0) return false;
        // The kernel's mount table says "changed" through poll(2) (POLLPRI);
        // a plain file in its place is watched with inotify instead.
        if (mountinfo.startsWith(u"/proc/")) mounts_ = ::open(QFile::encodeName(mountinfo).constData(), O_RDONLY | O_CLOEXEC);
        return true;
    }

    // Watches what a look reads now. Folders that did not exist at the
    // last call and exist now are watched from here on.
    void watch(const DeviceWatchRoots& roots, const QStringList& paths) {
        std::map<QByteArray, Interest> want;
        auto folder = [&](const QString& path) {
            if (!path.isEmpty()) want[QFile::encodeName(path)].any = true;
        };
        // Only the entry of a watched path counts in its folder (/tmp and
        // /dev/pts see many comings and goings of no interest).
        auto entry = [&](const QString& path) {
            const QFileInfo info(path);
            want[QFile::encodeName(info.absolutePath())].names.insert(QFile::encodeName(info.fileName()));
        };
        folder(roots.dev_root);
        folder(roots.tty_root);
        for (const QString& root : roots.media_roots) folder(root);
        for (const QString& path : paths) {
            if (!path.startsWith(u'/')) continue;
            entry(path);
            // A link to a pseudo terminal goes stale when the terminal closes.
            const QFileInfo info(path);
            if (info.isSymLink() && !info.symLinkTarget().isEmpty()) entry(info.symLinkTarget());
        }
        std::map<int, Interest> by_wd;
        for (const auto& [path, interest] : want) {
            const int wd = inotify_add_watch(inotify_, path.constData(), kFolderMask);
            if (wd >= 0) by_wd[wd].merge(interest);
        }
        if (mounts_ < 0 && !roots.mountinfo.isEmpty()) {
            const int wd = inotify_add_watch(inotify_, QFile::encodeName(roots.mountinfo).constData(), kFileMask);
            if (wd >= 0) by_wd[wd].any = true;
        }
        for (const auto& [wd, interest] : by_wd_)
            if (!by_wd.count(wd)) inotify_rm_watch(inotify_, wd);
        by_wd_ = std::move(by_wd);
    }

    int fd() const { return inotify_; }
    int mounts_fd() const { return mounts_; }

    // Reads what inotify has; true when any of it may change a look.
    bool take() {
        bool changed = false;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if (counts(*e)) changed = true;
            }
        }
        return changed;
    }

private:
    static constexpr uint32_t kFolderMask =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    static constexpr uint32_t kFileMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

    struct Interest {
        bool any = false;
        std::set<QByteArray> names;
        void merge(const Interest& other) {
            any = any || other.any;
            names.insert(other.names.begin(), other.names.end());
        }
    };

    bool counts(const inotify_event& e) const {
        if (e.mask & IN_Q_OVERFLOW) return true;  // events were lost: look
        if (e.mask & IN_IGNORED) return false;    // a watch went away
        const auto it = by_wd_.find(e.wd);
        if (it == by_wd_.end()) return false;
        if (it->second.any || (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) return true;
        return e.len > 0 && it->second.names.count(QByteArray(e.name));
    }

    int inotify_ = -1;
    int mounts_ = -1;
    std::map<int, Interest> by_wd_;
};

QStringList default_media_roots() {
    QString user;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) user = QFile::decodeName(pw->pw_name);
    if (user.isEmpty()) user = qEnvironmentVariable("USER");
    if (user.isEmpty() || user.contains(u'/') || user == u"." || user == u"..") return {};
    return {QStringLiteral("/media/") + user, QStringLiteral("/run/media/") + user};
}

std::vector<MountEntry> mountinfo_parse(const QByteArray& text) {
    std::vector<MountEntry> entries;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // id parent major:minor root mount-point options [optional...] - type source ...
        if (f.size() < 7) continue;
        const qsizetype dash = f.indexOf(QByteArray("-"), 6);
        if (dash < 0 || dash + 1 >= f.size()) continue;
        entries.push_back({QString::fromLatin1(f[0]), decode_octal_escapes(f[4]),
                           QString::fromLatin1(f[dash + 1])});
    }
    return entries;
}

DeviceSnapshot device_snapshot(const DeviceWatchRoots& roots, const QStringList& watched_paths) {
    DeviceSnapshot snap;
    for (const QString& name : serial_list_ports(roots.tty_root)) {
        const QString id = port_identity(QDir(roots.tty_root).filePath(name), false);
        if (!id.isEmpty()) snap.ports[name] = id;
    }
    for (const QString& path : watched_paths) {
        if (!path.startsWith(u'/')) continue;
        const QString id = port_identity(path, true);
        if (!id.isEmpty()) snap.ports[path] = id;
    }
    for (const QString& root : roots.media_roots) add_media_folders(root, snap.volumes);
    QFile file(roots.mountinfo);
    if (file.open(QIODevice::ReadOnly)) {
        for (const MountEntry& m : mountinfo_parse(file.readAll())) {
            if (pseudo_fs_types().count(m.fs_type)) continue;
            snap.volumes[m.mount_point] = m.id;
        }
    }
    return snap;
}

std::vector<DeviceChange> device_changes(const DeviceSnapshot& before, const DeviceSnapshot& after) {
    std::vector<DeviceChange> changes;
    for (const auto& [name, id] : before.ports) {
        auto it = after.ports.find(name);
        if (it == after.ports.end() || it->second != id) changes.push_back({DevicePortRemoved, name});
    }
    for (const auto& [name, id] : after.ports) {
        auto it = before.ports.find(name);
        if (it == before.ports.end() || it->second != id) changes.push_back({DevicePortArrived, name});
    }
    for (const auto& [point, id] : after.volumes) {
        auto it = before.volumes.find(point);
        if (it == before.volumes.end() || it->second != id) changes.push_back({DeviceVolumeMounted, point});
    }
    return changes;
}

bool volume_holds_uf2(const QString& mount_point) {
    return QFileInfo(QDir(mount_point).filePath(QString::fromLatin1(BootVolumeMarker))).isFile();
}

bool volume_holds_uf2_settled(const QString& mount_point) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(VolumeSettleMs);
    for (;;) {
        if (volume_holds_uf2(mount_point)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(VolumeSettleStepMs));
    }
}

bool volume_copy_file(const QString& source, const QString& mount_point, const QString& file_name,
                      QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (file_name.isEmpty() || file_name == u"." || file_name == u".." || file_name.contains(u'/'))
        return fail(QStringLiteral("not a plain file name: ") + file_name);
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return fail(in.errorString());
    const QByteArray data = in.readAll();
    if (in.error() != QFile::NoError || data.size() != in.size()) return fail(QStringLiteral("cannot read ") + source);
    // The volume's own folder, opened without following a link, and the file
    // created inside it: a link planted at either place leads nowhere else.
    const int dir = ::open(QFile::encodeName(mount_point).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return fail(QString::fromLocal8Bit(strerror(errno)));
    // Written straight to the volume: a bootloader drive flashes what it
    // receives, a temporary name would gain nothing there. Non-blocking open,
    // so a FIFO at that name cannot hold the program.
    const int fd = ::openat(dir, QFile::encodeName(file_name).constData(),
                            O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    const int open_err = errno;
    ::close(dir);
    if (fd < 0) return fail(QString::fromLocal8Bit(strerror(open_err)));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("not a plain file: ") + file_name);
    }
    if (fcntl(fd, F_SETFL, 0) != 0 || ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(QString::fromLocal8Bit(strerror(err)));
    }
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = errno;
            ::close(fd);
            return fail(QString::fromLocal8Bit(strerror(err)));
        }
        done += n;
    }
    const bool flushed = fsync(fd) == 0;
    const int flush_err = errno;
    const bool sized = fstat(fd, &st) == 0 && st.st_size == data.size();
    const bool closed = ::close(fd) == 0;
    if (!flushed) return fail(QString::fromLocal8Bit(strerror(flush_err)));
    if (!closed) return fail(QStringLiteral("close failed"));
    if (!sized) return fail(QStringLiteral("size differs after copy"));
    return true;
}

bool volume_check_async(const QString& mount_point, std::function<bool(const QString&)> check,
                        std::function<void(bool)> done) {
    static std::mutex mutex;
    static std::set<QString>* running = new std::set<QString>;  // outlives threads still checking at exit
    {
        std::lock_guard lock(mutex);
        if (!running->insert(mount_point).second) return false;
    }
    if (!check) check = volume_holds_uf2_settled;
    // Detached on purpose: a stat on a hung mount cannot be interrupted, and
    // the thread touches only its own copies and the never-freed set above.
    std::thread([mount_point, check = std::move(check), done = std::move(done)] {
        const bool holds = check(mount_point);
        {
            std::lock_guard lock(mutex);
            running->erase(mount_point);
        }
        if (done) done(holds);
    }).detach();
    return true;
}

void device_watch_poll(DeviceWatcher& w) {
    const QStringList paths = w.watched_paths ? w.watched_paths() : QStringList();
    // Watched before the snapshot: what changes while it is taken is signalled.
    if (w.changes) w.changes->watch(w.roots, paths);
    DeviceSnapshot now = device_snapshot(w.roots, paths);
    if (!w.has_baseline) {
        w.last = std::move(now);
        w.last_paths = paths;
        w.has_baseline = true;
        return;
    }
    // A path that starts or stops being watched (the user typed another
    // port) was not plugged in or out: it joins or leaves the baseline quietly.
    for (const QString& p : paths)
        if (!w.last_paths.contains(p)) {
            auto it = now.ports.find(p);
            if (it != now.ports.end()) w.last.ports[p] = it->second;
        }
    for (const QString& p : w.last_paths)
        if (!paths.contains(p)) w.last.ports.erase(p);
    w.last_paths = paths;
    std::vector<DeviceChange> changes = device_changes(w.last, now);
    w.last = std::move(now);
    for (const DeviceChange& c : changes) {
        if (c.kind != DeviceVolumeMounted) {
            if (w.report) w.report(c);
        } else if (w.volume_checked) {
            volume_check_async(c.name, w.volume_check, [c, done = w.volume_checked](bool holds) {
                DeviceChange checked = c;
                checked.holds_uf2 = holds;
                done(checked);
            });
        }
    }
}

bool device_watch_listen(DeviceWatcher& w) {
    auto changes = std::make_shared<DeviceChangeSignal>();
    if (!changes->open(w.roots.mountinfo)) {
        w.changes.reset();
        return false;
    }
    changes->watch(w.roots, w.watched_paths ? w.watched_paths() : QStringList());
    w.changes = std::move(changes);
    return true;
}

int device_watch_fd(const DeviceWatcher& w) { return w.changes ? w.changes->fd() : -1; }

int device_watch_mount_fd(const DeviceWatcher& w) { return w.changes ? w.changes->mounts_fd() : -1; }

bool device_watch_take(DeviceWatcher& w) { return w.changes && w.changes->take(); }

bool device_watch_wait(DeviceWatcher& w, int timeout_ms) {
    if (!w.changes) return false;
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
        int left = -1;
        if (timeout_ms >= 0)
            left = static_cast<int>(std::max<int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count()));
        pollfd p[2] = {{w.changes->fd(), POLLIN, 0}, {w.changes->mounts_fd(), POLLPRI, 0}};
        const int n = ::poll(p, w.changes->mounts_fd() >= 0 ? 2 : 1, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // The mount table's signal is spent by the poll that saw it.
        const bool mounts = w.changes->mounts_fd() >= 0 && (p[1].revents & (POLLPRI | POLLERR));
        if (w.changes->take() || mounts) return true;
    }
}
