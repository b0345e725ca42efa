// The libarchive layer: every supported format walks and extracts alike,
// kinds are kept apart, and declared sizes never decide an allocation.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/archive.h"
#include "tests/platform/archive_maker.h"

namespace {

const std::vector<MadeEntry> kTree = {
    {"lib/", MadeEntry::Folder, ""},
    {"lib/util.bas", MadeEntry::File, "PRINT \"util\"\r\n"},
    {"lib/sub/deep.bin", MadeEntry::File, std::string("\x00\x01\xff\x1a", 4)},
    {"readme.txt", MadeEntry::File, std::string(70000, 'r')},  // more than one read block
    {"link", MadeEntry::Symlink, "readme.txt"},
};

struct FormatCase {
    const char* format;
    int kind;
};

class ArchiveFormats : public ::testing::TestWithParam<FormatCase> {
protected:
    QTemporaryDir dir;
    QString file() const { return dir.filePath(QStringLiteral("a.") + GetParam().format); }
};

TEST_P(ArchiveFormats, WalksAndExtractsByPath) {
    MakeArchive(file(), GetParam().format, kTree);
    Archive a;
    QString error;
    ASSERT_TRUE(archive_open(a, file(), GetParam().kind, &error)) << error.toStdString();
    ASSERT_TRUE(archive_walk_start(a, &error));

    std::vector<ArchiveEntryInfo> seen;
    ArchiveEntryInfo info;
    while (archive_walk_next(a, info, &error) == ArchiveStep::Entry) seen.push_back(info);
    ASSERT_EQ(seen.size(), kTree.size()) << error.toStdString();
    EXPECT_EQ(seen[0].type, ArchiveEntryType::Folder);
    EXPECT_EQ(seen[2].path, QStringLiteral("lib/sub/deep.bin"));
    EXPECT_EQ(seen[2].type, ArchiveEntryType::File);
    EXPECT_EQ(seen[2].size, 4);
    EXPECT_EQ(seen[4].type, ArchiveEntryType::Other);

    // Extraction after a finished walk starts the walk again; so does a
    // second extraction of an entry that lies before the first.
    QByteArray block;
    EXPECT_EQ(archive_extract_to_memory(a, QStringLiteral("readme.txt"), 1 << 20, block, &error), 70000);
    EXPECT_EQ(block, QByteArray(70000, 'r'));
    EXPECT_EQ(archive_extract_to_memory(a, QStringLiteral("lib/sub/deep.bin"), 1 << 20, block, &error), 4);
    EXPECT_EQ(block, QByteArray("\x00\x01\xff\x1a", 4));

    // Only regular files are extracted; a missing one says so.
    EXPECT_EQ(archive_extract_to_memory(a, QStringLiteral("link"), 1 << 20, block, &error), -1);
    EXPECT_EQ(error, QStringLiteral("no such entry"));
    EXPECT_EQ(archive_extract_to_memory(a, QStringLiteral("lib/"), 1 << 20, block, &error), -1);

    // Capacity below the entry's size: refused, nothing held.
    EXPECT_EQ(archive_extract_to_memory(a, QStringLiteral("readme.txt"), 69999, block, &error), -1);
    EXPECT_TRUE(block.isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("70000"))) << error.toStdString();
    archive_close(a);
    EXPECT_FALSE(archive_is_open(a));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ArchiveFormats,
    ::testing::Values(FormatCase{"zip", ArchiveKindZip}, FormatCase{"tar", ArchiveKindTar},
                      FormatCase{"tar.gz", ArchiveKindTar}, FormatCase{"tar.bz2", ArchiveKindTar},
                      FormatCase{"tar.xz", ArchiveKindTar}),
    [](const ::testing::TestParamInfo<FormatCase>& info) {
        std::string name = info.param.format;
        for (char& c : name) if (c == '.') c = '_';
        return name;
    });

TEST(Archive, KindsAreKeptApartAndFailuresHaveReasons) {
    QTemporaryDir dir;
    const QString zip = dir.filePath("a.zip"), tgz = dir.filePath("a.tar.gz"), junk = dir.filePath("junk.zip");
    MakeArchive(zip, "zip", {{"x.txt", MadeEntry::File, "x"}});
    MakeArchive(tgz, "tar.gz", {{"x.txt", MadeEntry::File, "x"}});
    WriteBytes(junk, QByteArray("this is no archive at all, just text that goes on for a while"));
    struct Case {
        QString path;
        int kind;
    } cases[] = {{zip, ArchiveKindTar}, {tgz, ArchiveKindZip}, {zip, ArchiveKindNone},
                 {junk, ArchiveKindZip}, {dir.filePath("missing.zip"), ArchiveKindZip}};
    for (const Case& c : cases) {
        Archive a;
        QString error;
        // A reader may accept the file at open and fail at the first entry.
        bool ok = archive_open(a, c.path, c.kind, &error) && archive_walk_start(a, &error);
        ArchiveEntryInfo info;
        if (ok) ok = archive_walk_next(a, info, &error) == ArchiveStep::Entry;
        EXPECT_FALSE(ok) << c.path.toStdString() << " kind " << c.kind;
        EXPECT_FALSE(error.isEmpty());
        archive_close(a);
    }
}

TEST(Archive, DeclaredSizeNeverDecidesAnAllocation) {
    QTemporaryDir dir;
    const QString file = dir.filePath("big.tar");
    // A header claiming 2 GiB with a few bytes behind it, as a hostile or
    // cut-off archive would have.
    WriteBytes(file, RawTarEntry("small.txt", 5, '0', "hello") +
                         RawTarEntry("huge.bin", int64_t(1) << 31, '0', QByteArray(1000, 'h')));
    Archive a;
    QString error;
    ASSERT_TRUE(archive_open(a, file, ArchiveKindTar, &error)) << error.toStdString();
    QByteArray block;
    EXPECT_EQ(archive_extract_to_memory(a, QStringLiteral("huge.bin"), 16 << 20, block, &error), -1);
    EXPECT_TRUE(error.contains(QStringLiteral("2147483648"))) << error.toStdString();
    EXPECT_LT(block.capacity(), 1 << 20);
    // Even a caller that allows the claimed size gets an error, not 2 GiB.
    EXPECT_EQ(archive_extract_to_memory(a, QStringLiteral("huge.bin"), int64_t(4) << 30, block, &error), -1);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(block.isEmpty());
    EXPECT_EQ(archive_extract_to_memory(a, QStringLiteral("small.txt"), 16 << 20, block, &error), 5);
    EXPECT_EQ(block, QByteArray("hello"));
    archive_close(a);
}

}  // namespace
