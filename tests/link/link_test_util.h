/*
 * A FakeWire keeps both directions of a scripted transport under its own mutex. FakeTransport
 * reads from the wire's incoming buffer, moves scheduled chunks into it on each Poll once the
 * clock reaches them, and records each accepted write with its time. The test keeps the shared
 * wire, so it can still feed and inspect it after the link owns the transport. Recorder swaps each
 * link hook for a locked append, so worker threads and the test can both use it.
 * ScopedVirtualClock swaps the process clock for one scope, and PtyPair gives a real serial path
 * whose non-blocking master end the test drives.
 */
#pragma once
// Helpers of the link tests: a scripted transport, a recorder of everything
// the link tells the rest of the program, pseudo-terminal pairs.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <asm/termbits.h>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "link/link.h"
#include "platform/clock.h"

// The far end of a scripted transport. Data scheduled for a time on the
// process clock becomes readable once that time has come.
struct FakeWire {
    std::mutex m;
    QByteArray incoming;
    std::vector<std::pair<int64_t, QByteArray>> scheduled;
    std::vector<QByteArray> writes;
    std::vector<int64_t> write_times;
    bool failed = false;
    // Caps the bytes one Read hands out, so a test can split a reply into small reads; the default
    // is high enough not to matter.
    int max_read = 1 << 30;
    // Bytes the far end still takes; then it stops reading (-1: no limit).
    qsizetype room = -1;
    int last_timeout = -1;  // the time-out of the last write
    // Called under the lock after each write: may queue an answer.
    std::function<void(FakeWire&, const QByteArray&)> on_write;

    void feed(const QByteArray& bytes) {
        std::lock_guard lock(m);
        incoming += bytes;
    }
    void schedule(int64_t at_ms, const QByteArray& bytes) {
        std::lock_guard lock(m);
        scheduled.emplace_back(at_ms, bytes);
    }
    QByteArray written() {
        std::lock_guard lock(m);
        QByteArray all;
        for (const QByteArray& w : writes) all += w;
        return all;
    }
    int write_count() {
        std::lock_guard lock(m);
        return static_cast<int>(writes.size());
    }
    qsizetype waiting() {
        std::lock_guard lock(m);
        return incoming.size();
    }
    // Takes no lock itself: the caller must already hold m, as Poll does. Entries are due when
    // their time is at or before now, so a chunk scheduled at 100 is released at clock 100 and
    // kept at 99.
    void release_due() {
        const int64_t now = clock_ms();
        for (auto it = scheduled.begin(); it != scheduled.end();) {
            if (it->first <= now) {
                incoming += it->second;
                it = scheduled.erase(it);
            } else {
                ++it;
            }
        }
    }
};

class FakeTransport : public LinkTransport {
public:
    explicit FakeTransport(std::shared_ptr<FakeWire> wire) : w_(std::move(wire)) {}
    int Poll() override {
        std::lock_guard lock(w_->m);
        // A failed wire makes Poll, Read and Write all return TransportFailed before touching any
        // state.
        if (w_->failed) return TransportFailed;
        w_->release_due();
        return static_cast<int>(w_->incoming.size());
    }
    int Read(char* buffer, int max) override {
        std::lock_guard lock(w_->m);
        if (w_->failed) return TransportFailed;
        // The smallest of the three limits wins: with max 64, ten bytes waiting and max_read 4,
        // Read copies and removes four bytes and leaves six for the next call.
        const int n = std::min({max, static_cast<int>(w_->incoming.size()), w_->max_read});
        std::copy(w_->incoming.constData(), w_->incoming.constData() + n, buffer);
        w_->incoming.remove(0, n);
        return n;
    }
    int Write(const char* data, int count, int timeout_ms, const std::atomic<bool>*) override {
        std::lock_guard lock(w_->m);
        if (w_->failed) return TransportFailed;
        w_->last_timeout = timeout_ms;
        // With room 3 and a five-byte write, three bytes are recorded and room drops to 0. Each
        // later write returns 0 without recording anything or calling on_write.
        if (w_->room >= 0) {
            count = static_cast<int>(std::min<qsizetype>(count, w_->room));
            w_->room -= count;
            if (count == 0) return 0;
        }
        const QByteArray bytes(data, count);
        w_->writes.push_back(bytes);
        w_->write_times.push_back(clock_ms());
        // on_write runs while m is held, so it must change the wire directly, as with w.incoming.
        // Calling feed or schedule from it would lock the same non-recursive mutex again.
        if (w_->on_write) w_->on_write(*w_, bytes);
        return count;
    }

private:
    std::shared_ptr<FakeWire> w_;
};

// The link takes the transport. The caller gets the wire, which the transport still shares.
inline std::shared_ptr<FakeWire> InstallFake(Link& link, int slot = LinkSlotSerial) {
    auto wire = std::make_shared<FakeWire>();
    LinkInstallTransport(link, slot, std::make_unique<FakeTransport>(wire));
    return wire;
}

