// Files written over: the old file stays until the new one is whole on disk,
// and a name that is a link is replaced, never written through.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "file_size_limit.h"
#include "platform/save_file.h"

namespace {

QByteArray Pattern(qsizetype size) {
    QByteArray out(size, '\0');
    for (qsizetype i = 0; i < size; ++i) out[i] = static_cast<char>(i * 7 + i / 251);
    return out;
}

void Put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray Get(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Writes `bytes` in 1 KiB pieces as a transfer does; the first failure's reason.
bool SaveInPieces(const QString& path, const QByteArray& bytes, QString* why) {
    SafeFile file;
    if (!file.open(path, why)) return false;
    for (qsizetype at = 0; at < bytes.size(); at += 1024) {
        if (!file.write(bytes.mid(at, 1024), why)) return false;
    }
    return file.commit(why);
}

// A name as long as the file system allows (255 bytes here) still gets its
// temporary file beside it, and nothing is left behind.
TEST(SafeFile, NamesAtTheFileSystemsLimit) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int length : {5, 200, 247, 248, 254, 255}) {
        const QString path = dir.filePath(QString(length - 4, u'n') + ".TXT");
        QString why;
        ASSERT_TRUE(SaveInPieces(path, Pattern(3000), &why)) << length << ": " << why.toStdString();
        EXPECT_EQ(Get(path), Pattern(3000)) << length;
        ASSERT_TRUE(SaveInPieces(path, "again", &why)) << length << ": " << why.toStdString();
        EXPECT_EQ(Get(path), "again") << length;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << length;
        QFile::remove(path);
    }
}

enum class Target { Missing, Regular, LinkToFile, DanglingLink };

struct Case {
    const char* name;
    Target target;
};

class SafeFileTargets : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ASSERT_TRUE(pc_.isValid() && elsewhere_.isValid());
        path_ = pc_.filePath(QStringLiteral("aaa.bin"));
        victim_ = elsewhere_.filePath(QStringLiteral("victim.txt"));
        switch (GetParam().target) {
            case Target::Missing: break;
            case Target::Regular: Put(path_, old_); break;
            case Target::LinkToFile:
                Put(victim_, old_);
                ASSERT_TRUE(QFile::link(victim_, path_));
                break;
            case Target::DanglingLink: ASSERT_TRUE(QFile::link(victim_, path_)); break;
        }
    }
    // Only the target and nothing else (no temporary file) in the PC folder.
    void ExpectFolderHoldsOnlyTarget(bool present) {
        const QStringList names = QDir(pc_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                             QDir::NoDotAndDotDot);
        EXPECT_EQ(names, present ? QStringList {QStringLiteral("aaa.bin")} : QStringList {});
    }
    // The link's target is as it was before.
    void ExpectVictimUntouched() {
        if (GetParam().target == Target::LinkToFile) {
            EXPECT_TRUE(Get(victim_) == old_);
        }
        if (GetParam().target == Target::DanglingLink) {
            EXPECT_FALSE(QFileInfo::exists(victim_));
        }
    }

    QTemporaryDir pc_, elsewhere_;
    QString path_, victim_;
    const QByteArray old_ = QByteArray("the user's old file\n");
};

TEST_P(SafeFileTargets, WholeFileReplacesTheNameItself) {
    const QByteArray fresh = Pattern(30000);
    QString why;
    ASSERT_TRUE(SaveInPieces(path_, fresh, &why)) << why.toStdString();
    const QFileInfo saved(path_);
    EXPECT_FALSE(saved.isSymLink());
    EXPECT_TRUE(saved.isFile());
    EXPECT_TRUE(Get(path_) == fresh);
    ExpectVictimUntouched();
    ExpectFolderHoldsOnlyTarget(true);
}

