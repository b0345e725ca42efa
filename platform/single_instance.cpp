/*
 * Keeps one running VELK per user. A start first tries to pass its payload to a listener on the
 * named local socket. Only when nothing accepts the connection does it take a lock file tied to
 * that name and listen itself. A message is a four-byte little-endian length followed by the
 * payload, and the listener answers each complete message with one kAck byte and then disconnects.
 * Both ends check with SO_PEERCRED that the other process belongs to this user before sending or
 * reading. The primary's lock and server stay in file-level globals until single_instance_stop
 * releases them.
 */
#include "platform/single_instance.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Largest hand-over accepted: a path, not a file.
constexpr quint32 kMaxPayload = 64 * 1024;
constexpr char kAck = 0x06;
constexpr int kConnectTryMs = 300;
constexpr int kRetryPauseMs = 50;

// The primary's lock and server, kept until single_instance_stop. The lock keeps other starts from
// listening on the name, and the server takes their hand-overs.
std::unique_ptr<QLockFile> g_lock;
std::unique_ptr<QLocalServer> g_server;

constexpr const char* kSocketName = "velk-control-centre";

QString ForeignSocketText() { return QStringLiteral("the VELK socket is held by another user's process"); }

// The user id of the process at the other end of a connected local socket,
// or -1 when it cannot be told.
long long peer_uid(qintptr fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // A negative descriptor or a failed query gives -1, which never equals this user's id in
    // peer_is_us.
    if (fd < 0 || getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
    return cred.uid;
}

bool peer_is_us(qintptr fd) { return peer_uid(fd) == static_cast<long long>(getuid()); }

// A real folder (not a symlink) of this user that nobody else may enter.
bool private_folder(const QString& path, QString* why) {
    struct stat st {};
    // lstat does not follow a symlink, so a link at the path fails S_ISDIR and is refused.
    if (lstat(QFile::encodeName(path).constData(), &st) != 0) {
        if (why) *why = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (why) *why = QStringLiteral("it is not a folder");
        return false;
    }
    if (st.st_uid != getuid()) {
        if (why) *why = QStringLiteral("it belongs to another user");
        return false;
    }
    // Any group or other permission bit refuses the folder: for 0755, 0755 & 077 is 055, and the
    // reason reads "mode 755".
    if ((st.st_mode & 077) != 0) {
        if (why) *why = QStringLiteral("other users may use it (mode %1)").arg(st.st_mode & 0777, 3, 8, QChar(u'0'));
        return false;
    }
    return true;
}

// An absolute name puts the lock beside the socket, and a bare name puts it in the temporary
// folder.
QString lock_path(const QString& name) {
    if (QDir::isAbsolutePath(name)) return name + QStringLiteral(".lock");
    return QDir::tempPath() + QStringLiteral("/") + name + QStringLiteral(".lock");
}

// The size goes first as four bytes, lowest first: 300 bytes (0x012C) give 2C 01 00 00, which
// serve_client reads back the same way.
QByteArray frame(const QByteArray& payload) {
    QByteArray out;
    quint32 n = static_cast<quint32>(payload.size());
    for (int i = 0; i < 4; ++i) out.append(static_cast<char>((n >> (8 * i)) & 0xFF));
    return out + payload;
}

// Sends to a running instance; true once it acknowledged.
bool try_hand_over(const QString& name, const QByteArray& payload, int timeout_ms, bool& connected,
                   bool& foreign) {
    QLocalSocket socket;
    socket.connectToServer(name);
    // Telling an accepted connection from none lets the callers separate "no instance runs" from
    // "a listener did not answer".
    connected = socket.waitForConnected(kConnectTryMs);
    if (!connected) return false;
    if (!peer_is_us(socket.socketDescriptor())) {
        foreign = true;  // the path is never handed to a stranger
        return false;
    }
    socket.write(frame(payload));
    socket.flush();
    QElapsedTimer t;
    t.start();
    // Waits in slices of at most 100 ms for the kAck byte and drops any other byte; a listener
    // that hangs up ends the wait at once.
    while (t.elapsed() < timeout_ms) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(100)) {
            if (socket.state() != QLocalSocket::ConnectedState) return false;
            continue;
        }
        if (socket.read(1) == QByteArray(1, kAck)) return true;
    }
    return false;
}

