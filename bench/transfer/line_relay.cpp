// line_relay: a serial line between two ttys for the benchmarks, paced by a
// process of its own and not by the programs at either end.
//
//   line_relay RATE LINK PATH
//
// Opens PATH (an existing tty, such as the simulator's pseudo-terminal),
// makes a new pseudo-terminal, links LINK to it and prints LINK once it is
// ready. Every byte that comes in on one side leaves on the other one
// byte-time (1/RATE s) after it came and after the byte ahead of it left,
// so the line never carries more than RATE bytes per second and never a
// burst; the two directions do not wait for each other. For 115200 baud
// with 10 bits a byte, RATE is 11520. Both sides are raw. The program's own
// end of the new pseudo-terminal stays open, so a program at LINK may close
// and open it again without a hang-up. SIGTERM or SIGINT ends it and
// removes LINK.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

bool MakeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

// One direction of the line.
class Wire {
public:
    Wire(int from, int to, Clock::duration byteTime) : from_(from), to_(to), byteTime_(byteTime) {}

    // What `from` holds goes onto the line: each byte is due one byte-time
    // after the later of its arrival and the previous byte's delivery.
    void Take() {
        char buf[4096];
        const ssize_t n = ::read(from_, buf, sizeof buf);
        if (n <= 0) return;
        const Clock::time_point now = Clock::now();
        for (ssize_t i = 0; i < n; ++i) {
            free_ = std::max(free_, now) + byteTime_;
            line_.push_back({buf[i], free_});
        }
    }

    // Delivers every byte that is due, in one write.
    void Give() {
        const Clock::time_point now = Clock::now();
        char out[4096];
        size_t k = 0;
        while (k < line_.size() && k < sizeof out && line_[k].due <= now) {
            out[k] = line_[k].byte;
            ++k;
        }
        if (k == 0) return;
        const ssize_t w = ::write(to_, out, k);
        if (w > 0) line_.erase(line_.begin(), line_.begin() + w);
    }

    bool Busy() const { return !line_.empty(); }
    Clock::time_point NextDue() const { return line_.front().due; }
    // A due byte that the other side did not take yet (its buffer is full).
    bool Blocked() const { return Busy() && NextDue() <= Clock::now(); }
    int from() const { return from_; }
    int to() const { return to_; }

private:
    struct Byte {
        char byte;
        Clock::time_point due;
    };
    int from_;
    int to_;
    Clock::duration byteTime_;
    Clock::time_point free_{};
    std::deque<Byte> line_;
};

int OpenExisting(const char* path) {
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && !MakeRaw(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A new pseudo-terminal linked at `link`: its master, and its other end
// (kept open) in *slave.
int OpenNew(const char* link, int* slave) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    const char* name = ptsname(master);
    if (!name) return -1;
    *slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*slave < 0 || !MakeRaw(master) || !MakeRaw(*slave)) return -1;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    ::unlink(link);
    if (::symlink(name, link) != 0) return -1;
    return master;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::atof(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: line_relay RATE LINK PATH\n");
        return 2;
    }
    const double rate = std::atof(argv[1]);
    const auto byteTime = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    const int far = OpenExisting(argv[3]);
    if (far < 0) {
        std::fprintf(stderr, "line_relay: cannot open %s: %s\n", argv[3], std::strerror(errno));
        return 1;
    }
    int slave = -1;
    const int near = OpenNew(argv[2], &slave);
    if (near < 0) {
        std::fprintf(stderr, "line_relay: cannot make %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    // Wake-ups on time to the microsecond, not within the default 50 us.
    prctl(PR_SET_TIMERSLACK, 1UL);
    std::signal(SIGTERM, OnStop);
    std::signal(SIGINT, OnStop);
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("%s\n", argv[2]);
    std::fflush(stdout);

    Wire toFar(near, far, byteTime);
    Wire toNear(far, near, byteTime);
    Wire* wires[] = {&toFar, &toNear};
    while (!g_stop) {
        // Each side is read when it has bytes; a byte that is due but not
        // taken (the other side's buffer is full) waits for room, not in a
        // busy loop.
        pollfd p[4];
        nfds_t n = 0;
        for (const Wire* w : wires) p[n++] = {w->from(), POLLIN, 0};
        Clock::time_point wake = Clock::now() + std::chrono::milliseconds(100);
        for (const Wire* w : wires) {
            if (w->Blocked()) p[n++] = {w->to(), POLLOUT, 0};
            else if (w->Busy()) wake = std::min(wake, w->NextDue());
        }
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(Clock::duration::zero(), wake - Clock::now()))
                .count();
        const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        if (ppoll(p, n, &ts, nullptr) < 0 && errno != EINTR) break;
        // The far side hung up (the simulator ended): so does the line.
        if ((p[1].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p[1].revents & POLLIN)) break;
        for (int i = 0; i < 2; ++i)
            if (p[i].revents & POLLIN) wires[i]->Take();
        for (Wire* w : wires) w->Give();
    }
    ::unlink(argv[2]);
    ::close(near);
    ::close(slave);
    ::close(far);
    return 0;
}
