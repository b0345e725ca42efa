// The simulator's listings in each family's layout read back: every folder
// and file it prints comes back with its own name and size.
#include <gtest/gtest.h>

#include <map>

#include "filemanager/board_listing.h"
#include "tools/boardsim/console.h"
#include "tools/boardsim/file_system.h"
#include "tools/boardsim/listing.h"

namespace {

struct StyleCase {
    const char* label;
    boardsim::ListingStyle style;
    int64_t fnstart;
};

class SimulatorListing : public ::testing::TestWithParam<StyleCase> {};

TEST_P(SimulatorListing, EveryEntryComesBack) {
    const StyleCase& c = GetParam();
    boardsim::FileSystem fs;
    std::map<QString, int64_t> files = {{"TEST.BAS", 1234}, {"EMPTY.DAT", 0}, {"data.bin", 98765},
                                        {"x", 1}};
    QStringList folders = {"GAMES", "lib"};
    // A name with blanks beside a file named by its first word.
    files["MY PROG.BAS"] = 12;
    files["MY"] = 3;
    folders << "Old Games";
    const int64_t noon = 20000LL * 86400 + 12 * 3600;
    for (const QString& f : folders) ASSERT_EQ(boardsim::fs_mkdir(fs, f.toStdString(), noon), "");
    for (const auto& [name, size] : files)
        ASSERT_EQ(boardsim::fs_write(fs, name.toStdString(), std::string(size, 'd'), noon), "");

    std::string error;
    boardsim::ListingRequest request;
    request.style = c.style;
    QString reply = QStringLiteral("> files\r\n");
    for (const std::string& line : boardsim::listing_lines(fs, request, error))
        reply += QString::fromStdString(line) + QStringLiteral("\r\n");
    reply += QStringLiteral("> ");
    ASSERT_EQ(error, "");

    ListingReply r = FilterListingReply(reply, {QStringLiteral("files"), c.fnstart, 1});
    EXPECT_TRUE(r.summary);
    EXPECT_EQ(ListingDrive(r.lines), ListedDrive::A);
    QStringList foldersSeen;
    std::map<QString, int64_t> filesSeen;
    for (const QString& line : r.lines) {
        if (IsListingFolderLine(line, c.fnstart)) {
            foldersSeen << ListingFolderTarget(line, c.fnstart);
            EXPECT_EQ(ListingDeletionTarget(line, c.fnstart), foldersSeen.last());
        } else if (auto entry = ListingDownloadEntry(line, c.fnstart)) {
            EXPECT_EQ(ListingName(line, c.fnstart), entry->name);
            filesSeen[entry->name] = entry->size;
        } else {
            EXPECT_EQ(line, QStringLiteral("A:/"));
        }
    }
    folders.sort(Qt::CaseInsensitive);
    EXPECT_EQ(foldersSeen, folders);
    EXPECT_EQ(filesSeen, files);
}

INSTANTIATE_TEST_SUITE_P(
    Styles, SimulatorListing,
    ::testing::Values(StyleCase{"picomite", boardsim::ListingStyle::PicoMite, 30},
                      StyleCase{"armmite", boardsim::ListingStyle::ArmMite, 13},
                      StyleCase{"first_word", boardsim::ListingStyle::FirstWord, 0}),
    [](const ::testing::TestParamInfo<StyleCase>& info) { return std::string(info.param.label); });

// The collector against the simulated console itself: a folder of more
// files than a screen holds pages twice, and every file reaches the list.
TEST(SimulatorCollector, PagesThroughAFullFolder) {
    boardsim::ConsoleConfig cfg;
    cfg.family = boardsim::family_find("picomite");
    cfg.device = cfg.family->device;
    boardsim::Console board(cfg);
    int64_t now = 1000;
    board.power_on(now);
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(boardsim::fs_write(board.fs(), "F" + std::to_string(100 + i) + ".BAS", std::string(i + 1, 'x'), 0), "");
    board.tick(now);
    board.output().clear();

    board.feed("files\r", now);
    ListingCollector collector(QStringLiteral("files"));
    int blanks = 0;
    for (int poll = 0; poll < 1000; ++poll) {
        now += 50;
        board.tick(now);
        // One read takes at most what a read chunk holds.
        std::string& out = board.output();
        const size_t n = std::min<size_t>(out.size(), 512);
        ListingCollector::Step step;
        if (n > 0) {
            // Pages are answered and the summary seen as the bytes come.
            step = collector.AddData(QByteArrayView(out.data(), static_cast<qsizetype>(n)));
            out.erase(0, n);
        } else {
            step = collector.IdlePoll();
        }
        if (step.sendBlank) {
            ++blanks;
            board.feed(" ", now);
        }
        if (step.done) break;
    }
    EXPECT_EQ(blanks, 2);
    ListingReply r = FilterListingReply(collector.text(), {QStringLiteral("files"), 30, 1});
    EXPECT_TRUE(r.summary);
    ASSERT_EQ(r.lines.size(), 61);  // the drive line and sixty files
    for (int i = 0; i < 60; ++i) {
        std::optional<DownloadEntry> e = ListingDownloadEntry(r.lines[i + 1], 30);
        ASSERT_TRUE(e.has_value()) << r.lines[i + 1].toStdString();
        EXPECT_EQ(e->name, QStringLiteral("F%1.BAS").arg(100 + i));
        EXPECT_EQ(e->size, i + 1);
    }
}

}  // namespace
