// Starts and stops in.tftpd for the TFTP tests and benchmarks.
#include "tftpd_harness.h"

#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/udp_socket.h"
#include "transfer/tftp_protocol.h"

namespace {

// Path the child runs through execl; TftpdUnavailable refuses to start anything unless this file
// is executable.
constexpr const char* kTftpd = "/usr/sbin/in.tftpd";
// The readiness loop in StartOn gives up after 20 s on the steady clock.
constexpr int kStartWaitMs = 20000;

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A UDP port on 127.0.0.1 that was free a moment ago.
int free_port() {
    // Port 0 lets the system pick a free port; the socket is closed before in.tftpd binds it, so
    // the number is only a hint.
    const int fd = udp_open(QStringLiteral("127.0.0.1"), 0);
    const int port = udp_local_port(fd);
    udp_close(fd);
    return port;
}

}  // namespace

QString TftpdUnavailable() {
    if (!QFileInfo(QString::fromLatin1(kTftpd)).isExecutable()) return QStringLiteral("in.tftpd is not installed");
    if (geteuid() != 0) return QStringLiteral("in.tftpd changes its user for each transfer, which needs root");
    return {};
}

// On any failure error_ is set and port_ stays 0, so Ok() is false; the retry loop ends on the
// first StartOn that sets port_.
TftpdServer::TftpdServer() {
    error_ = TftpdUnavailable();
    if (!error_.isEmpty()) return;
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no scratch folder");
        return;
    }
    // The port may be taken between the look and the start: try a few.
    for (int tries = 0; tries < 5 && port_ == 0; ++tries) StartOn(free_port());
}

TftpdServer::~TftpdServer() { Stop(); }

bool TftpdServer::StartOn(int port) {
    const passwd* user = getpwuid(geteuid());
    // in.tftpd is told to run transfers as the current effective user, or as "root" when that user
    // has no passwd entry.
    const QByteArray userName = user ? QByteArray(user->pw_name) : QByteArray("root");
    const QByteArray folder = dir_.path().toLocal8Bit();
    const QByteArray address = QByteArray("127.0.0.1:") + QByteArray::number(port);
    // Every string is built before fork, so the child only calls open, dup2, execl and _exit.
    const pid_t pid = fork();
    if (pid < 0) {
        error_ = QStringLiteral("fork failed");
        return false;
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl(kTftpd, kTftpd, "-L", "-c", "-p", "-s", folder.constData(), "-u", userName.constData(), "-a",
              address.constData(), static_cast<char*>(nullptr));
        // Exit status 127 when exec fails; the parent's waitpid then reports "in.tftpd ended at
        // start".
        _exit(127);
    }
    pid_ = pid;

    // Ready once it answers a request: a read of a file that is not there.
    const int probe = udp_open(QStringLiteral("127.0.0.1"), 0);
    const QByteArray request = TftpRequestPacket(TftpReadRequest, QStringLiteral("velk-probe-none"));
    const UdpAddress server {0x7F000001, static_cast<uint16_t>(port)};
    const int64_t deadline = now_ms() + kStartWaitMs;
    bool ready = false;
    // Each round sends the probe again and waits up to 200 ms; any reply of at least 4 bytes, such
    // as the error for the missing file, counts as ready.
    while (!ready && now_ms() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is already reaped, so pid_ = -1 keeps Stop from signalling or waiting on
            // it.
            pid_ = -1;
            error_ = QStringLiteral("in.tftpd ended at start");
            break;
        }
        udp_send_to(probe, server, request.constData(), static_cast<int>(request.size()));
        if (udp_wait(probe, 200) > 0) {
            char buffer[TftpReceiveBufferSize];
            UdpAddress from;
            ready = udp_receive_from(probe, buffer, sizeof buffer, &from) >= 4;
        }
    }
    udp_close(probe);
    if (!ready) {
        if (pid_ > 0) Stop();
        if (error_.isEmpty()) error_ = QStringLiteral("in.tftpd did not answer");
        return false;
    }
    port_ = port;
    // Clears the error left by an earlier failed try.
    error_.clear();
    return true;
}

void TftpdServer::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // waitpid is retried when a signal interrupts it, so the child is always reaped before pid_ is
    // reset.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}
