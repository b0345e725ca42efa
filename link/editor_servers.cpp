// Companion-editor servers: framing, checks and the server worker.
#include "link/editor_servers.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <set>
#include <thread>

#include <poll.h>

#include "platform/events.h"

namespace {

int64_t now_ms() {
    using namespace std::chrono;
    // A steady clock only moves forward, so the differences used for silence and burst timing
    // never go negative when the wall clock is set back.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void post_status(const PortServer& s, const QString& text) {
    event_post_typed(0, EventServerStatus, 0, s.kind, {}, text);
}

// Hands one block to the GUI thread and waits until it was taken.
bool post_data(const PortServer& s, const QByteArray& bytes, const QString& line = {}) {
    event_post_typed(0, EventServerData, 0, s.kind, bytes, line, s.semaphore);
    // Waits in kWaitSliceMs slices and checks the stop flag between them, so a stop request ends
    // the wait; false tells the caller the block may not have been taken.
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

// A connection that closes after a newer one has become current must not clear that newer client.
void PortServer::clearClientIf(const ConnectionPtr& c) {
    std::lock_guard lock(client_mutex_);
    if (client_ == c) client_.reset();
}

QList<QByteArray> ControlFramer::finish() {
    QList<QByteArray> out;
    // An overlong message is thrown away whole and only counted. An empty buffer yields nothing,
    // so a CR LF pair gives one message: for "ab\r\n", '\r' emits "ab" and '\n' emits nothing.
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
    // Silence is measured from the last read of any bytes, terminators included.
    last_ms_ = now;
    for (char c : bytes) {
        if (c == '\r' || c == '\n') {
            out += finish();
            continue;
        }
        if (overflow_) continue;
        // Overflow starts at the byte after ControlMessageMax stored ones: a 4096-byte line is
        // kept, a 4097-byte one is dropped, and everything up to the next CR or LF is skipped.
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
    // pending() includes an overflowing message, so silence ends it too and finish() counts it as
    // dropped.
    if (!pending() || now - last_ms_ < ControlSilenceMs) return {};
    return finish();
}

QList<QByteArray> ControlFramer::close() { return finish(); }

StreamStart CheckStreamStart(const QByteArray& start) {
    static const char* const kMethods[] = {"GET",     "POST",    "HEAD",  "PUT",   "DELETE",
                                           "OPTIONS", "CONNECT", "PATCH", "TRACE", "PROPFIND"};
    static const char* const kHeaders[] = {"host",         "user-agent",     "accept",     "origin", "referer",
                                           "content-type", "content-length", "connection", "cookie"};
    static const QRegularExpression version(QStringLiteral(" HTTP/\\d"));
    // Only the first StreamStartMax bytes are examined, whatever has been held so far.
    const QByteArray head = start.left(StreamStartMax);
    const QByteArray first_line = head.left(head.indexOf('\n') < 0 ? head.size() : head.indexOf('\n'));
    // A first line holding " HTTP/" and a digit decides at once, wherever it appears in that line.
    if (QString::fromLatin1(first_line).contains(version)) return StreamStart::WebRequest;

    bool undecided = false;
    // A request line: a method, one blank, then something other than a blank.
    for (const char* method : kMethods) {
        const QByteArray word = QByteArray(method) + ' ';
        if (head.startsWith(word)) {
            if (head.size() == word.size()) undecided = true;
            else if (!QChar::isSpace(static_cast<uchar>(head[word.size()]))) return StreamStart::WebRequest;
        } else if (word.startsWith(head)) {
            undecided = true;
        }
    }
    // A header: its name in any case, blanks, then a colon.
    const QByteArray lower = head.toLower();
    // Matching is case-insensitive: "Host :" is a request. "hostname" gives no verdict, because
    // the name is followed by neither blanks nor a colon.
    for (const char* header : kHeaders) {
        const QByteArray name(header);
        if (lower.startsWith(name)) {
            qsizetype i = name.size();
            while (i < lower.size() && QChar::isSpace(static_cast<uchar>(lower[i]))) ++i;
            if (i == lower.size()) undecided = true;
            else if (lower[i] == ':') return StreamStart::WebRequest;
        } else if (name.startsWith(lower)) {
            undecided = true;
        }
    }
    // Undecided means the bytes could still grow into a match. A start that is still undecided
    // once StreamStartMax bytes are held, such as a header name followed by many blanks, is
    // refused.
    if (!undecided) return StreamStart::Other;
    return start.size() >= StreamStartMax ? StreamStart::WebRequest : StreamStart::Undecided;
}

QString BurstLines::add(const QString& line, int64_t now) {
    // Lines are matched by exact text. A repeat only updates the time and the count, and returns
    // empty so that nothing is printed for it.
    for (Burst& b : bursts_) {
        if (b.line != line) continue;
        b.last_ms = now;
        ++b.more;
        return {};
    }
    bursts_.push_back({line, now, now, 0});
    return line;
}

int64_t BurstLines::next_due() const {
    int64_t next = -1;
    for (const Burst& b : bursts_) {
        // A burst with nothing to count ends quietly: due() drops it before
        // the next add() looks at it.
        if (b.more == 0) continue;
        // Due at the earlier of the burst's quiet end and its next periodic report. Example:
        // reported at 0, last add at 9500, gives min(10500, 10000) = 10000.
        const int64_t at = std::min(b.last_ms + BurstQuietMs, b.reported_ms + BurstReportMs);
        if (next < 0 || at < next) next = at;
    }
    return next;
}

QStringList BurstLines::due(int64_t now) {
    QStringList out;
    for (auto it = bursts_.begin(); it != bursts_.end();) {
        // An ended burst gets its final count line, if it has one, and is then erased, so the next
        // identical line starts a new burst and is printed at once.
        const bool ended = now - it->last_ms >= BurstQuietMs;
        if (it->more > 0 && (ended || now - it->reported_ms >= BurstReportMs)) {
            out.append(it->line + QStringLiteral(" (%1 more)").arg(it->more));
            it->more = 0;
            it->reported_ms = now;
        }
        if (ended) it = bursts_.erase(it);
        else ++it;
    }
    return out;
}

ControlCommand ParseControlMessage(const QString& message) {
    ControlCommand c;
    if (message.startsWith(QLatin1String("/load"), Qt::CaseInsensitive)) {
        c.kind = ControlCommand::Load;
        // The path is whatever follows the five characters "/load", with blanks trimmed.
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
    // Control characters are refused before the file system is consulted at all.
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
    // Without a wake signal there is no descriptor to poll, so the stop flag is checked in slices
    // instead.
    const int wake_fd = server.wake ? server.wake->fd() : -1;
    if (server.startDelayMs > 0) {
        if (wake_fd >= 0) {
            // poll on the wake descriptor returns early when a stop request raises it.
            pollfd p {wake_fd, POLLIN, 0};
            ::poll(&p, 1, server.startDelayMs);
        } else {
            for (int waited = 0; waited < server.startDelayMs && !server.stop->load(); waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (server.stop->load()) return;

    LoopbackServer net;
    const QString name = server.label + QStringLiteral(" server on port ") + QString::number(server.port);
    QString why;
    if (!net.listen(server.port, &why)) {
        // Why, and what the user can change: the port is a setting.
        const QString key = QStringLiteral("IP ") + server.label.trimmed().toLower() + QStringLiteral(" port");
        post_status(server, name + QStringLiteral(" failed: ") + why +
                                QStringLiteral(" (another program may use the port; with VELK closed, set \"") + key +
                                QStringLiteral("\" in VELK.inf to a free port above 1023)"));
        return;
    }
    if (server.announceStart)
        post_status(server, name + QStringLiteral(" started"));

    const bool control = server.kind == ControlPortKind;
    const QString label = QStringLiteral("\x1b[0m") + server.label.trimmed() + QStringLiteral(": ");
    std::map<ConnectionPtr, ControlFramer> framers;
    // The first bytes of a connection, held until they show whether it is a
    // web request; `checked` holds the connections whose start passed.
    std::map<ConnectionPtr, QByteArray> held;
    std::set<ConnectionPtr> checked;
    BurstLines bursts;

    auto report = [&](const QString& line, int64_t now) {
        const QString first = bursts.add(line, now);
        if (!first.isEmpty()) post_status(server, first);
    };
    auto deliver = [&](const QList<QByteArray>& messages, int64_t now) {
        for (const QByteArray& m : messages)
            if (!post_data(server, m, bursts.add(QStringLiteral("Control"), now))) return false;
        return true;
    };
    auto pass_on = [&](const ConnectionPtr& c, const QByteArray& bytes, int64_t now) {
        // operator[] creates the connection's framer on its first passed-on bytes.
        if (control) deliver(framers[c].feed(bytes, now), now);
        else post_data(server, bytes);
    };
    // Drops all per-connection state; the current client is cleared only when it is this
    // connection.
    auto forget = [&](const ConnectionPtr& c) {
        framers.erase(c);
        held.erase(c);
        checked.erase(c);
        server.clearClientIf(c);
    };

    // How long the worker may sleep: until the next silence ends a control
    // message or a burst's count line is due; without either, until a
    // socket or the stop request wakes it.
    auto sleep_ms = [&] {
        int64_t due = bursts.next_due();
        for (const auto& [conn, framer] : framers) {
            const int64_t at = framer.idle_due();
            if (at >= 0 && (due < 0 || at < due)) due = at;
        }
        // An overdue time clamps to 0 so poll returns at once; -1 lets poll wait until a socket or
        // the wake signal.
        int ms = due < 0 ? -1 : static_cast<int>(std::clamp<int64_t>(due - now_ms(), 0, INT32_MAX));
        // No wake-up descriptor: look at the stop flag in slices.
        if (wake_fd < 0 && (ms < 0 || ms > kWaitSliceMs)) ms = kWaitSliceMs;
        return ms;
    };

    while (!server.stop->load()) {
        ServerEvent e = net.poll_event(sleep_ms(), wake_fd);
        const int64_t now = now_ms();
        if (control) {
            // Silence is checked on every wake-up, whatever event came; a failed delivery means a
            // stop was requested.
            for (auto& [conn, framer] : framers) {
                if (!deliver(framer.idle(now), now)) break;
            }
        }
        for (const QString& line : bursts.due(now)) post_status(server, line);
        switch (e.kind) {
        case ServerEventConnected:
            server.setClient(e.client);
            post_status(server, QStringLiteral("\x1b[0mconnected- ") + e.peer);
            // The greeting goes out only when a VT mode is attached and reads 0.
            if (server.vtMode && server.vtMode->load() == 0) {
                const QByteArray hello = (server.welcome + QStringLiteral("\r\n")).toUtf8();
                e.client->send(hello.constData(), static_cast<int>(hello.size()), ClientSendTimeoutMs);
            }
            break;
        case ServerEventRefused:
            report(label + e.note, now);
            break;
        case ServerEventData: {
            QByteArray bytes = e.data;
            // The whole held start is re-checked after every read. Example: "GE" is held as
            // undecided; the next read "T / HTTP/1.1" completes "GET / HTTP/1.1", which is refused
            // and dropped.
            if (!checked.count(e.client)) {
                QByteArray& start = held[e.client];
                start += bytes;
                const StreamStart verdict = CheckStreamStart(start);
                if (verdict == StreamStart::Undecided) break;
                if (verdict == StreamStart::WebRequest) {
                    net.drop(e.client);
                    forget(e.client);
                    report(label + QStringLiteral("a web request was refused"), now);
                    break;
                }
                // The held bytes, earlier reads included, are passed on together once the start is
                // accepted.
                bytes = start;
                held.erase(e.client);
                checked.insert(e.client);
            }
            // The connection that sent data last becomes the client that SendToClient writes to.
            server.setClient(e.client);
            pass_on(e.client, bytes, now);
            break;
        }
        case ServerEventClosed: {
            // A start that was still undecided was no web request.
            auto start = held.find(e.client);
            // Bytes held as undecided when the client closes are delivered first, so the framer's
            // close() below can flush them as the final message.
            if (start != held.end() && !start->second.isEmpty()) pass_on(e.client, start->second, now);
            if (control) {
                auto it = framers.find(e.client);
                if (it != framers.end()) deliver(it->second.close(), now);
            }
            forget(e.client);
            break;
        }
        default:
            break;
        }
    }
    net.close();
}

void StartPortServer(const std::shared_ptr<PortServer>& server) {
    // Fresh objects on each start, so a stop flag left set by an earlier run cannot end the new
    // worker; they must exist before the thread reads them.
    server->semaphore = std::make_shared<Semaphore>();
    server->stop = std::make_shared<std::atomic<int>>(0);
    server->wake = std::make_shared<WakeSignal>();
    server->thread = thread_create([server] { PortServerThread(server); });
}

void RequestPortServerStop(const std::shared_ptr<PortServer>& server) {
    if (!server) return;
    if (server->stop) server->stop->store(1);
    if (server->wake) server->wake->raise();
    // Signalling the semaphore ends a post_data wait that is still blocked on it.
    if (server->semaphore) server->semaphore->signal();
}

void StopPortServer(const std::shared_ptr<PortServer>& server, int wait_ms) {
    if (!server || server->thread == 0) return;
    RequestPortServerStop(server);
    // A worker that does not end in time is abandoned rather than joined, and the handle is reset
    // so a later stop does nothing.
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
    // Any shortfall is reported. Example: with 100 bytes and 60 sent, why reads "the client is not
    // reading; 40 of 100 bytes dropped"; a negative count means the client is gone.
    if (sent == bytes.size()) return true;
    if (why)
        *why = sent < 0 ? QStringLiteral("the client is gone")
                        : QStringLiteral("the client is not reading; %1 of %2 bytes dropped")
                              .arg(bytes.size() - sent)
                              .arg(bytes.size());
    return false;
}
