// Stand-in for a running VELK in the hand-over tests: becomes the running
// instance under the given name, prints each hand-over it receives, and ends
// after `count` of them (or hands its own text over when one already runs).
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "platform/single_instance.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    QString name = QString::fromLocal8Bit(argv[1]);
    int count = atoi(argv[2]);
    bool silent = argc > 3 && QByteArray(argv[3]) == "silent";
    QCoreApplication app(argc, argv);
    int received = 0;
    auto outcome = single_instance_start(name, QByteArray("probe") + '\0', [&](const QByteArray& p) {
        std::printf("got:[%s]\n", QString::fromUtf8(p.left(p.indexOf('\0'))).toUtf8().constData());
        std::fflush(stdout);
        if (++received == count) QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    if (outcome.role != InstanceRole::Primary) return 3;
    std::printf("primary\n");
    std::fflush(stdout);
    if (silent) {
        // Accepts connections but never answers: stops serving the socket.
        for (;;) pause();
    }
    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    app.exec();
    single_instance_stop();
    return 0;
}
