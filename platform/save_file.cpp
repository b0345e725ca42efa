#include "platform/save_file.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The system's text for an error, starting lower-case to sit inside a line.
QString ErrnoText(int error) {
    QString text = QString::fromLocal8Bit(std::strerror(error));
    if (!text.isEmpty()) text[0] = text[0].toLower();
    return text;
}

bool Fail(QString* why, int error) {
    if (why) *why = ErrnoText(error);
    return false;
}

// A new file with a free name that starts with `stem`; the name is left in
// `stem`. Created with 0666 so the process's umask applies as to any new file.
constexpr int kRandomLetters = 6;

int CreateBeside(QByteArray& stem) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = stem;
        uint32_t x = arc4random();
        for (int i = 0; i < kRandomLetters; ++i, x /= 62) name += kLetters[x % 62];
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            stem = name;
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

QString SizeText(qint64 bytes) {
    constexpr qint64 kMiB = 1024 * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0) return QStringLiteral("%1 MiB").arg(bytes / kMiB);
    return QStringLiteral("%1 bytes").arg(bytes);
}

}  // namespace

SafeFile::SafeFile() = default;
SafeFile::~SafeFile() { discard(); }

bool SafeFile::open(const QString& path, QString* why) {
    discard();
    target_ = QFile::encodeName(path);
    const qsizetype slash = target_.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray() : target_.left(slash + 1);
    const QByteArray name = target_.mid(slash + 1);
    if (name.isEmpty()) return Fail(why, EISDIR);
    // Hidden and beside the target, so the rename stays in one file system;
    // the name is cut so that the dots and the random part still fit the
    // file system's name limit.
    long name_max = ::pathconf(folder.isEmpty() ? "." : folder.constData(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = 255;
    const qsizetype room = std::max<qsizetype>(1, name_max - 2 - kRandomLetters);
    QByteArray temporary = folder + '.' + name.left(room) + '.';
    const int fd = CreateBeside(temporary);
    if (fd < 0) return Fail(why, errno);
    // A regular file keeps its mode; a link or a new name gets a new file's.
    struct stat old {};
    if (::lstat(target_.constData(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);
    fd_ = fd;
    writeError_ = 0;
    temporary_ = temporary;
    return true;
}

bool SafeFile::write(const QByteArray& bytes, QString* why) {
    if (fd_ < 0) return Fail(why, EBADF);
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Part of the bytes may be in the file: it can never be whole now.
            const int error = n < 0 ? errno : ENOSPC;
            if (writeError_ == 0) writeError_ = error;
            return Fail(why, error);
        }
        p += n;
        left -= n;
    }
    return true;
}

bool SafeFile::commit(QString* why) {
    if (fd_ < 0) return Fail(why, EBADF);
    // The data must be on disk before the name points at it; a file system
    // that only finds out now that it is full says so here.
    int error = ::fsync(fd_) == 0 ? 0 : errno;
    if (error == EINVAL || error == EROFS) error = 0;  // cannot be synced, nothing lost
    if (writeError_ != 0) error = writeError_;
    if (::close(fd_) != 0 && error == 0 && errno != EINTR) error = errno;
    fd_ = -1;
    // rename() replaces a link itself, never the file it points to.
    if (error == 0 && ::rename(temporary_.constData(), target_.constData()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary_.constData());
        temporary_.clear();
        return Fail(why, error);
    }
    temporary_.clear();
    return true;
}

void SafeFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    writeError_ = 0;
    if (!temporary_.isEmpty()) ::unlink(temporary_.constData());
    temporary_.clear();
}

bool ReadWholeFile(const QString& path, QByteArray& out, QString* why) {
    return ReadRegularFile(path, ReadFileMax, out, why);
}

bool ReadRegularFile(const QString& path, qint64 cap, QByteArray& out, QString* why) {
    out.clear();
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking, so that opening a FIFO never waits for a writer.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(why, errno);
    struct stat st {};
    QString reason;
    if (::fstat(fd, &st) != 0) {
        reason = ErrnoText(errno);
    } else if (!S_ISREG(st.st_mode)) {
        reason = QStringLiteral("it is not a regular file");
    } else if (st.st_size > cap) {
        reason = QStringLiteral("the file is larger than %1").arg(SizeText(cap));
    } else {
        out.reserve(static_cast<qsizetype>(st.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                reason = ErrnoText(errno);
                break;
            }
            if (n == 0) break;
            // A file that grows while it is read stops at the cap all the same.
            if (out.size() + n > cap) {
                reason = QStringLiteral("the file is larger than %1").arg(SizeText(cap));
                break;
            }
            out.append(buffer, static_cast<qsizetype>(n));
        }
    }
    ::close(fd);
    if (reason.isEmpty()) return true;
    out.clear();
    if (why) *why = reason;
    return false;
}
