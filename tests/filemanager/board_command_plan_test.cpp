// What the board-side buttons send for a selection: commands, their order,
// how each goes out, the pauses, and the names that are refused.
#include <gtest/gtest.h>

#include "filemanager/board_command_plan.h"
#include "platform/cp1252.h"
#include "transfer/board_names.h"

namespace {

using K = BoardStep::Kind;

// Builds an expected step from its kind, UTF-8 text and pause; the defaults give empty text and no
// pause, so S(K::SendAndDrop) stands for an empty command whose reply is dropped.
BoardStep S(K kind, const char* text = "", int ms = 0) { return BoardStep{kind, QString::fromUtf8(text), ms}; }
// A pause step carries no text at all; Show prints only its milliseconds, so the text never takes
// part in a comparison made through Show.
BoardStep W(int ms) { return BoardStep{K::Wait, {}, ms}; }

// Renders a plan as one readable line per step, so failures show the order.
std::string Show(const BoardPlan& plan) {
    std::string out;
    for (const BoardStep& s : plan) {
        // The words are picked by the kind's value, so their order has to follow the order of
        // BoardStep::Kind.
        static const char* kinds[] = {"send", "ask", "drop", "error?", "wait", "note"};
        out += kinds[s.kind];
        // A pause prints as "wait 500" and any other step as its word and bracketed text, such as
        // "send [LOAD "A.BAS"]".
        out += s.kind == K::Wait ? " " + std::to_string(s.ms) : " [" + s.text.toStdString() + "]";
        out += "\n";
    }
    return out;
}

// The name column counts from 1: in kPicoLines the 16-character time stamp, the 11-character size
// field and two blanks put the name at index 29, so column 30. The last field is the flash value
// that the program-view cases vary.
const ListingFamily kPico{QStringLiteral("files"), 30, 1};
// Nine blanks, the size and two blanks put an ARMmite name at index 12, so column 13; this family
// has no flash.
const ListingFamily kArm{QStringLiteral("files"), 13, 0};
// Column 0 stands for a listing whose first word is the name, as in "TEST.BAS 12" or "GAMES
// <DIR>".
const ListingFamily kFirstWord{QStringLiteral("files"), 0, 0};

// A PicoMite file view: "..", the drive line, a folder, three files (one
// with a name no board command can carry).
const QStringList kPicoLines = {
    QStringLiteral(".."),
    QStringLiteral("A:/"),
    QStringLiteral("   <DIR>  GAMES"),
    QStringLiteral("12:01 01-01-2024       1234  A.BAS"),
    QStringLiteral("12:01 01-01-2024         99  B.BAS"),
    QStringLiteral("12:01 01-01-2024         10  Q\"T.BAS"),
};

// A file-view selection: the third field is false here and true in the program view. Selected
// entries are row indices into lines, and the Pico layout is the default.
BoardSelection Files(QStringList lines, QList<int> selected, ListingFamily family = kPico) {
    return BoardSelection{std::move(lines), std::move(selected), false, std::move(family)};
}

TEST(BoardCommandPlan, LoadAndDriveCopiesNameEachSelectedFileTwice) {
    // Rows 3 and 4 are both files, but Load names only the first one.
    EXPECT_EQ(Show(PlanLoad(Files(kPicoLines, {3, 4}))), Show({S(K::SendAndPrint, "LOAD \"A.BAS\"")}));
    // True copies from A to B and false from B to A; each file name appears on both sides of TO.
    EXPECT_EQ(Show(PlanCopyBetweenDrives(Files(kPicoLines, {3, 4}), true)),
              Show({S(K::SendAndPrint, "COPY A2B \"A.BAS\" TO \"A.BAS\""),
                    S(K::SendAndPrint, "COPY A2B \"B.BAS\" TO \"B.BAS\"")}));
    // ".." and the drive line name nothing; the refused name is named in a
    // line and the others still go.
    EXPECT_EQ(Show(PlanCopyBetweenDrives(Files(kPicoLines, {0, 1, 4, 5}), false)),
              Show({S(K::SendAndPrint, "COPY B2A \"B.BAS\" TO \"B.BAS\""),
                    S(K::Note, "Skipped Q\"T.BAS: the name holds a double quote")}));
    // ARMmite "Load" takes the name, not the size column.
    EXPECT_EQ(Show(PlanLoad(Files({QStringLiteral(".."), QStringLiteral("         4  TEST.BAS")}, {1}, kArm))),
              Show({S(K::SendAndPrint, "LOAD \"TEST.BAS\"")}));
}

TEST(BoardCommandPlan, NamesGoBackAsTheirListedBytesAndWildcardNamesNever) {
    // Listings are read one character per byte: 0x92 stays U+0092.
    const QString bob = QStringLiteral("BOB") + QChar(0x92) + QStringLiteral("S.BAS");
    // The 29-character pad puts each name at column 30, as kPico expects.
    const QString pad = QStringLiteral("12:01 01-01-2024          7  ");
    const QStringList lines = {QStringLiteral(".."), pad + bob, pad + QStringLiteral("A*B.BAS"),
                               pad + QStringLiteral("C?D.BAS"), QStringLiteral("   <DIR>  X?Y")};
    const BoardPlan del = PlanDelete(Files(lines, {1, 2, 3, 4}));
    // Each selected row gives one step and a 20 ms pause, in row order, so rows 1 to 4 land at
    // indices 0, 2, 4 and 6; the size check keeps that indexing in range.
    ASSERT_GE(del.size(), 7u);
    // The kill command carries the listed name character for character, U+0092 included.
    EXPECT_EQ(del[0].text, QStringLiteral("kill \"") + bob + u'"');
    // A refused name still takes its place in the row order as a Note.
    EXPECT_EQ(del[2], S(K::Note, "Skipped A*B.BAS: the name holds * or ?, which the board takes as a wildcard"));
    EXPECT_EQ(del[4], S(K::Note, "Skipped C?D.BAS: the name holds * or ?, which the board takes as a wildcard"));
    // RMDIR takes no wildcards.
    EXPECT_EQ(del[6], S(K::SendAndPrint, "rmdir \"X?Y\""));
    // The command text that goes through the command encoding gives the board
    // the listed bytes again.
    EXPECT_EQ(cp1252_encode(BoardCommandText(del[0].text)), QByteArray("kill \"BOB\x92S.BAS\""));
    // Rows 2 and 3 hold the wildcard names: Load and the A-to-B copy refuse them with a Note, as
    // Delete does.
    for (int row : {2, 3}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(PlanLoad(Files(lines, {row})).front().kind, K::Note);
        EXPECT_EQ(PlanCopyBetweenDrives(Files(lines, {row}), true).front().kind, K::Note);
    }
    EXPECT_EQ(PlanLoad(Files(lines, {1})).front().text, QStringLiteral("LOAD \"") + bob + u'"');
}

TEST(BoardCommandPlan, ButtonsWithNothingToNameSendNothing) {
    EXPECT_TRUE(PlanLoad(Files(kPicoLines, {})).empty());
    // ".." on its own names nothing, and Load gives no note for it.
    EXPECT_TRUE(PlanLoad(Files(kPicoLines, {0})).empty());
    EXPECT_TRUE(PlanCopyBetweenDrives(Files(kPicoLines, {}), true).empty());
    // The program view's lines are no files.
    BoardSelection program{{QStringLiteral("current program"), QStringLiteral(" Slot 1 available")}, {1}, true, kFirstWord};
    // In the program view the lines are memory slots, so Load, the copy and the downloads all find
    // nothing.
    EXPECT_TRUE(PlanLoad(program).empty());
    EXPECT_TRUE(PlanCopyBetweenDrives(program, true).empty());
    EXPECT_EQ(PlanDownloads(program).count, 0);
}

TEST(BoardCommandPlan, DriveSwitchPausesAfterAAndBeforeB) {
    // A: is sent at once and then 500 ms pass; B: waits 500 ms first. Pressing A and then B
    // therefore puts the writes 1000 ms apart.
    EXPECT_EQ(Show(PlanDriveSwitch(true)), Show({S(K::Send, "DRIVE \"A:\""), W(500)}));
    EXPECT_EQ(Show(PlanDriveSwitch(false)), Show({W(500), S(K::Send, "DRIVE \"B:\"")}));
}

TEST(BoardCommandPlan, NewFolderSettlesThenPrompts) {
    // mkdir is followed by 1200 ms, then an empty command whose reply is dropped, then 1000 ms.
    EXPECT_EQ(Show(PlanNewFolder(QStringLiteral("My Dir"))),
              Show({S(K::Send, "mkdir \"My Dir\""), W(1200), S(K::SendAndDrop), W(1000)}));
    // An empty folder name gives an empty plan: nothing is sent.
    EXPECT_TRUE(PlanNewFolder(QString()).empty());
    // The user's own name may name a drive, unlike a listed one.
    EXPECT_EQ(Show(PlanNewFolder(QStringLiteral("B:/SAVES"))),
              Show({S(K::Send, "mkdir \"B:/SAVES\""), W(1200), S(K::SendAndDrop), W(1000)}));
    // A line break in the answer would start a second command on the board.
    EXPECT_EQ(Show(PlanNewFolder(QStringLiteral("x\r\nkill \"*\""))),
              Show({S(K::Note, "Skipped x??kill \"*\": the name holds a control character")}));
    // A name made of U+20AC alone is refused as well; only the step's kind is checked here.
    EXPECT_EQ(PlanNewFolder(QString::fromUtf8("\u20ac")).front().kind, K::Note);
}

TEST(BoardCommandPlan, DeleteInTheFileView) {
    // Every non-empty delete ends this way: 200 ms, an empty command whose error reply is printed,
    // then 1000 ms.
    const BoardPlan tail = {W(200), S(K::SendPrintError), W(1000)};
    // Appends the tail, so each expected plan lists only the steps for its rows.
    auto with_tail = [&](BoardPlan plan) {
        plan.insert(plan.end(), tail.begin(), tail.end());
        return Show(plan);
    };
    // ".." gives neither a step nor a pause. The folder, the file and the refused name each give a
    // step followed by 20 ms, in row order.
    EXPECT_EQ(Show(PlanDelete(Files(kPicoLines, {0, 2, 3, 5}))),
              with_tail({S(K::SendAndPrint, "rmdir \"GAMES\""), W(20), S(K::SendAndPrint, "kill \"A.BAS\""), W(20),
                         S(K::Note, "Skipped Q\"T.BAS: the name holds a double quote"), W(20)}));
    // A first-word family deletes the chosen folders and none of the files,
    // and says so.
    const QStringList words = {QStringLiteral(".."), QStringLiteral("GAMES <DIR>"), QStringLiteral("TEST.BAS 12")};
    // With a first-word family, the file is refused with a note that has no pause after it.
    EXPECT_EQ(Show(PlanDelete(Files(words, {1, 2}, kFirstWord))),
              with_tail({S(K::SendAndPrint, "rmdir \"GAMES\""), W(20),
                         S(K::Note, "Skipped TEST.BAS: this board's listing lets Del remove folders only")}));
    // A line that names no file is said to be skipped; ".." is the list's own.
    EXPECT_EQ(Show(PlanDelete(Files(kPicoLines, {0, 1}))), with_tail({S(K::Note, "Skipped A:/: the line names no file")}));
    // With no row chosen, not even the tail is sent.
    EXPECT_TRUE(PlanDelete(Files(kPicoLines, {})).empty());
}

// "Del", "Load" and the drive copies take a listed name only when it is the
// board's own plain file name, with the check "<<<" makes: the name the rules
// give would otherwise be another file (a trimmed blank) or lie outside the
// folder.
TEST(BoardCommandPlan, DelAndLoadRefuseNamesThatAreNotTheListedFile) {
    const QString pad = QStringLiteral("12:01 01-01-2024          7  ");
    // Each case is a line that Load, Delete and the A-to-B copy must treat alike: either all three
    // send the name or all three give the same note.
    const struct {
        const char* label;
        QString line;
        const char* note;  // nullptr: the name goes out
    } cases[] = {
        {"plain", pad + "PLAIN.BAS", nullptr},
        {"trailing_blank", pad + "TRAIL.BAS ", "Skipped 'TRAIL.BAS ': the name starts or ends with a blank, which would be lost"},
        {"leading_blank", pad + " LEAD.BAS", "Skipped ' LEAD.BAS': the name starts or ends with a blank, which would be lost"},
        {"nul_byte", pad + QStringLiteral("NUL") + QChar(0) + QStringLiteral(".BAS"), "Skipped NUL?.BAS: the name holds a control character"},
        {"up_and_out", pad + "../x.bas", "Skipped ../x.bas: not a plain file name"},
        {"other_drive", pad + "B:/x.bas", "Skipped B:/x.bas: the name starts with a drive"},
        {"drive_prefix", pad + "B:OTHER.BAS", "Skipped B:OTHER.BAS: the name starts with a drive"},
        {"a_path", pad + "sub/x.bas", "Skipped sub/x.bas: not a plain file name"},
        {"folder_up", QStringLiteral("   <DIR>  .."), "Skipped ..: not a plain file name"},
        {"folder_path", QStringLiteral("   <DIR>  ../GAMES"), "Skipped ../GAMES: not a plain file name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Row 0 is ".." and row 1 is the case's line.
        const BoardSelection sel = Files({QStringLiteral(".."), c.line}, {1});
        const BoardPlan load = PlanLoad(sel);
        const BoardPlan del = PlanDelete(sel);
        const BoardPlan copy = PlanCopyBetweenDrives(sel, true);
        // Load and the copy give exactly one step. Delete also adds pauses and its tail, so only
        // its first step is compared.
        ASSERT_EQ(load.size(), 1u);
        ASSERT_FALSE(del.empty());
        ASSERT_EQ(copy.size(), 1u);
        if (c.note) {
            EXPECT_EQ(load.front(), S(K::Note, c.note));
            EXPECT_EQ(del.front(), S(K::Note, c.note));
            EXPECT_EQ(copy.front(), S(K::Note, c.note));
        } else {
            EXPECT_EQ(load.front(), S(K::SendAndPrint, "LOAD \"PLAIN.BAS\""));
            EXPECT_EQ(del.front(), S(K::SendAndPrint, "kill \"PLAIN.BAS\""));
            EXPECT_EQ(copy.front(), S(K::SendAndPrint, "COPY A2B \"PLAIN.BAS\" TO \"PLAIN.BAS\""));
        }
        // "<<<" says the same of a file line.
        if (c.note && !IsListingFolderLine(c.line, kPico.fnstart)) {
            EXPECT_EQ(PlanDownloads(sel).notes, QStringList{QString::fromUtf8(c.note)});
        }
    }
}

TEST(BoardCommandPlan, DeleteAndListingInTheProgramView) {
    const BoardPlan tail = {W(200), S(K::SendPrintError), W(1000)};
    // Older firmware: four slots, the library in slot 4; current firmware:
    // three, the library in the last one.
    const QStringList four = {QStringLiteral("current program"), QStringLiteral(" Slot 1 in use: \"' hello\""),
                              QStringLiteral(" Slot 2 available"), QStringLiteral(" Slot 3 available"),
                              QStringLiteral(" Slot 4 in use: Library")};
    const QStringList three = {QStringLiteral("current program"), QStringLiteral(" Slot 1 available"),
                               QStringLiteral(" Slot 2 available"), QStringLiteral(" Slot 3 in use: Library")};
    // These lines carry no slot words, so the slot comes from the row: row 4 gives "flash erase
    // 4".
    const QStringList noMark = {QStringLiteral("current program"), QStringLiteral("one"), QStringLiteral("two"),
                                QStringLiteral("three"), QStringLiteral("four")};
    struct Case {
        const char* label;
        const QStringList* lines;
        int row;
        int64_t flash;
        const char* erase;    // "" sends nothing
        const char* listing;  // "" lists nothing
    };
    // Row 0 erases nothing and lists with "list all". A "Library" line erases and lists the
    // library in whichever slot holds it. With flash 0 a slot is still erased but nothing is
    // listed.
    const Case cases[] = {
        {"current_program", &four, 0, 1, "", "list all"},
        {"slot_1", &four, 1, 1, "flash erase 1", "flash list 1"},
        {"library_in_slot_4", &four, 4, 1, "LIBRARY DELETE", "LIBRARY LIST ALL"},
        {"library_in_slot_3", &three, 3, 1, "LIBRARY DELETE", "LIBRARY LIST ALL"},
        {"slot_4_without_mark", &noMark, 4, 1, "flash erase 4", "flash list 4"},
        {"no_flash_current_program", &four, 0, 0, "", "list all"},
        {"no_flash_slot", &four, 1, 0, "flash erase 1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Program view (true), the Pico name column, and the case's flash value.
        BoardSelection s{*c.lines, {c.row}, true, ListingFamily{QStringLiteral("files"), 30, c.flash}};
        BoardPlan want;
        // An erase is followed by 800 ms before the common tail; without an erase only the tail
        // goes out.
        if (*c.erase) want = {S(K::Send, c.erase), W(800)};
        want.insert(want.end(), tail.begin(), tail.end());
        EXPECT_EQ(Show(PlanDelete(s)), Show(want));
        EXPECT_EQ(ProgramListingCommand(s), QString::fromUtf8(c.listing));
    }
}

TEST(BoardCommandPlan, DownloadsTakeOnlyPlainFileNamesThatStayInThePcFolder) {
    const QStringList lines = {
        QStringLiteral(".."),
        QStringLiteral("   <DIR>  GAMES"),
        QStringLiteral("12:01 01-01-2024       1234  A.BAS"),
        QStringLiteral("12:01 01-01-2024          ?  ODD.BAS"),
        QStringLiteral("12:01 01-01-2024         10  ../../.bashrc"),
        QStringLiteral("12:01 01-01-2024         10  .."),
        QStringLiteral("12:01 01-01-2024         10  dir\\x.bas"),
        QStringLiteral("12:01 01-01-2024         10  A,B.BAS"),
        QStringLiteral("12:01 01-01-2024         10  Q\"T.BAS"),
        QStringLiteral("12:01 01-01-2024 1234567890  BIG.BIN"),
        QStringLiteral("A:/"),
        QStringLiteral("12:01 01-01-2024         10   LEAD.BAS"),
        QStringLiteral("12:01 01-01-2024         10  TRAIL.BAS "),
        QStringLiteral("12:01 01-01-2024         10  ") + QString(300, u'L'),
    };
    QList<int> all;
    // Every row is chosen, ".." included; it adds neither an entry nor a note, while the file
    // named ".." in row 5 gets a note.
    for (int i = 0; i < lines.size(); ++i) all.append(i);
    const DownloadPlan plan = PlanDownloads(Files(lines, all));
    // One "name,size" line per file. The "?" size leaves the field after the comma empty, and a
    // size of 10 digits is kept whole.
    EXPECT_EQ(plan.list, QStringLiteral("A.BAS,1234\nODD.BAS,\nBIG.BIN,1234567890\n"));
    EXPECT_EQ(plan.count, 3);
    // Every line left out says why, before anything is fetched.
    EXPECT_EQ(plan.notes, (QStringList{
                              QStringLiteral("Skipped GAMES: folders are not fetched"),
                              QStringLiteral("Skipped ../../.bashrc: not a plain file name"),
                              QStringLiteral("Skipped ..: not a plain file name"),
                              QStringLiteral("Skipped dir\\x.bas: not a plain file name"),
                              QStringLiteral("Skipped A,B.BAS: the name holds a comma"),
                              QStringLiteral("Skipped Q\"T.BAS: the name holds a double quote"),
                              QStringLiteral("Skipped A:/: the line names no file"),
                              QStringLiteral("Skipped ' LEAD.BAS': the name starts or ends with a blank, which would be lost"),
                              QStringLiteral("Skipped 'TRAIL.BAS ': the name starts or ends with a blank, which would be lost"),
                              QStringLiteral("Skipped ") + QString(300, u'L') + QStringLiteral(": the name is too long for a PC file"),
                          }));
    // "Edit" fetches it as "copy_" + name, which must fit too.
    const QStringList fits = {QStringLiteral(".."), QStringLiteral("12:01 01-01-2024         10  ") + QString(252, u'F')};
    // 252 characters pass on their own.
    EXPECT_EQ(PlanDownloads(Files(fits, {1})).count, 1);
    // With the Edit flag, the five characters of "copy_" bring the name to 257, and the file is
    // refused.
    EXPECT_EQ(PlanDownloads(Files(fits, {1}), true).count, 0);
    // First-word family: name, then size.
    EXPECT_EQ(PlanDownloads(Files({QStringLiteral(".."), QStringLiteral("TEST.BAS   77")}, {1}, kFirstWord)).list,
              QStringLiteral("TEST.BAS,77\n"));
}

TEST(BoardCommandPlan, UploadsSkipFoldersAndRefuseNamesTheBoardCannotTake) {
    // The false entry is a folder: it is left out and gets no note, so only the two refused names
    // give notes.
    const UploadPlan plan = PlanUploads(QStringLiteral("/home/u/progs"),
                                        {{QStringLiteral("a.bas"), true},
                                         {QStringLiteral("sub"), false},
                                         {QStringLiteral("b c.txt"), true},
                                         {QStringLiteral("q\"x.bas"), true},
                                         {QString::fromUtf8("\u00e9t\u00e9.bas"), true},
                                         {QString::fromUtf8("\u65e5.bas"), true}});
    // Each accepted name is joined to the folder with "/" and ends with a line break; the blank in
    // "b c.txt" and the accented letters are kept.
    EXPECT_EQ(plan.list, QString::fromUtf8("/home/u/progs/a.bas\n/home/u/progs/b c.txt\n/home/u/progs/\u00e9t\u00e9.bas\n"));
    EXPECT_EQ(plan.count, 3);
    ASSERT_EQ(plan.notes.size(), 2);
    EXPECT_TRUE(plan.notes[0].startsWith(QStringLiteral("Skipped q\"x.bas")));
    EXPECT_TRUE(plan.notes[1].startsWith(QString::fromUtf8("Skipped \u65e5.bas")));
    // A folder that already ends in "/" gets no second slash.
    EXPECT_EQ(PlanUploads(QStringLiteral("/p/"), {{QStringLiteral("x"), true}}).list, QStringLiteral("/p/x\n"));
}

TEST(BoardCommandPlan, ArchiveMakesEachFolderOnceParentsFirstAndSkipsUnsafeEntries) {
    using T = ArchiveEntryType;
    // Folders come from the file paths as well as from their own entries; backslash separators
    // count as separators.
    const std::vector<ArchiveEntryInfo> entries = {
        {QStringLiteral("lib/"), T::Folder, 0},
        {QStringLiteral("lib/sub/"), T::Folder, 0},
        {QStringLiteral("lib/sub/a.bas"), T::File, 300},
        {QStringLiteral("lib/sub/b.bas"), T::File, 5000},
        {QStringLiteral("docs\\deep\\readme.txt"), T::File, 10},  // no folder entries of its own
        {QStringLiteral("empty/keep.txt"), T::File, 0},           // makes its folder, sends nothing
        {QStringLiteral("../evil.bas"), T::File, 10},
        {QStringLiteral("/etc/passwd"), T::File, 10},
        {QStringLiteral("top.bas"), T::File, 20},
    };
    const ArchiveUploadPlan plan = PlanArchiveUpload(entries);
    // Each folder appears once, parents before children; backslashes become "/" in the folder
    // names.
    EXPECT_EQ(plan.folders, (QStringList{QStringLiteral("lib"), QStringLiteral("lib/sub"), QStringLiteral("docs"),
                                         QStringLiteral("docs/deep"), QStringLiteral("empty")}));
    // Each folder gets a MKDIR whose reply is dropped, followed by a 100 ms pause.
    EXPECT_EQ(Show(plan.folderSteps),
              Show({S(K::SendAndDrop, "MKDIR \"lib\""), W(100), S(K::SendAndDrop, "MKDIR \"lib/sub\""), W(100),
                    S(K::SendAndDrop, "MKDIR \"docs\""), W(100), S(K::SendAndDrop, "MKDIR \"docs/deep\""), W(100),
                    S(K::SendAndDrop, "MKDIR \"empty\""), W(100)}));
    // The file list keeps each path exactly as the archive gave it, backslashes included. The
    // empty file, the "../" entry and the rooted entry are left out.
    EXPECT_EQ(plan.list,
              QStringLiteral("lib/sub/a.bas\nlib/sub/b.bas\ndocs\\deep\\readme.txt\ntop.bas\n"));
    // The largest size among the listed files: b.bas with 5000.
    EXPECT_EQ(plan.largest, 5000);
    // Three notes; only the last two are checked, and only by how they start.
    ASSERT_EQ(plan.notes.size(), 3);
    EXPECT_TRUE(plan.notes[1].startsWith(QStringLiteral("Skipped unsafe entry ../evil.bas")));
    EXPECT_TRUE(plan.notes[2].startsWith(QStringLiteral("Skipped unsafe entry /etc/passwd")));
}

}  // namespace
