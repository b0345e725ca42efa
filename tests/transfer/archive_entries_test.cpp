// Archive entries on their way to the board: names cleaned or refused,
// folders planned parents first and once each, sizes capped, and whole
// archives made here read back through the same path the queue takes.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "tests/platform/archive_maker.h"
#include "transfer/archive_entries.h"
#include "transfer/archive_reader.h"
#include "transfer/board_names.h"

namespace {

// One row of the table: label becomes the test's name, and clean is the exact expected result, or
// nullptr when CleanArchiveEntryPath must refuse the stored path.
struct CleanCase {
    const char* label;
    QString stored;
    const char* clean;  // nullptr: refused
};

class CleanEntryPath : public ::testing::TestWithParam<CleanCase> {};

// An accepted path must come back exactly as listed in clean; a refused one must give no value and
// fill why with a non-empty reason.
TEST_P(CleanEntryPath, CleanedOrRefused) {
    const CleanCase& c = GetParam();
    QString why;
    std::optional<QString> clean = CleanArchiveEntryPath(c.stored, &why);
    if (c.clean) {
        ASSERT_TRUE(clean.has_value()) << why.toStdString();
        EXPECT_EQ(*clean, QString::fromUtf8(c.clean));
    } else {
        EXPECT_FALSE(clean.has_value()) << clean->toStdString();
        EXPECT_FALSE(why.isEmpty());
    }
}

// The cases show backslashes turned into slashes, and leading "./", inner "." and doubled slashes
// dropped. A trailing slash is removed, and "./" alone cleans to the empty string. Refused are
// absolute paths, any drive prefix (even behind "./"), a colon reached through dots, "..", a
// quote, a line feed and characters above Latin-1.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanEntryPath,
    ::testing::Values(
        CleanCase{"plain", "a.bas", "a.bas"},
        CleanCase{"nested", "lib/sub/x.bas", "lib/sub/x.bas"},
        CleanCase{"backslashes", "lib\\sub\\x.bas", "lib/sub/x.bas"},
        CleanCase{"leading_dot_slash", "./lib/x.bas", "lib/x.bas"},
        CleanCase{"repeated_dot_slash", "././x.bas", "x.bas"},
        CleanCase{"inner_dot_and_double_slash", "lib/.//x.bas", "lib/x.bas"},
        CleanCase{"folder_slash", "lib/sub/", "lib/sub"},
        CleanCase{"archive_top", "./", ""},
        CleanCase{"dots_in_names", "v1..2/x..bas", "v1..2/x..bas"},
        CleanCase{"absolute", "/etc/passwd", nullptr},
        CleanCase{"absolute_backslash", "\\boot.ini", nullptr},
        CleanCase{"drive", "C:/x.bas", nullptr},
        CleanCase{"drive_relative", "A:x.bas", nullptr},
        CleanCase{"drive_behind_dot", "./B:x.bas", nullptr},
        CleanCase{"colon_behind_dots", ".//:n./x", nullptr},
        CleanCase{"dotdot_first", "../x.bas", nullptr},
        CleanCase{"dotdot_inside", "lib/../../x.bas", nullptr},
        CleanCase{"dotdot_backslash", "lib\\..\\x.bas", nullptr},
        CleanCase{"dotdot_last", "lib/..", nullptr},
        CleanCase{"quote", "a\"b.bas", nullptr},
        CleanCase{"line_feed", "a\nKILL \"x\".bas", nullptr},
        CleanCase{"above_latin1", QString::fromUtf8("\u20ac.bas"), nullptr}),
    [](const ::testing::TestParamInfo<CleanCase>& info) { return std::string(info.param.label); });

// Shorthand entries for the planner; folder and other entries carry size 0.
ArchiveEntryInfo file(const char* path, int64_t size) { return {QString::fromUtf8(path), ArchiveEntryType::File, size}; }
ArchiveEntryInfo folder(const char* path) { return {QString::fromUtf8(path), ArchiveEntryType::Folder, 0}; }
ArchiveEntryInfo other(const char* path) { return {QString::fromUtf8(path), ArchiveEntryType::Other, 0}; }

