// "cmake --install" puts the program, the simulator, the help pages, the
// README, a desktop entry and its icon into a prefix, and the installed program finds
// its help pages there.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "shell/help_viewer.h"

TEST(Install, PutsProgramHelpAndDesktopEntryIntoThePrefix) {
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(VELK_CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(VELK_BINARY_DIR), QStringLiteral("--prefix"), prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    const QString root = prefix.path() + u'/';
    for (const char* program : {"bin/velk", "bin/velk-boardsim"})
        EXPECT_TRUE(QFileInfo(root + QString::fromUtf8(program)).isExecutable()) << program;
    for (const char* page : {"index.htm", "filemanager.htm", "style.css"})
        EXPECT_TRUE(QFileInfo(root + QStringLiteral("share/velk/help/") + QString::fromUtf8(page)).isFile()) << page;
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("share/icons/hicolor/scalable/apps/velk.svg")).isFile());
    // The README the about box points to.
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("share/doc/velk/README.md")).isFile());
    QFile entry(root + QStringLiteral("share/applications/velk.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    for (const char* line : {"[Desktop Entry]", "\nType=Application\n", "\nExec=velk %F\n", "\nIcon=velk\n"})
        EXPECT_TRUE(text.contains(line)) << line;

    // The installed program looks beside itself: ../share/velk/help.
    EXPECT_EQ(OwnHelpFolder(root + QStringLiteral("bin/")), root + QStringLiteral("share/velk/help/"));
    // The program in the build tree keeps its help/ folder.
    EXPECT_EQ(OwnHelpFolder(QStringLiteral(VELK_BINARY_DIR "/bin/")), QStringLiteral(VELK_BINARY_DIR "/bin/help/"));
}
