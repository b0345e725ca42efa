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
#include <set>
#include <thread>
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
