// The simulated board's console, driven in-process: bytes in, bytes out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/boardsim/console.h"
#include "tools/boardsim/listing.h"
#include "tools/boardsim/telnet.h"

using namespace boardsim;

namespace {

struct Board {
    explicit Board(const char* family, std::string pin = "", int64_t slow_ms = 0) {
        ConsoleConfig cfg;
        cfg.family = family_find(family);
        cfg.device = std::string(cfg.family->device);
        cfg.pin = std::move(pin);
        cfg.slow_prompt_ms = slow_ms;
        con = std::make_unique<Console>(cfg);
        con->power_on(now);
        now += slow_ms;  // a slow board is slow from the start
        take();
    }
    // Everything the board sends in answer to bytes, without waiting.
    std::string type(std::string_view bytes) {
        con->feed(bytes, now);
        return take();
    }
    std::string take() {
        std::string all;
        for (int i = 0; i < 1000; ++i) {
            con->tick(now);
            if (con->output().empty()) break;
            all += con->output();
            con->output().clear();
        }
        return all;
    }
    std::unique_ptr<Console> con;
    int64_t now = 1000;
};

TEST(BoardConsole, LineEditingAndPrompt) {
    struct Case {
        const char* typed;
        const char* answer;
    };
    const Case cases[] = {
        {"PRINT 1\r", "PRINT 1\r\n 1\r\n> "},
        {"PRINT 1\r\n", "PRINT 1\r\n 1\r\n> "},  // CR LF runs one line, not two
        {"PRINT 1\n", "PRINT 1\r\n 1\r\n> "},
        {"PRIMT\b\bNT 2\r", "PRIMT\b \b\b \bNT 2\r\n 2\r\n> "},
        {"PRINT 3;\r", "PRINT 3;\r\n 3\r\n> "},  // prompt goes to a fresh line
        {"FOO\r", "FOO\r\nError : Unknown command\r\n> "},
        {"PRINT 1\x03", "PRINT 1\r\n> "},  // Ctrl+C drops the line
        {"\r", "\r\n> "},
        {"? \"a\" + \"b\", 7\r", "? \"a\" + \"b\", 7\r\nab       7\r\n> "},
    };
    for (const Case& c : cases) {
        Board b("picomite");
        EXPECT_EQ(b.type(c.typed), c.answer) << c.typed;
    }
}

TEST(BoardConsole, EditsTheLineInTheMiddleAndRedrawsItAsTheBoardDoes) {
    struct Case {
        const char* name;
        const char* typed;
        const char* answer;
    };
    // Left and Right are ESC[D and ESC[C; the board moves back with BS, and
    // after a change prints the rest of the line, a blank where the line got
    // shorter, and one BS per character printed.
    const Case cases[] = {
        {"delete in the middle, insert, run", "PRINT 12345\x1b[D\x1b[D\b9\r",
         "PRINT 12345\b\b\b45 \b\b\b945\b\b\r\n 12945\r\n> "},
        {"right prints the character under the cursor", "? 13\x1b[D\x1b[D\x1b[C2\r", "? 13\b\b123\b\r\n 123\r\n> "},
        {"no move past either end", "\x1b[DPRINT 5\x1b[C\r", "PRINT 5\r\n 5\r\n> "},
        {"backspace at the start of the line", "7\x1b[D\b? \r", "7\b?7\b 7\b\r\n 7\r\n> "},
        {"DEL deletes like backspace", "PRINT 1X2\x1b[D\x7f\r", "PRINT 1X2\b\b2 \b\b\r\n 12\r\n> "},
    };
    for (const Case& c : cases) {
        Board b("picomite");
        EXPECT_EQ(b.type(c.typed), c.answer) << c.name;
    }
}

TEST(BoardConsole, DeviceNamePerFamily) {
    const std::pair<const char*, const char*> cases[] = {
        {"picomite", "PicoMite"},       {"picovga", "PicoMiteVGA"},
        {"webmite", "WebMite"},         {"cmm2", "Colour Maximite 2"},
        {"armmite", "ARMmite F407"},    {"micromite", "Micromite MkII"},
        {"micromite+", "Micromite Plus"}, {"maximite", "Maximite"},
        {"pi-cromite", "Pi-cromite"},
    };
    for (auto [family, device] : cases) {
        Board b(family);
        EXPECT_EQ(b.type("PRINT MM.DEVICE$\r\n"),
                  std::string("PRINT MM.DEVICE$\r\n") + device + "\r\n> ")
            << family;
    }
}

TEST(BoardConsole, AutosaveEchoesAndEndsOnTheFamilysKey) {
    struct Case {
        const char* family;
        const char* start;
        const char* end_key;
        bool saved;
        bool runs;
    };
    const Case cases[] = {
        {"picomite", "AUTOSAVE\r\n", "\x1a", true, false},
        {"picomite", "AUTOSAVE\r\n", "\x1b[12~", true, true},  // F2 saves and runs
        {"picomite", "AUTOSAVE\r\n", "\x03", false, false},    // Ctrl+C abandons
        {"maximite", "AUTO\r\n", "\x03", true, false},
        {"pi-cromite", "AUTOSAVE\r\n", "\x03", true, false},
        {"cmm2", "AUTOSAVE \"game.bas\"\r\n", "\x1b[12~", true, true},
        {"cmm2", "AUTOSAVE \"game.bas\"\r\n", "\x1b[11~", true, false},
    };
    for (const Case& c : cases) {
        Board b(c.family);
        b.type("10 PRINT \"old\"\r");  // not a numbered-line board: an error, nothing stored
        b.type(c.start);
        // Each line is echoed; a CR brings its LF, the LF after it is not echoed,
        // a TAB becomes a blank.
        EXPECT_EQ(b.type("PRINT \"A\"\rPRINT\t\"B\"\r\n"), "PRINT \"A\"\r\nPRINT \"B\"\r\n")
            << c.family;
        // An end key split over two reads still counts.
        std::string key = c.end_key;
        const size_t half = std::min<size_t>(2, key.size());
        std::string reply = b.type(key.substr(0, half));
        reply += b.type(key.substr(half));
        if (!c.saved) {
            EXPECT_EQ(reply, "> ") << c.family;
            EXPECT_TRUE(b.con->program().empty());
            continue;
        }
        std::string expect = "Saved 21 bytes\r\n";
        if (c.runs) expect += "A\r\nB\r\n";
        EXPECT_EQ(reply, expect + "> ") << c.family << " " << c.end_key;
        EXPECT_EQ(b.con->program(), (ProgramLines{"PRINT \"A\"", "PRINT \"B\""}));
    }
}

// MMBasic takes a raw byte 0x80-0x9C as the cursor or function key of that
// code (a typographic quote of the code page a program is sent in is one):
// 0x91 ends AUTOSAVE like F1, 0x92 like F2, with the program cut there and
// the rest of the line read at the prompt; the other codes are left out of
// the program and its echo. Bytes from 0xA0 up are text.
TEST(BoardConsole, AutosaveTakesRawKeyCodesAsKeys) {
    struct Case {
        const char* name;
        const char* family;
        const char* start;
        const char* typed;
        const char* answer;
        ProgramLines program;
    };
    const Case cases[] = {
        {"0x91 saves the program cut there", "picomite", "AUTOSAVE\r\n", "PRINT 1\r' it\x91s\r",
         "PRINT 1\r\n' it\r\nSaved 12 bytes\r\n> s\r\nError : Unknown command\r\n> ", {"PRINT 1", "' it"}},
        {"0x92 saves it and runs it", "picomite", "AUTOSAVE\r\n", "PRINT 1\r' it\x92s\r",
         "PRINT 1\r\n' it\r\nSaved 12 bytes\r\n 1\r\n> s\r\nError : Unknown command\r\n> ", {"PRINT 1", "' it"}},
        {"0x92 on a cmm2", "cmm2", "AUTOSAVE \"game.bas\"\r\n", "PRINT 2\r\x92",
         "PRINT 2\r\nSaved 8 bytes\r\n 2\r\n> ", {"PRINT 2"}},
        {"other codes left out", "picomite", "AUTOSAVE\r\n", "PRINT \"\x93hi\x94 \x85\x80\x9f\"\r\x1a",
         "PRINT \"hi \"\r\nSaved 12 bytes\r\n> ", {"PRINT \"hi \""}},
        {"0xA0 up is text", "picomite", "AUTOSAVE\r\n", "PRINT \"caf\xe9 20\xb0\"\r\x1a",
         "PRINT \"caf\xe9 20\xb0\"\r\nSaved 17 bytes\r\n> ", {"PRINT \"caf\xe9 20\xb0\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board b(c.family);
        b.type(c.start);
        EXPECT_EQ(b.type(c.typed), c.answer);
        EXPECT_EQ(b.con->program(), c.program);
        EXPECT_EQ(b.con->mode(), ConsoleMode::Prompt);
    }
}

TEST(BoardConsole, NamedAutosaveWritesTheFile) {
    Board b("cmm2");
    b.type("AUTOSAVE \"game\"\r\n");
    b.type("PRINT 1\r\n\x1b[11~");
    std::string data;
    EXPECT_EQ(fs_read(b.con->fs(), "GAME.BAS", data), "");
    EXPECT_EQ(data, "PRINT 1\r\n");
}

TEST(BoardConsole, ListingLayouts) {
    FsEntry file;
    file.name = "TEST.BAS";
    file.data.assign(1234, 'x');
    file.mtime = datetime_to_seconds(DateTime{2024, 1, 1, 12, 1, 0});
    FsEntry dir;
    dir.name = "GAMES";
    dir.dir = true;
    EXPECT_EQ(listing_file_line(ListingStyle::PicoMite, file),
              "12:01 01-01-2024       1234  TEST.BAS");
    EXPECT_EQ(listing_file_line(ListingStyle::PicoMite, file).find("TEST.BAS"), 29u);  // column 30
    EXPECT_EQ(listing_dir_line(ListingStyle::PicoMite, dir), "   <DIR>  GAMES");
    EXPECT_EQ(listing_file_line(ListingStyle::ArmMite, file), "      1234  TEST.BAS");
    EXPECT_EQ(listing_file_line(ListingStyle::ArmMite, file).find("TEST.BAS"), 12u);  // column 13
    EXPECT_EQ(listing_file_line(ListingStyle::FirstWord, file), "TEST.BAS 1234");
    EXPECT_EQ(listing_dir_line(ListingStyle::FirstWord, dir), "GAMES <DIR>");
}

TEST(BoardConsole, FilesSummaryAndFreeSpaceOnlyOnA) {
    Board b("picomite");
    b.type("MKDIR \"GAMES\"\r");
    b.type("mkdir \"apps\"\r");
    fs_write(b.con->fs(), "B.BAS", "12345", 0);
    fs_write(b.con->fs(), "a.bas", "1", 0);
    std::string a = b.type("files\r\n");
    // Folders first, then files, each sorted ignoring case.
    EXPECT_NE(a.find("A:/\r\n   <DIR>  apps\r\n   <DIR>  GAMES\r\n"), std::string::npos) << a;
    EXPECT_LT(a.find("a.bas"), a.find("B.BAS"));
    EXPECT_NE(a.find("2 directories, 2 files, "), std::string::npos);
    EXPECT_NE(a.find(" bytes free\r\n> "), std::string::npos);
    b.type("COPY A2B \"B.BAS\" TO \"B.BAS\"\r");
    b.type("DRIVE \"B:\"\r");
    std::string bb = b.type("files\r\n");
    EXPECT_NE(bb.find("B:/\r\n"), std::string::npos);
    EXPECT_NE(bb.find("0 directories, 1 file\r\n> "), std::string::npos) << bb;
}

TEST(BoardConsole, FilesPagesEveryScreenful) {
    Board b("picomite");
    for (int i = 0; i < 30; ++i) fs_write(b.con->fs(), "F" + std::to_string(100 + i) + ".BAS", "x", 0);
    std::string first = b.type("files\r\n");
    // 23 lines (drive line included), then the request and a wait for any key.
    EXPECT_EQ(first.substr(first.size() - 17), "PRESS ANY KEY ...");
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1 + 23);
    EXPECT_EQ(b.type(""), "");
    std::string rest = b.type(" ");
    EXPECT_EQ(rest.substr(0, 19), "\r" + std::string(17, ' ') + "\r");
    EXPECT_NE(rest.find("0 directories, 30 files"), std::string::npos);
    EXPECT_EQ(rest.substr(rest.size() - 2), "> ");

    // Ctrl+C at the request ends the listing with a fresh prompt.
    b.type("files\r\n");
    EXPECT_EQ(b.type("\x03"), "\r\n> ");
}

TEST(BoardConsole, FlashSlotsAndLibrary) {
    Board b("picomite");
    b.type("AUTOSAVE\r\n' first line\rPRINT 1\r\x1a");
    EXPECT_EQ(b.type("FLASH SAVE 1\r"), "FLASH SAVE 1\r\n> ");
    EXPECT_EQ(b.type("FLASH SAVE 1\r"), "FLASH SAVE 1\r\nError : Already programmed\r\n> ");
    EXPECT_EQ(b.type("FLASH OVERWRITE 1\r"), "FLASH OVERWRITE 1\r\n> ");
    EXPECT_EQ(b.type("LIBRARY SAVE\r"), "LIBRARY SAVE\r\n> ");
    EXPECT_TRUE(b.con->program().empty());
    EXPECT_EQ(b.type("flash list\r\n"),
              "flash list\r\n Slot 1 in use: \"' first line\"\r\n Slot 2 available\r\n"
              " Slot 3 available\r\n Slot 4 in use: Library\r\n> ");
    EXPECT_EQ(b.type("LIBRARY LIST ALL\r\n"), "LIBRARY LIST ALL\r\n' first line\r\nPRINT 1\r\n> ");
    EXPECT_EQ(b.type("FLASH LIST 1\r"), "FLASH LIST 1\r\n' first line\r\nPRINT 1\r\n> ");
    b.type("LIBRARY DELETE\r");
    b.type("FLASH ERASE 1\r");
    EXPECT_NE(b.type("FLASH LIST\r").find(" Slot 1 available\r\n Slot 2 available\r\n Slot 3 available\r\n Slot 4 available\r\n"),
              std::string::npos);
}

TEST(BoardConsole, ClockAndRtcAsSent) {
    Board b("picomite");
    EXPECT_EQ(b.type("date$ = \"05/03/2024\": time$ = \"12:00:01\"\r\n"),
              "date$ = \"05/03/2024\": time$ = \"12:00:01\"\r\n> ");
    EXPECT_EQ(b.type("RTC SETTIME 2024, 03, 05, 12, 00, 01\r\n"),
              "RTC SETTIME 2024, 03, 05, 12, 00, 01\r\n> ");
    b.now += 2000;  // the clocks run on
    EXPECT_EQ(b.type("? DATE$;\" \";TIME$\r"), "? DATE$;\" \";TIME$\r\n05-03-2024 12:00:03\r\n> ");
    EXPECT_EQ(clock_rtc_text(b.con->clock(), b.now), "2024-03-05 12:00:03");
    EXPECT_EQ(b.con->clock().last_date_text, "05/03/2024");
    EXPECT_EQ(b.type("DATE$ = \"31/02/2024\"\r"), "DATE$ = \"31/02/2024\"\r\nError : Invalid date\r\n> ");
}

// Every clock line VELK sends is taken as a board takes it: the file
// manager's conditional line, the Set Time lines and Set RTC's short year.
TEST(BoardConsole, ClockLinesVelkSends) {
    const std::string fm = "If epoch(NOW) < 1000000000 then Date$ = \"15/12/2026\" : Time$ = \"05:20:00\"\r";
    struct Case {
        const char* name;
        std::string before;  // typed first
        std::string line;
        std::string date_time;  // DATE$ and TIME$ right after
    } cases[] = {
        {"a clock already set is left", "", fm, "01-01-2024 00:00:00"},
        {"a clock in 2000 gets the PC's", "Date$ = \"01/01/2000\"\r", fm, "15-12-2026 05:20:00"},
        {"Set Time", "", "Date$ = \"15/12/2026\"\rTime$ = \"05:20:00\"\r", "15-12-2026 05:20:00"},
        {"Set RTC", "", "RTC SETTIME 26,12,15,05,20,00\rRTC GETTIME\r", "15-12-2026 05:20:00"},
        {"ELSE", "", "IF 1 > 2 THEN Time$ = \"01:00\" ELSE Time$ = \"02:00\"\r", "01-01-2024 02:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board b("picomite");
        b.type(c.before);
        const std::string answer = b.type(c.line);
        EXPECT_EQ(answer.find("Error"), std::string::npos) << answer;
        EXPECT_TRUE(answer.size() >= 2 && answer.substr(answer.size() - 2) == "> ") << answer;
        EXPECT_EQ(b.type("? DATE$;\" \";TIME$\r"), "? DATE$;\" \";TIME$\r\n" + c.date_time + "\r\n> ");
    }
    Board b("picomite");
    EXPECT_EQ(b.type("? EPOCH(NOW); EPOCH(\"01-01-2000 00:00:01\"); 2 < 3; \"a\" <> \"a\"\r"),
              "? EPOCH(NOW); EPOCH(\"01-01-2000 00:00:01\"); 2 < 3; \"a\" <> \"a\"\r\n 1704067200 946684801 1 0\r\n> ");
    EXPECT_EQ(b.type("IF 1 THEN\r"), "IF 1 THEN\r\nError : Syntax\r\n> ");
}

TEST(BoardConsole, PinLocksTheConsole) {
    Board b("picomite", "1234");
    EXPECT_EQ(b.type("\r"), "\r\nEnter PIN or 0 to restart: ");
    EXPECT_EQ(b.type("99\r"), "99\r\nEnter PIN or 0 to restart: ");
    EXPECT_EQ(b.type("1234\r\n"), "1234\r\n> ");
    EXPECT_EQ(b.type("PRINT 5\r"), "PRINT 5\r\n 5\r\n> ");
}

TEST(BoardConsole, SlowPromptWaitsAndKeepsTypeahead) {
    Board b("picomite", "", 500);
    EXPECT_EQ(b.type("PRINT 1\rPRINT 2\r"), "PRINT 1\r\n 1\r\n");
    b.now += 499;
    EXPECT_EQ(b.take(), "");
    b.now += 1;
    EXPECT_EQ(b.take(), "> PRINT 2\r\n 2\r\n");
    b.now += 500;
    EXPECT_EQ(b.take(), "> ");
}

TEST(BoardConsole, XmodemReceiveHandsOverAndStoresPadding) {
    Board b("picomite");
    EXPECT_EQ(b.type("XMODEM RECEIVE \"sub/x.bin\"\r\n"),
              "XMODEM RECEIVE \"sub/x.bin\"\r\nError : Could not find the path\r\n> ");
    b.type("MKDIR \"sub\"\r");
    EXPECT_EQ(b.type("XMODEM RECEIVE \"sub/x.bin\"\r"), "XMODEM RECEIVE \"sub/x.bin\"\r\n");
    b.type("\n\x01");  // after the command: belongs to the transfer
    auto req = b.con->take_xmodem_request();
    ASSERT_TRUE(req);
    EXPECT_FALSE(req->board_sends);
    EXPECT_TRUE(req->skip_lf);
    EXPECT_EQ(req->leftover, "\n\x01");
    std::string block = "hello" + std::string(123, '\x1a');
    b.con->xmodem_finished(true, block, "", b.now);
    EXPECT_EQ(b.take(), "> ");
    std::string data;
    fs_read(b.con->fs(), "sub/X.BIN", data);
    EXPECT_EQ(data, block);  // the sender's padding stays, as on the board

    // Into program memory the fill bytes go.
    b.type("XMODEM R\r");
    ASSERT_TRUE(b.con->take_xmodem_request());
    b.con->xmodem_finished(true, "PRINT 1\r\n" + std::string(119, '\x1a'), "", b.now);
    EXPECT_EQ(b.con->program(), ProgramLines{"PRINT 1"});
}

TEST(BoardConsole, FloodStopsOnCtrlC) {
    ConsoleConfig cfg;
    cfg.family = family_find("picomite");
    cfg.device = "PicoMite";
    cfg.flood_lines = 1000000;
    Console con(cfg);
    con.power_on(0);
    con.output().clear();
    con.feed("RUN\r", 0);
    con.tick(0);
    // Output is produced only as the link takes it.
    EXPECT_LE(con.output().size(), kOutputHighWater + 128);
    EXPECT_NE(con.output().find("00000001 The quick"), std::string::npos);
    con.output().clear();
    con.feed("\x03", 0);
    con.tick(0);
    std::string rest = con.output();
    EXPECT_EQ(rest.substr(rest.size() - 2), "> ");
    EXPECT_LT(rest.size(), kOutputHighWater + 256);
}

TEST(BoardTelnet, EscapingBothWays) {
    EXPECT_EQ(telnet_escape(std::string("a\rb\xff", 4)), std::string("a\r\0b\xff\xff", 6));
    TelnetInput in;
    EXPECT_EQ(telnet_unescape(in, std::string("RUN\r\0\n", 6)), "RUN\r\n");
    EXPECT_EQ(telnet_unescape(in, std::string("A\xff\xff" "B", 4)), "A\xff" "B");
    // A chunk that starts with IAC is negotiation and is dropped whole.
    EXPECT_EQ(telnet_unescape(in, std::string("\xff\xfb\x03\xff\xfe\x22\xff\xfc\x22\x00", 10)), "");
    // CR at the end of one chunk, its NUL at the start of the next.
    EXPECT_EQ(telnet_unescape(in, "X\r"), "X\r");
    EXPECT_EQ(telnet_unescape(in, std::string("\0Y", 2)), "Y");
}

}  // namespace