// A file-size limit fails the writes as a full disk does: the reason is the
// system's own, and whatever stood under the name stays.
TEST_P(SafeFileTargets, FullDiskKeepsWhatWasThere) {
    QString why;
    {
        FileSizeLimit limit(8192);
        EXPECT_FALSE(SaveInPieces(path_, Pattern(30000), &why));
    }
    QString expected = QString::fromLocal8Bit(std::strerror(EFBIG));
    expected[0] = expected[0].toLower();
    EXPECT_EQ(why, expected);
    const Target target = GetParam().target;
    if (target == Target::Regular) {
        EXPECT_TRUE(Get(path_) == old_);
    }
    if (target == Target::LinkToFile || target == Target::DanglingLink) {
        EXPECT_TRUE(QFileInfo(path_).isSymLink());
    }
    ExpectVictimUntouched();
    ExpectFolderHoldsOnlyTarget(target != Target::Missing);
}

// A commit after a failed write fails with the write's reason: the
// incomplete file never takes the name, even when the caller goes on past
// the failure.
TEST_P(SafeFileTargets, CommitAfterAFailedWriteFails) {
    QString writeWhy, commitWhy;
    {
        SafeFile file;
        ASSERT_TRUE(file.open(path_));
        {
            FileSizeLimit limit(8192);
            EXPECT_FALSE(file.write(Pattern(30000), &writeWhy));
        }
        EXPECT_FALSE(file.commit(&commitWhy));
    }
    EXPECT_FALSE(writeWhy.isEmpty());
    EXPECT_EQ(commitWhy, writeWhy);
    const Target target = GetParam().target;
    if (target == Target::Regular) {
        EXPECT_TRUE(Get(path_) == old_);
    }
    if (target == Target::LinkToFile || target == Target::DanglingLink) {
        EXPECT_TRUE(QFileInfo(path_).isSymLink());
    }
    ExpectVictimUntouched();
    ExpectFolderHoldsOnlyTarget(target != Target::Missing);
}

INSTANTIATE_TEST_SUITE_P(Targets, SafeFileTargets,
                         ::testing::Values(Case {"Missing", Target::Missing}, Case {"Regular", Target::Regular},
                                           Case {"LinkToFile", Target::LinkToFile},
                                           Case {"DanglingLink", Target::DanglingLink}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file written over keeps its permissions.
TEST(SafeFile, KeepsTheModeOfTheFileItReplaces) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.sh"));
    Put(path, "old");
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                      QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    ASSERT_TRUE(QFile::setPermissions(path, mode));
    QString why;
    ASSERT_TRUE(SaveInPieces(path, "new", &why)) << why.toStdString();
    EXPECT_EQ(QFile::permissions(path), mode);
}

// Dropping the file leaves the old one and no temporary file.
TEST(SafeFile, DiscardLeavesTheOldFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.txt"));
    Put(path, "old");
    {
        SafeFile file;
        ASSERT_TRUE(file.open(path));
        ASSERT_TRUE(file.write("new bytes"));
    }
    EXPECT_TRUE(Get(path) == "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("a.txt")});
}

// Only a regular file is read, and only up to the cap: a FIFO, a device or
// a folder is refused at once (never waited on, never read without end).
TEST(ReadRegularFile, OnlyRegularFilesUpToTheCap) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.txt"));
    Put(file, QByteArray(100, 'a'));
    const QString fifo = dir.filePath(QStringLiteral("prog.bas"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    struct {
        const char* name;
        QString path;
        qint64 cap;
        const char* why;  // "" when read
    } cases[] = {
        {"regular", file, 1000, ""},
        {"at_the_cap", file, 100, ""},
        {"over_the_cap", file, 99, "the file is larger than 99 bytes"},
        {"fifo", fifo, 1000, "it is not a regular file"},
        {"device", QStringLiteral("/dev/urandom"), ReadFileMax, "it is not a regular file"},
        {"folder", dir.filePath(QStringLiteral("sub")), 1000, "it is not a regular file"},
        {"missing", dir.filePath(QStringLiteral("none")), 1000, "no such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray got = "old";
        QString why;
        const bool ok = ReadRegularFile(c.path, c.cap, got, &why);
        EXPECT_EQ(ok, *c.why == 0);
        EXPECT_EQ(why, QString::fromLatin1(c.why));
        EXPECT_EQ(got, ok ? QByteArray(100, 'a') : QByteArray());
    }
    EXPECT_EQ(ReadFileMax, 16 * 1024 * 1024);
}

}  // namespace
