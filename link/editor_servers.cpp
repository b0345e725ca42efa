// Companion-editor servers: framing, checks and the server worker.
#include "link/editor_servers.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>
#include <map>
#include <thread>

#include "platform/events.h"

namespace {

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void post_status(const PortServer& s, const QString& text) {
    event_post_typed(0, EventServerStatus, 0, s.kind, {}, text);
}

// Hands one block to the GUI thread and waits until it was taken.
bool post_data(const PortServer& s, const QByteArray& bytes) {
    event_post_typed(0, EventServerData, 0, s.kind, bytes, {}, s.semaphore);
    while (!s.stop->load()) {
        if (s.semaphore->wait(kWaitSliceMs, s.stop.get())) return true;
    }
    return false;
}

}  // namespace

ConnectionPtr PortServer::currentClient() const {
    std::lock_guard lock(client_mutex_);
    return client_;
}

void PortServer::setClient(ConnectionPtr c) {
    std::lock_guard lock(client_mutex_);
    client_ = std::move(c);
}

void PortServer::clearClientIf(const ConnectionPtr& c) {
    std::lock_guard lock(client_mutex_);
    if (client_ == c) client_.reset();
}

QList<QByteArray> ControlFramer::finish() {
    QList<QByteArray> out;
    if (overflow_) {
        ++dropped_;
    } else if (!buffer_.isEmpty()) {
        out.append(buffer_);
    }
    buffer_.clear();
    overflow_ = false;
    return out;
}

QList<QByteArray> ControlFramer::feed(const QByteArray& bytes, int64_t now) {
    QList<QByteArray> out;
    last_ms_ = now;
    for (char c : bytes) {
        if (c == '\r' || c == '\n') {
            out += finish();
            continue;
        }
        if (overflow_) continue;
        if (buffer_.size() >= ControlMessageMax) {
            overflow_ = true;
            buffer_.clear();
            continue;
        }
        buffer_.append(c);
    }
    return out;
}

QList<QByteArray> ControlFramer::idle(int64_t now) {
    if (!pending() || now - last_ms_ < ControlSilenceMs) return {};
    return finish();
}

QList<QByteArray> ControlFramer::close() { return finish(); }

bool LooksLikeHttp(const QByteArray& first) {
    static const QRegularExpression request(
        QStringLiteral("^(GET|POST|HEAD|PUT|DELETE|OPTIONS|CONNECT|PATCH|TRACE|PROPFIND) \\S"));
    static const QRegularExpression header(
        QStringLiteral("^(Host|User-Agent|Accept|Origin|Referer|Content-Type|Content-Length|Connection|Cookie)\\s*:"),
        QRegularExpression::CaseInsensitiveOption);
    const QString line = QString::fromLatin1(first.left(256));
    return request.match(line).hasMatch() || header.match(line).hasMatch() ||
           line.section(QLatin1Char('\n'), 0, 0).contains(QRegularExpression(QStringLiteral(" HTTP/\\d")));
}

ControlCommand ParseControlMessage(const QString& message) {
    ControlCommand c;
    if (message.startsWith(QLatin1String("/load"), Qt::CaseInsensitive)) {
        c.kind = ControlCommand::Load;
        c.path = message.mid(5).trimmed();
    } else if (message.startsWith(QLatin1String("/cmd"), Qt::CaseInsensitive)) {
        c.kind = ControlCommand::Cmd;
    }
    return c;
}