void serve_client(QLocalSocket* client, const std::function<void(const QByteArray&)>& on_receive) {
    if (!peer_is_us(client->socketDescriptor())) {
        client->abort();
        client->deleteLater();
        return;
    }
    // Shared with the lambda so that the bytes of several readyRead signals collect until the size
    // and the whole payload are there.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(client, &QLocalSocket::readyRead, client, [client, buffer, on_receive] {
        buffer->append(client->readAll());
        if (buffer->size() < 4) return;
        quint32 n = 0;
        for (int i = 0; i < 4; ++i) n |= static_cast<quint32>(static_cast<unsigned char>((*buffer)[i])) << (8 * i);
        // A size over kMaxPayload drops the client, so no more than 64 KiB is ever waited for.
        if (n > kMaxPayload) {
            client->abort();
            return;
        }
        if (static_cast<quint32>(buffer->size()) < 4 + n) return;
        QByteArray payload = buffer->mid(4, n);
        buffer->clear();
        if (on_receive) on_receive(payload);
        // Acknowledged only after on_receive returned, so the second start ends only once the
        // primary has the text.
        client->write(QByteArray(1, kAck));
        client->flush();
        client->disconnectFromServer();
    });
    QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
}
}  // namespace

// One attempt only; when nothing accepted the connection, Primary is returned even though no
// server was started.
InstanceOutcome single_instance_hand_over(const QString& name, const QByteArray& payload, int timeout_ms) {
    InstanceOutcome out;
    bool connected = false;
    bool foreign = false;
    if (try_hand_over(name, payload, timeout_ms, connected, foreign)) out.role = InstanceRole::HandedOver;
    else if (foreign) out.error = ForeignSocketText();
    else if (connected) out.error = QStringLiteral("the running VELK did not acknowledge the file");
    else out.role = InstanceRole::Primary;
    return out;
}

QString single_instance_default_name(QString* error) {
    // The user's runtime folder when it really is private.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && private_folder(runtime, nullptr))
        return QDir::cleanPath(runtime) + u'/' + QLatin1String(kSocketName);
    // Else a folder of our own in the shared temporary folder. mkdir never
    // follows a symlink planted at that name, and whatever stands there is
    // checked before it is used.
    const QString folder = QDir::tempPath() + QStringLiteral("/velk-%1").arg(static_cast<qulonglong>(getuid()));
    const QByteArray native = QFile::encodeName(folder);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = QStringLiteral("cannot make %1: %2").arg(folder, QString::fromLocal8Bit(strerror(errno)));
        return {};
    }
    QString why;
    if (!private_folder(folder, &why)) {
        if (error) *error = QStringLiteral("%1 cannot be used: %2").arg(folder, why);
        return {};
    }
    return folder + u'/' + QLatin1String(kSocketName);
}

InstanceOutcome single_instance_start(const QString& name, const QByteArray& payload,
                                      std::function<void(const QByteArray&)> on_receive,
                                      int timeout_ms) {
    InstanceOutcome out;
    QElapsedTimer t;
    t.start();
    auto lock = std::make_unique<QLockFile>(lock_path(name));
    lock->setStaleLockTime(0);  // a lock whose process is gone is stale at once
    bool ever_connected = false;
    // do-while: one hand-over attempt and one lock attempt run even when timeout_ms is 0 or less.
    do {
        bool connected = false;
        bool foreign = false;
        if (try_hand_over(name, payload, timeout_ms, connected, foreign)) {
            out.role = InstanceRole::HandedOver;
            return out;
        }
        if (foreign) {
            out.error = ForeignSocketText();
            return out;
        }
        if (connected) {
            ever_connected = true;
            break;  // it took the connection but never acknowledged
        }
        // Only the lock holder listens, so two starts that both found nobody cannot both become
        // primary; tryLock(0) does not wait for the lock.
        if (lock->tryLock(0)) {
            // Clears a socket file left by a primary that ended without cleaning up; otherwise
            // listen would fail on the name.
            QLocalServer::removeServer(name);
            auto server = std::make_unique<QLocalServer>();
            server->setSocketOptions(QLocalServer::UserAccessOption);
            if (!server->listen(name)) {
                out.error = QStringLiteral("cannot listen for other starts: ") + server->errorString();
                return out;
            }
            QObject::connect(server.get(), &QLocalServer::newConnection, server.get(),
                             [srv = server.get(), on_receive] {
                                 while (QLocalSocket* c = srv->nextPendingConnection()) serve_client(c, on_receive);
                             });
            // Kept only after listen succeeded; on the failure above, the local lock is destroyed
            // and so released.
            g_server = std::move(server);
            g_lock = std::move(lock);
            out.role = InstanceRole::Primary;
            return out;
        }
        // Another start holds the lock and is about to listen.
        QThread::msleep(kRetryPauseMs);
    } while (t.elapsed() < timeout_ms);
    // The time ran out: either a listener accepted without acknowledging, or the lock stayed taken
    // with nobody answering.
    out.error = ever_connected ? QStringLiteral("the running VELK did not acknowledge the file")
                               : QStringLiteral("the running VELK does not answer");
    return out;
}

void single_instance_stop() {
    // The server closes before the lock is released, so a start that takes the lock next cannot
    // reach this process's listener.
    if (g_server) g_server->close();
    g_server.reset();
    if (g_lock) g_lock->unlock();
    g_lock.reset();
}
