#pragma once
// in.tftpd (tftpd-hpa) as a test and benchmark peer: started on 127.0.0.1
// with a free port, serving a scratch folder of its own, and stopped at the
// end. tftpd-hpa changes its user for every transfer, which only root may do.
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

class TftpdServer {
public:
    TftpdServer();
    ~TftpdServer();
    TftpdServer(const TftpdServer&) = delete;
    TftpdServer& operator=(const TftpdServer&) = delete;

    // False with a reason in Error() when the server could not be started.
    bool Ok() const { return port_ > 0; }
    const QString& Error() const { return error_; }
    int Port() const { return port_; }
    // The served folder; board names are paths inside it.
    QString Folder() const { return dir_.path(); }

private:
    bool StartOn(int port);
    void Stop();

    QTemporaryDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    QString error_;
};

// Why in.tftpd cannot run here (not root, not installed); empty when it can.
QString TftpdUnavailable();