// Everything the link reports through its hooks.
struct Recorder {
    std::mutex m;
    QString terminal;  // WriteToTerminal text, and each printed line + "\n"
    QStringList lines;
    std::vector<int> written_sizes;  // size of each WriteToTerminal call
    int64_t written_total = 0;
    QStringList debug;
    std::vector<int> states;
    QByteArray client;
    QByteArray monitor;
    QByteArray hex_monitor;
    int handovers = 0;
    int telnet_windows = 0;
    bool client_connected = false;

    void attach(Link& link) {
        LinkHooks& h = link.hooks;
        h.WriteToTerminal = [this](const QString& t) {
            std::lock_guard lock(m);
            terminal += t;
            // Sizes are counted in QString units (UTF-16 code units), not bytes.
            written_sizes.push_back(static_cast<int>(t.size()));
            written_total += t.size();
        };
        h.PrintTerminalLine = [this](const QString& t) {
            std::lock_guard lock(m);
            terminal += t + u'\n';
            lines << t;
        };
        h.AppendDebugLog = [this](const QString& t) {
            std::lock_guard lock(m);
            debug << t;
        };
        h.ShowConnectionState = [this](int s) {
            std::lock_guard lock(m);
            states.push_back(s);
        };
        // Returns whatever the test last stored in client_connected, which is false by default.
        h.DataClientConnected = [this] {
            std::lock_guard lock(m);
            return client_connected;
        };
        h.SendToDataClient = [this](const QByteArray& b) {
            std::lock_guard lock(m);
            client += b;
        };
        h.ShowMonitorBytes = [this](const char* b, int n) {
            std::lock_guard lock(m);
            monitor += QByteArray(b, n);
        };
        h.ShowHexMonitorBytes = [this](const char* b, int n) {
            std::lock_guard lock(m);
            hex_monitor += QByteArray(b, n);
        };
        h.ListingHandOver = [this] {
            std::lock_guard lock(m);
            ++handovers;
        };
        h.ArmTelnetWindow = [this] {
            std::lock_guard lock(m);
            ++telnet_windows;
        };
    }
    QString text() {
        std::lock_guard lock(m);
        return terminal;
    }
    int64_t total() {
        std::lock_guard lock(m);
        return written_total;
    }
    int count_lines(const QString& line) {
        std::lock_guard lock(m);
        return static_cast<int>(lines.count(line));
    }
    // Resets only the terminal text, lines, sizes, debug log and states. The client and monitor
    // bytes and the hand-over and telnet counters carry on.
    void clear() {
        std::lock_guard lock(m);
        terminal.clear();
        lines.clear();
        written_sizes.clear();
        written_total = 0;
        debug.clear();
        states.clear();
    }
};

// Installs a virtual clock for one test.
struct ScopedVirtualClock {
    VirtualClock clock;
    // The destructor unsets the source before the clock member is destroyed, so the process clock
    // never points at a dead object.
    ScopedVirtualClock() { clock_set_source(&clock); }
    ~ScopedVirtualClock() { clock_set_source(nullptr); }
};

// A pseudo terminal: the test plays the board on the master side, the link
// opens the slave path as its serial port.
struct PtyPair {
    int master = -1;
    QString slave;
    PtyPair() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // If any step fails, the constructor returns with slave left empty, which callers can
        // check before opening it.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = QString::fromLocal8Bit(ptsname(master));
        // The master is non-blocking, so write_all and read_some wait with poll instead of hanging
        // in write or read.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPair() { close_master(); }
    void close_master() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    void write_all(const QByteArray& bytes) const {
        qsizetype done = 0;
        while (done < bytes.size()) {
            // Loops until every byte is written. When write takes nothing, for example because the
            // pty buffer is full, it polls up to 100 ms for room and retries. It has no overall
            // limit, so something must drain the slave side.
            const ssize_t n = ::write(master, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n > 0) {
                done += n;
            } else {
                struct pollfd p {master, POLLOUT, 0};
                poll(&p, 1, 100);
            }
        }
    }
    // Reads until `count` bytes came or `timeout_ms` of real time passed.
    QByteArray read_some(int count, int timeout_ms) const {
        QByteArray out;
        // The timeout is split into 10 ms polls: 50 ms gives six slices, and 0 ms still gives one
        // poll. Each read takes up to 4096 bytes, so the result can be longer than count.
        const int slices = timeout_ms / 10 + 1;
        for (int i = 0; i < slices && out.size() < count; ++i) {
            struct pollfd p {master, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buf[4096];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) out.append(buf, n);
            }
        }
        return out;
    }
};

// The speed the far end sees (the master reports the slave's settings).
inline int master_speed(const PtyPair& pty) {
    struct termios2 t {};
    // TCGETS2 fills termios2, whose c_ospeed holds the speed as a plain number. The function
    // returns -1 if the ioctl fails.
    if (ioctl(pty.master, TCGETS2, &t) != 0) return -1;
    return static_cast<int>(t.c_ospeed);
}