// The planned files' board names, in the plan's order, so one comparison checks both which files
// survived and their order.
QStringList board_names(const ArchivePlan& plan) {
    QStringList names;
    for (const ArchiveFileItem& f : plan.files) names << f.boardName;
    return names;
}

TEST(ArchivePlan, FoldersParentsFirstOnceEach) {
    // No folder entries at all: the files' parents are made, once each.
    ArchivePlan plan = PlanArchiveEntries({file("a/b/c/one.bas", 10), file("a/b/two.bas", 20),
                                           file("a\\b\\c\\three.bas", 30), file("top.txt", 5),
                                           file("./x/y.dat", 7)});
    // Folders come in order of first need, each parent before its child. "a", "a/b" and "a/b/c"
    // come from the first file. The backslash spelling of the third file maps to the same folders
    // and adds none, and "./x/y.dat" adds only "x".
    EXPECT_EQ(plan.folders, (QStringList{"a", "a/b", "a/b/c", "x"}));
    EXPECT_EQ(board_names(plan), (QStringList{"a/b/c/one.bas", "a/b/two.bas", "a/b/c/three.bas", "top.txt", "x/y.dat"}));
    // stored keeps the archive's own spelling while boardName holds the cleaned one.
    EXPECT_EQ(plan.files[2].stored, QStringLiteral("a\\b\\c\\three.bas"));  // extraction looks for this
    // largest is the biggest planned size, here 30 from three.bas.
    EXPECT_EQ(plan.largest, 30);
    // Nothing was left out, so no lines are reported.
    EXPECT_TRUE(plan.lines.isEmpty());

    // Folder entries, with and without the trailing "/", and an empty one
    // deep down; the archive's own top makes nothing.
    plan = PlanArchiveEntries({folder("./"), folder("lib/"), folder("lib/sub"), file("lib/sub/x.bas", 3),
                               folder("empty/deep/")});
    // "./" cleans to the archive top and makes nothing. "lib/" and "lib/sub" give one folder each,
    // the file below them adds none, and "empty/deep/" brings its parent "empty" first.
    EXPECT_EQ(plan.folders, (QStringList{"lib", "lib/sub", "empty", "empty/deep"}));
}

TEST(ArchivePlan, LeftOutEntriesEachSayWhy) {
    // edge.bin sits exactly at ArchiveEntryCap and over.bin one byte above it; nosize.bin has size
    // -1.
    ArchivePlan plan = PlanArchiveEntries({
        file("/etc/passwd", 100), file("../../evil.bas", 10), file("C:\\autoexec.bat", 10),
        other("link-to-etc"), file("docs/empty.txt", 0), file("huge.bin", int64_t(1) << 31),
        file("edge.bin", ArchiveEntryCap), file("over.bin", ArchiveEntryCap + 1), file("ok/x.bas", 4),
        folder("../outside/"), file("nosize.bin", -1),
    });
    // Of eleven entries, three are planned: the file at the cap, the safe nested file and the one
    // with size -1.
    EXPECT_EQ(board_names(plan), (QStringList{"edge.bin", "ok/x.bas", "nosize.bin"}));
    // The empty file's folder is still made, as an empty entry always did.
    EXPECT_EQ(plan.folders, (QStringList{"docs", "ok"}));
    // edge.bin is the biggest planned size; nosize.bin's -1 does not raise largest.
    EXPECT_EQ(plan.largest, ArchiveEntryCap);
    // One line per left-out entry, in entry order. Sizes are printed in bytes against the cap,
    // e.g. 1 << 31 = 2147483648 and ArchiveEntryCap + 1 = 16777217 against 16777216.
    EXPECT_EQ(plan.lines, (QStringList{
                              "Skipped unsafe entry /etc/passwd (absolute path)",
                              "Skipped unsafe entry ../../evil.bas (\"..\" in the path)",
                              "Skipped unsafe entry C:\\autoexec.bat (drive prefix)",
                              "Skipped link-to-etc (not a regular file)",
                              "Skipped empty file docs/empty.txt",
                              "Skipped huge.bin (2147483648 bytes, more than 16777216)",
                              "Skipped over.bin (16777217 bytes, more than 16777216)",
                              "Skipped unsafe entry ../outside/ (\"..\" in the path)",
                          }));
    // A control character is shown, never printed raw into the terminal.
    plan = PlanArchiveEntries({file("a\rb.bas", 3)});
    // The carriage return makes the entry unsafe, and the reported name shows it as '?', so
    // "a\rb.bas" appears as "a?b.bas".
    ASSERT_EQ(plan.lines.size(), 1);
    EXPECT_TRUE(plan.lines[0].startsWith(QStringLiteral("Skipped unsafe entry a?b.bas (")));
}

