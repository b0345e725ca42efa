// The companion editor's control port in the running program.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/loopback_server.h"
#include "program_harness.h"
#include "tests/link/loopback_client.h"

namespace {

TEST(EditorControlPort, LoadTakesAWholeCheckedPathAndRefusesOthers) {
    QTemporaryDir files;
    const QString path = files.filePath("demo.bas");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("PRINT 1\n");
    f.close();
    const int port = FreePort();
    ProgramRun run(QStringLiteral("[General]\nShow full menus = 1\n[Network]\nIP control port = %1\nIP data port = %2\n")
                       .arg(port)
                       .arg(FreePort()));
    EXPECT_TRUE(ProgramRun::wait_for_text(QStringLiteral("Control server on port %1 started").arg(port), 30000));
    const int c = ConnectTo(port, [] { ProgramRun::pump(10); });
    ASSERT_GE(c, 0);
    EXPECT_TRUE(ProgramRun::wait_for_text("connected- 127.0.0.1", 30000));
    // How a message split by the network is framed is the framer's own
    // test (on its clock): here the gap between two writes would be the
    // machine's load, not the program's.
    const QByteArray load = "/LOAD  " + path.toUtf8() + "\r\n";
    ASSERT_EQ(write(c, load.constData(), load.size()), load.size());
    EXPECT_TRUE(ProgramRun::wait_for_text(path, 30000));
    const QByteArray relative = "/load demo.bas\r\n";
    ASSERT_EQ(write(c, relative.constData(), relative.size()), relative.size());
    EXPECT_TRUE(ProgramRun::wait_for_text("/load refused: the path is not absolute (demo.bas)", 30000));
    close(c);
    // A web page's request is closed before it can do anything.
    const int web = ConnectTo(port, [] { ProgramRun::pump(10); });
    ASSERT_GE(web, 0);
    const QByteArray get = "GET /load HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(write(web, get.constData(), get.size()), get.size());
    EXPECT_TRUE(ProgramRun::wait_for_text("Control: a web request was refused", 30000));
    close(web);
}

}  // namespace