bool CheckLoadPath(const QString& path, QString* why) {
    auto refuse = [&](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    if (path.isEmpty()) return refuse(QStringLiteral("no file named"));
    for (QChar c : path)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return refuse(QStringLiteral("the path holds a control character"));
    if (!QFileInfo(path).isAbsolute()) return refuse(QStringLiteral("the path is not absolute"));
    const QFileInfo info(path);
    if (!info.exists()) return refuse(QStringLiteral("the file does not exist"));
    if (!info.isFile()) return refuse(QStringLiteral("it is not a regular file"));
    if (info.size() > LoadFileMax) return refuse(QStringLiteral("the file is larger than 16 MiB"));
    return true;
}

void PortServerThread(std::shared_ptr<PortServer> s) {
    PortServer& server = *s;
    for (int waited = 0; waited < server.startDelayMs && !server.stop->load(); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    LoopbackServer net;
    const QString name = server.label + QStringLiteral(" server on port ") + QString::number(server.port);
    if (!net.listen(server.port)) {
        post_status(server, name + QStringLiteral(" failed"));
        return;
    }
    if (server.announceStart)
        post_status(server, name + QStringLiteral(" started"));

    const bool control = server.kind == ControlPortKind;
    std::map<ConnectionPtr, ControlFramer> framers;
    std::map<ConnectionPtr, bool> checked;  // first bytes looked at for HTTP

    auto deliver = [&](const QList<QByteArray>& messages) {
        for (const QByteArray& m : messages)
            if (!post_data(server, m)) return false;
        return true;
    };

    while (!server.stop->load()) {
        ServerEvent e = net.poll_event(10);
        const int64_t now = now_ms();
        if (control) {
            for (auto& [conn, framer] : framers) {
                if (!deliver(framer.idle(now))) break;
            }
        }
        switch (e.kind) {
        case ServerEventConnected:
            server.setClient(e.client);
            post_status(server, QStringLiteral("\x1b[0mconnected- ") + e.peer);
            if (!e.note.isEmpty()) post_status(server, QStringLiteral("\x1b[0m") + server.label.trimmed() + QStringLiteral(": ") + e.note);
            if (server.vtMode && server.vtMode->load() == 0) {
                const QByteArray hello = (server.welcome + QStringLiteral("\r\n")).toUtf8();
                e.client->send(hello.constData(), static_cast<int>(hello.size()), ClientSendTimeoutMs);
            }
            break;
        case ServerEventRefused:
            post_status(server, QStringLiteral("\x1b[0m") + server.label.trimmed() + QStringLiteral(": ") + e.note);
            break;
        case ServerEventData: {
            server.setClient(e.client);
            if (!checked[e.client]) {
                checked[e.client] = true;
                if (LooksLikeHttp(e.data)) {
                    net.drop(e.client);
                    server.clearClientIf(e.client);
                    framers.erase(e.client);
                    checked.erase(e.client);
                    post_status(server, QStringLiteral("\x1b[0m") + server.label.trimmed() +
                                            QStringLiteral(": a web request was refused"));
                    break;
                }
            }
            if (control)
                deliver(framers[e.client].feed(e.data, now));
            else
                post_data(server, e.data);
            break;
        }
        case ServerEventClosed:
            if (control) {
                auto it = framers.find(e.client);
                if (it != framers.end()) {
                    deliver(it->second.close());
                    framers.erase(it);
                }
            }
            checked.erase(e.client);
            server.clearClientIf(e.client);
            break;
        default:
            break;
        }
    }
    net.close();
}

void StartPortServer(const std::shared_ptr<PortServer>& server) {
    server->semaphore = std::make_shared<Semaphore>();
    server->stop = std::make_shared<std::atomic<int>>(0);
    server->thread = thread_create([server] { PortServerThread(server); });
}

void StopPortServer(const std::shared_ptr<PortServer>& server, int wait_ms) {
    if (!server || server->thread == 0) return;
    if (server->stop) server->stop->store(1);
    if (server->semaphore) server->semaphore->signal();
    if (!thread_wait(server->thread, wait_ms)) thread_abandon(server->thread);
    server->thread = 0;
}

bool SendToClient(const PortServer& server, const QByteArray& bytes, QString* why) {
    const ConnectionPtr c = server.currentClient();
    if (!c) {
        if (why) *why = QStringLiteral("no client");
        return false;
    }
    const int sent = c->send(bytes.constData(), static_cast<int>(bytes.size()), ClientSendTimeoutMs);
    if (sent == bytes.size()) return true;
    if (why)
        *why = sent < 0 ? QStringLiteral("the client is gone")
                        : QStringLiteral("the client is not reading; %1 of %2 bytes dropped")
                              .arg(bytes.size() - sent)
                              .arg(bytes.size());
    return false;
}