// The kind follows the last extension, ignoring case. ".tar.gz" and ".tgz" both count as tar,
// while ".tar.bz2", ".rar", a bare "zip" and a ".zip" folder earlier in the path give
// ArchiveKindNone.
TEST(ArchiveKind, FollowsTheExtension) {
    struct {
        const char* path;
        int kind;
    } cases[] = {{"/x/a.zip", ArchiveKindZip}, {"a.ZIP", ArchiveKindZip}, {"a.tar", ArchiveKindTar},
                 {"a.tar.gz", ArchiveKindTar}, {"a.TGZ", ArchiveKindTar}, {"a.tar.bz2", ArchiveKindNone},
                 {"a.rar", ArchiveKindNone}, {"zip", ArchiveKindNone}, {"dir.zip/file", ArchiveKindNone}};
    for (const auto& c : cases) EXPECT_EQ(ArchiveKindForPath(QString::fromUtf8(c.path)), c.kind) << c.path;
}

// The queue's own road: read the list, plan it, extract each file by its
// stored path.
class NestedArchive : public ::testing::TestWithParam<const char*> {};

TEST_P(NestedArchive, EveryFileArrivesWithItsFoldersMadeOnce) {
    QTemporaryDir dir;
    // The file name's extension is the parameter itself, so "tgz" yields nested.tgz.
    const QString path = dir.filePath(QStringLiteral("nested.") + GetParam());
    const std::vector<MadeEntry> made = {
        {"game/main.bas", MadeEntry::File, "RUN\r\n"},
        {"game/gfx/sprites.bin", MadeEntry::File, std::string(3000, '\x5a')},
        {"game/gfx/tiles/a.bmp", MadeEntry::File, "BM"},
        {"game/sfx/beep.wav", MadeEntry::File, "RIFF"},
        {"notes.txt", MadeEntry::File, "n"},
    };
    // The maker needs "tar.gz" for the tgz case; the file keeps its .tgz name, so reading it
    // relies on ArchiveKindForPath.
    MakeArchive(path, std::string(GetParam()) == "tgz" ? "tar.gz" : GetParam(), made);

    ArchiveListing listing = ReadArchiveEntries(path);
    ASSERT_TRUE(listing.ok) << listing.line.toStdString();
    ArchivePlan plan = PlanArchiveEntries(listing.entries);
    // Only files were made, so every folder comes from their parents, parents first.
    EXPECT_EQ(plan.folders, (QStringList{"game", "game/gfx", "game/gfx/tiles", "game/sfx"}));
    // The loop below pairs plan.files[i] with made[i], so the plan must keep the archive's file
    // order.
    ASSERT_EQ(plan.files.size(), made.size());
    for (size_t i = 0; i < made.size(); ++i) {
        // plan.largest is passed as the size limit for each extraction.
        ExtractedEntry e = ExtractArchiveItem(path, plan.files[i].stored, plan.largest);
        ASSERT_TRUE(e.ok) << e.line.toStdString();
        EXPECT_EQ(e.data, QByteArray::fromStdString(made[i].data));
        // For example, "Extracted game/main.bas 5 bytes" for the five-byte first file.
        EXPECT_EQ(e.line, QStringLiteral("Extracted %1 %2 bytes").arg(plan.files[i].stored).arg(made[i].data.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, NestedArchive, ::testing::Values("zip", "tgz", "tar"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(HostileArchive, NothingUnsafeIsPlannedAndEveryRefusalIsSaid) {
    QTemporaryDir dir;
    // A hand-built tar, so names and sizes can be ones no ordinary tool would write.
    const QString path = dir.filePath("hostile.tar");
    // Everything an archive can throw at the board; the 2 GiB claim comes
    // last with little data behind it, so the walk reaches it.
    WriteBytes(path, RawTarEntry("/etc/passwd", 4, '0', "root") + RawTarEntry("../../up.bas", 2, '0', "up") +
                         RawTarEntry("lib/../../up2.bas", 2, '0', "up") + RawTarEntry("link", 0, '2') +
                         RawTarEntry("good/ok.bas", 2, '0', "ok") +
                         RawTarEntry("bomb.bin", int64_t(1) << 31, '0', QByteArray(512, 'b')) + RawTarEnd());

    ArchiveListing listing = ReadArchiveEntries(path);
    // The walk cannot skip past the bomb's missing data; what came before it
    // is still there to plan.
    EXPECT_FALSE(listing.ok);
    // Reading stopped with an error, and the line starts with "Cannot read archive ".
    EXPECT_TRUE(listing.line.startsWith(QStringLiteral("Cannot read archive "))) << listing.line.toStdString();
    ArchivePlan plan = PlanArchiveEntries(listing.entries);
    // Only good/ok.bas survives the plan.
    EXPECT_EQ(board_names(plan), QStringList{"good/ok.bas"});
    // Five left-out lines: the three paths with a leading slash or "..", the link, and the bomb's
    // header, which was listed and then refused for its size.
    EXPECT_EQ(plan.lines.size(), 5);
    // Whatever is planned must also pass the board-name check used for commands.
    for (const ArchiveFileItem& f : plan.files) EXPECT_TRUE(IsSafeBoardName(f.boardName));

    // Asked for the bomb by name anyway, the extraction refuses it.
    ExtractedEntry e = ExtractArchiveItem(path, QStringLiteral("bomb.bin"), int64_t(1) << 31);
    EXPECT_FALSE(e.ok);
    EXPECT_TRUE(e.data.isEmpty());
    EXPECT_TRUE(e.line.startsWith(QStringLiteral("Extract failed: bomb.bin: "))) << e.line.toStdString();
    // The good entry, read before the bomb, still extracts with the plan's limit of 2 bytes.
    e = ExtractArchiveItem(path, QStringLiteral("good/ok.bas"), plan.largest);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.data, QByteArray("ok"));
}

TEST(ArchiveReader, ArchivesThatCannotBeReadSaySo) {
    QTemporaryDir dir;
    const QString junk = dir.filePath("junk.zip");
    // Starts like a zip but holds only text.
    WriteBytes(junk, QByteArray("PK but not really a zip archive, only text pretending to be one"));
    const QString cut = dir.filePath("cut.tar.gz");
    // A 50000-byte member compressed, then cut to its first 40 bytes so the data ends early.
    MakeArchive(cut, "tar.gz", {{"a.bin", MadeEntry::File, std::string(50000, 'a')}});
    {
        QFile f(cut);
        ASSERT_TRUE(f.resize(40));
    }
    struct {
        QString path;
        const char* start;
    } cases[] = {{junk, "Cannot open archive "}, {dir.filePath("missing.tgz"), "Cannot open archive "},
                 {cut, "Cannot "}, {dir.filePath("a.rar"), "Not a known archive"}};
    for (const auto& c : cases) {
        ArchiveListing listing = ReadArchiveEntries(c.path);
        EXPECT_FALSE(listing.ok) << c.path.toStdString();
        EXPECT_TRUE(listing.line.startsWith(QString::fromUtf8(c.start))) << listing.line.toStdString();
    }
    // A missing archive fails at opening during extraction too.
    ExtractedEntry e = ExtractArchiveItem(dir.filePath("missing.zip"), QStringLiteral("x"), 10);
    EXPECT_FALSE(e.ok);
    EXPECT_TRUE(e.line.startsWith(QStringLiteral("Cannot open archive "))) << e.line.toStdString();
    // The cut archive may fail when opened or while its member is inflated, so either message is
    // accepted.
    e = ExtractArchiveItem(cut, QStringLiteral("a.bin"), 100000);
    EXPECT_FALSE(e.ok);
    EXPECT_TRUE(e.line.startsWith(QStringLiteral("Extract failed: a.bin: ")) ||
                e.line.startsWith(QStringLiteral("Cannot open archive ")))
        << e.line.toStdString();
}

}  // namespace
