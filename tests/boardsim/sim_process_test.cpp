// velk-boardsim as a program: driven over a pseudo-terminal and over TCP,
// with lrzsz on the test side for XMODEM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "sim_harness.h"

using namespace simtest;
using namespace std::string_literals;

namespace {

constexpr int kTransferMs = 20000;

bool exists(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

// A simulator on a pty with its control socket, already at the prompt.
struct PtyBoard {
    explicit PtyBoard(std::vector<std::string> args)
        : sim(with_control(std::move(args), tmp.path)),
          link(Link::open_pty(sim.first_line())),
          control(tmp.path + "/ctl") {}
    static std::vector<std::string> with_control(std::vector<std::string> args, const std::string& dir) {
        args.push_back("--control");
        args.push_back(dir + "/ctl");
        return args;
    }
    bool at_prompt() {
        bool ok = link.wait_for("> ");
        link.mark();
        return ok;
    }
    // Types a command and waits for its answer up to the next prompt.
    std::string command(const std::string& line) {
        link.mark();
        link.send(line + "\r\n");
        link.wait_for("\r\n> ");
        return link.seen();
    }
    TempDir tmp;
    SimProcess sim;
    Link link;
    Control control;
};

TEST(BoardSimPty, PromptAndDevicePerFamily) {
    struct Case {
        std::vector<std::string> args;
        const char* device;
    };
    const Case cases[] = {
        {{"--family", "picomite"}, "PicoMite"},
        {{"--family", "picovga"}, "PicoMiteVGA"},
        {{"--family", "webmite"}, "WebMite"},
        {{"--family", "cmm2"}, "Colour Maximite 2"},
        {{"--family", "armmite"}, "ARMmite F407"},
        {{"--family", "micromite"}, "Micromite MkII"},
        {{"--family", "micromite+"}, "Micromite Plus"},
        {{"--family", "maximite"}, "Maximite"},
        {{"--family", "pi-cromite"}, "Pi-cromite"},
        {{"--family", "picomite", "--device", "PicoMiteHDMI RP2350B"}, "PicoMiteHDMI RP2350B"},
    };
    for (const Case& c : cases) {
        PtyBoard b(c.args);
        ASSERT_TRUE(b.at_prompt()) << c.device << ": no prompt, got " << b.link.seen();
        // What device detection does: Ctrl+C, then the question.
        b.link.send("\x03");
        ASSERT_TRUE(b.link.wait_for("\r\n> "));
        EXPECT_EQ(b.command("PRINT MM.DEVICE$"),
                  std::string("PRINT MM.DEVICE$\r\n") + c.device + "\r\n> ");
    }
}

TEST(BoardSimPty, AutosaveEndsOnEachKey) {
    struct Case {
        const char* family;
        const char* start;
        const char* end_key;
    };
    const Case cases[] = {
        {"picomite", "AUTOSAVE", "\x1a"},
        {"maximite", "AUTO", "\x03"},
        {"pi-cromite", "AUTOSAVE", "\x03"},
        {"cmm2", "AUTOSAVE \"demo.bas\"", "\x1b[12~"},
    };
    const std::vector<std::string> lines = {"' demo", "FOR i = 1 TO 3", "PRINT i", "NEXT i"};
    for (const Case& c : cases) {
        PtyBoard b({"--family", c.family});
        ASSERT_TRUE(b.at_prompt());
        b.link.send(std::string(c.start) + "\r\n");
        ASSERT_TRUE(b.link.wait_for(std::string(c.start) + "\r\n"));
        size_t bytes = 0;
        for (const auto& l : lines) {
            // Each line waits for its echo, as a careful uploader does.
            b.link.mark();
            b.link.send(l + "\r\n");
            ASSERT_TRUE(b.link.wait_for(l + "\r\n")) << c.family;
            bytes += l.size() + 2;
        }
        b.link.mark();
        b.link.send(c.end_key);
        ASSERT_TRUE(b.link.wait_for("Saved " + std::to_string(bytes) + " bytes\r\n")) << c.family;
        ASSERT_TRUE(b.link.wait_for("> "));
        EXPECT_EQ(json_list(b.control.call("program"), "lines"), lines) << c.family;
    }
}

TEST(BoardSimPty, FilesListingPerFormatWithPaging) {
    struct Case {
        const char* family;
        const char* sample_line;  // how F100.BAS shows
        size_t name_column;       // counted from 0
    };
    const Case cases[] = {
        {"picomite", "         3  F100.BAS", 29},
        {"armmite", "         3  F100.BAS", 12},
        {"maximite", "F100.BAS 3", 0},
    };
    for (const Case& c : cases) {
        PtyBoard b({"--family", c.family, "--lines", "24"});
        ASSERT_TRUE(b.at_prompt());
        for (int i = 0; i < 30; ++i)
            ASSERT_NE(b.control.call("put F" + std::to_string(100 + i) + ".BAS " + hex("abc")).find("\"ok\":true"),
                      std::string::npos);
        ASSERT_NE(b.control.call("mkdir GAMES").find("\"ok\":true"), std::string::npos);
        b.link.send("files\r\n");
        ASSERT_TRUE(b.link.wait_for("PRESS ANY KEY ...")) << c.family << b.link.seen();
        const std::string page1 = b.link.seen();
        b.link.mark();
        b.link.send(" ");
        ASSERT_TRUE(b.link.wait_for("1 directory, 30 files")) << c.family << b.link.seen();
        ASSERT_TRUE(b.link.wait_for("\r\n> "));
        EXPECT_EQ(b.link.seen().rfind("\r" + std::string(17, ' ') + "\r", 0), 0u);

        // The folder comes first, then the files in order.
        const std::string all = page1 + b.link.seen();
        EXPECT_LT(all.find("GAMES"), all.find("F100.BAS"));
        EXPECT_LT(all.find("F128.BAS"), all.find("F129.BAS"));
        size_t at = all.find("F100.BAS");
        size_t line_start = all.rfind('\n', at) + 1;
        EXPECT_EQ(at - line_start, c.name_column) << c.family;
        EXPECT_NE(all.find(c.sample_line), std::string::npos) << c.family;
    }
}

TEST(BoardSimPty, XmodemReceiveAndSendAgainstLrzsz) {
    PtyBoard b({"--family", "picomite"});
    ASSERT_TRUE(b.at_prompt());
    std::string data;
    for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 7);
    write_file(b.tmp.path + "/up.bin", data);

    // PC to board: the board's echo, then its receiver starts with NAK.
    b.link.send("XMODEM RECEIVE \"up.bin\"\r\n");
    ASSERT_TRUE(b.link.read_through("XMODEM RECEIVE \"up.bin\"\r\n"));
    ASSERT_EQ(run_peer({"sx", "-q", "up.bin"}, b.tmp.path, b.link.fd(), false, kTransferMs), 0);
    ASSERT_TRUE(b.control.wait_until("state", "\"mode\":\"prompt\""));
    const std::string stored = unhex(json_text(b.control.call("file up.bin"), "hex"));
    // The board keeps the sender's padding: 300 bytes become three blocks.
    ASSERT_EQ(stored.size(), 384u);
    EXPECT_EQ(stored.substr(0, 300), data);
    EXPECT_EQ(stored.substr(300), std::string(84, '\x1a'));

    // Board to PC: a 200-byte file goes out padded with zero bytes.
    ASSERT_NE(b.control.call("put dl.bin " + hex(data.substr(0, 200))).find("\"ok\":true"), std::string::npos);
    b.link.mark();
    b.link.send("XMODEM SEND \"dl.bin\"\r\n");
    ASSERT_TRUE(b.link.read_through("XMODEM SEND \"dl.bin\"\r\n"));
    ASSERT_EQ(run_peer({"rx", "-q", "got.bin"}, b.tmp.path, b.link.fd(), false, kTransferMs), 0);
    const std::string got = read_file(b.tmp.path + "/got.bin");
    ASSERT_EQ(got.size(), 256u);
    EXPECT_EQ(got.substr(0, 200), data.substr(0, 200));
    EXPECT_EQ(got.substr(200), std::string(56, '\0'));
    EXPECT_TRUE(b.control.wait_until("state", "\"mode\":\"prompt\""));
}

TEST(BoardSimHarness, PeerThatStopsReadingFailsTheWriteNotTheTest) {
    // lrzsz may end while the board still sends (a repeated EOT on a busy
    // machine); the relay must then drop the bytes and go on.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    // The board answers once the peer has said it closed its input.
    std::thread board([fd = pair[1]] {
        char c = 0;
        while (read(fd, &c, 1) == 1 && c != '!') {
        }
        [[maybe_unused]] auto n = write(fd, "\x04\x04\x04", 3);
    });
    TempDir tmp;
    EXPECT_EQ(run_peer({"sh", "-c", "exec <&-; echo !; sleep 1"}, tmp.path, pair[0], false, kTransferMs), 0);
    shutdown(pair[0], SHUT_RDWR);
    board.join();
    close(pair[0]);
    close(pair[1]);
}

TEST(BoardSimTcp, TelnetGreetingEscapingAndXmodem) {
    TempDir tmp;
    const std::string record = tmp.path + "/rec.txt";
    SimProcess sim({"--tcp", "0", "--telnet", "--family", "webmite", "--record", record,
                    "--control", tmp.path + "/ctl"});
    Link link = Link::connect_tcp(std::stoi(sim.first_line()));
    ASSERT_GE(link.fd(), 0);
    Control control(tmp.path + "/ctl");

    // The negotiation comes first and exactly as the firmware sends it.
    ASSERT_TRUE(link.wait_for("> "));
    const std::string greeting("\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x01\xFF\xFD\x22\xFF\xFE\x22\x00", 16);
    EXPECT_EQ(link.seen().substr(0, 16), greeting);
    EXPECT_NE(link.seen().find("WebMite MMBasic"), std::string::npos);
    EXPECT_EQ(link.seen().find("\r\n"), std::string::npos);  // every CR is CR NUL

    // A chunk starting with IAC (the PC's answer) is ignored; CR NUL ends a line once.
    const std::string answer("\xFF\xFB\x03\xFF\xFE\x22\xFF\xFC\x22\x00", 10);
    link.send(answer);
    ASSERT_TRUE(control.wait_until("record", " in " + hex(answer)));
    link.mark();
    link.send("PRINT CHR$(255);\"A\"\r\0"s);
    ASSERT_TRUE(link.wait_for("\r\0\n> "s));
    EXPECT_EQ(link.seen(), "PRINT CHR$(255);\"A\"\r\0\n\xFF\xFF" "A\r\0\n> "s);
    const auto lines = json_list(control.call("record"), "lines");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(" in " + hex(answer)) != std::string::npos; }),
              1);

    // XMODEM through the Telnet layer: CR, FF and NUL in the data survive.
    std::string data = "line\r\nFF\xFF\xFF end\r";
    data += "\0\r\0"s;
    for (int i = 0; i < 200; ++i) data += static_cast<char>(255 - i);
    write_file(tmp.path + "/t.bin", data);
    link.mark();
    link.send("XMODEM RECEIVE \"t.bin\"\r");
    ASSERT_TRUE(link.read_through("XMODEM RECEIVE \"t.bin\"\r\0\n"s));
    ASSERT_EQ(run_peer({"sx", "-q", "t.bin"}, tmp.path, link.fd(), true, kTransferMs), 0);
    ASSERT_TRUE(control.wait_until("state", "\"mode\":\"prompt\""));
    const std::string stored = unhex(json_text(control.call("file t.bin"), "hex"));
    ASSERT_EQ(stored.size(), 256u);
    EXPECT_EQ(stored.substr(0, data.size()), data);

    link.mark();
    link.send("XMODEM SEND \"t.bin\"\r");
    ASSERT_TRUE(link.read_through("XMODEM SEND \"t.bin\"\r\0\n"s));
    ASSERT_EQ(run_peer({"rx", "-q", "back.bin"}, tmp.path, link.fd(), true, kTransferMs), 0);
    EXPECT_EQ(read_file(tmp.path + "/back.bin"), stored);

    // The record file has the same lines, in the documented format.
    const std::string rec = read_file(record);
    EXPECT_NE(rec.find(" ev connect\n"), std::string::npos);
    EXPECT_NE(rec.find(" out " + hex(greeting) + "\n"), std::string::npos);
}

TEST(BoardSimHangup, SeenByTheOtherEndAndBackUnderTheSameLink) {
    TempDir tmp;
    const std::string link_name = tmp.path + "/ttyBOARD";
    SimProcess sim({"--pty", link_name, "--hangup-after", "300", "--reappear", "300"});
    Link link = Link::open_pty(link_name);
    ASSERT_GE(link.fd(), 0);
    ASSERT_TRUE(link.wait_for("> "));
    EXPECT_TRUE(link.wait_hangup());
    // It comes back on a new pty under the same name, at a fresh prompt.
    const std::string second = sim.next_line();
    ASSERT_FALSE(second.empty());
    char target[256] = {};
    ASSERT_GT(readlink(link_name.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(second, target);
    Link again = Link::open_pty(link_name);
    ASSERT_GE(again.fd(), 0);
    EXPECT_TRUE(again.wait_for("> "));

    // SIGTERM ends it cleanly, taking its link along.
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_FALSE(exists(link_name));
}

TEST(BoardSimHangup, TcpClientSeesTheConnectionClose) {
    TempDir tmp;
    SimProcess sim({"--tcp", "0", "--control", tmp.path + "/ctl"});
    Link link = Link::connect_tcp(std::stoi(sim.first_line()));
    ASSERT_TRUE(link.wait_for("> "));
    Control control(tmp.path + "/ctl");
    EXPECT_NE(control.call("hangup").find("\"ok\":true"), std::string::npos);
    EXPECT_TRUE(link.wait_hangup());
    EXPECT_NE(control.call("state").find("\"present\":false"), std::string::npos);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_FALSE(exists(tmp.path + "/ctl"));
}

TEST(BoardSimFaults, SilentInjectFloodAndPacing) {
    {
        // Silent: every byte is read and recorded, nothing is answered.
        PtyBoard b({"--silent"});
        b.link.send("PRINT 1\r");
        ASSERT_TRUE(b.control.wait_until("record", " in " + hex("PRINT 1\r")));
        for (const auto& l : json_list(b.control.call("record"), "lines"))
            EXPECT_EQ(l.find(" out "), std::string::npos) << l;
    }
    {
        PtyBoard b({"--inject-nul"});
        ASSERT_TRUE(b.at_prompt());
        b.link.send("PRINT 7\r");
        EXPECT_TRUE(b.link.wait_for(" 7\r\n\0\0\0\0> "s));
    }
    {
        // A flood runs at full speed in order until Ctrl+C stops it.
        PtyBoard b({});
        ASSERT_TRUE(b.at_prompt());
        b.control.call("flood 100000000");
        ASSERT_TRUE(b.link.wait_for("00000300 The quick"));
        b.link.send("\x03");
        ASSERT_TRUE(b.link.wait_for("\r\n> "));
        const std::string s = b.link.seen();
        EXPECT_LT(s.find("00000299 The quick"), s.find("00000300 The quick"));
        EXPECT_TRUE(b.control.wait_until("state", "\"mode\":\"prompt\""));
    }
    {
        // At 9600 baud no write carries more than 10 ms worth of bytes.
        PtyBoard b({"--baud", "9600"});
        ASSERT_TRUE(b.at_prompt());
        b.command("PRINT \"0123456789012345678901234567890123456789\"");
        size_t writes = 0;
        for (const auto& l : json_list(b.control.call("record"), "lines")) {
            size_t at = l.find(" out ");
            if (at == std::string::npos) continue;
            ++writes;
            EXPECT_LE(l.size() - at - 5, 2u * 10) << l;
        }
        EXPECT_GT(writes, 5u);
    }
}

// --line-baud paces both directions: a line the PC writes at once reaches
// the board one byte-time a byte, and the board's answer leaves one byte a
// write, one byte-time apart. Measured on the simulator's own clock (its
// record), as lower bounds only: a busy machine makes everything later.
TEST(BoardSimFaults, LineBaudPacesBothDirections) {
    constexpr double kByteUs = 10.0 * 1e6 / 19200;
    struct Entry {
        long long us;
        bool in;
        std::string bytes;
    };
    auto record = [](Control& control) {
        std::vector<Entry> entries;
        for (const auto& l : json_list(control.call("record"), "lines")) {
            const size_t in = l.find(" in "), out = l.find(" out ");
            if (in != std::string::npos) entries.push_back({std::stoll(l), true, unhex(l.substr(in + 4))});
            else if (out != std::string::npos) entries.push_back({std::stoll(l), false, unhex(l.substr(out + 5))});
        }
        return entries;
    };
    PtyBoard b({"--line-baud", "19200"});
    ASSERT_TRUE(b.at_prompt());
    // The prompt we have read left the board before our line was written.
    std::vector<Entry> before = record(b.control);
    ASSERT_FALSE(before.empty());
    const long long prompt_out = before.back().us;
    b.control.call("record clear");

    const std::string text(100, 'x');
    const std::string line = "PRINT \"" + text + "\"\r";
    b.link.send(line);
    ASSERT_TRUE(b.link.wait_for("\r\n> "));
    EXPECT_NE(b.link.seen().find(text + "\r\n> "), std::string::npos) << b.link.seen();

    const std::vector<Entry> entries = record(b.control);
    std::string got;
    long long line_in = -1;
    for (const Entry& e : entries) {
        if (!e.in) continue;
        got += e.bytes;
        line_in = e.us;
    }
    ASSERT_EQ(got, line);
    // Every byte of the line waited its byte-time on the way in.
    EXPECT_GE(line_in - prompt_out, static_cast<long long>(line.size() * kByteUs)) << line_in << " " << prompt_out;

    // What the line's end made the board say (the CR's echo, the printed
    // text, the prompt) went out no faster than the line carries it.
    const size_t answer = std::string("\r\n" + text + "\r\n> ").size();
    long long last_out = -1;
    for (const Entry& e : entries) {
        if (e.in) continue;
        EXPECT_EQ(e.bytes.size(), 1u) << "a burst at " << e.us;
        last_out = e.us;
    }
    EXPECT_GE(last_out - line_in, static_cast<long long>(answer * kByteUs)) << last_out << " " << line_in;
}

TEST(BoardSimFaults, XmodemFaultsFromTheCommandLineAndTheSocket) {
    PtyBoard b({"--family", "picomite", "--xmodem-eot-after", "1"});
    ASSERT_TRUE(b.at_prompt());
    std::string data;
    for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 7);

    // The send ends with EOT after one block of three.
    ASSERT_NE(b.control.call("put dl.bin " + hex(data)).find("\"ok\":true"), std::string::npos);
    b.link.send("XMODEM SEND \"dl.bin\"\r\n");
    ASSERT_TRUE(b.link.read_through("XMODEM SEND \"dl.bin\"\r\n"));
    ASSERT_EQ(run_peer({"rx", "-q", "got.bin"}, b.tmp.path, b.link.fd(), false, kTransferMs), 0);
    EXPECT_EQ(read_file(b.tmp.path + "/got.bin"), data.substr(0, 128));
    ASSERT_TRUE(b.control.wait_until("state", "\"mode\":\"prompt\""));

    // The socket reads and sets them.
    EXPECT_EQ(json_text(b.control.call("xmodem"), "faults"), "eot-after 1");
    EXPECT_EQ(json_text(b.control.call("xmodem corrupt 2:131"), "faults"), "corrupt 2:131, eot-after 1");
    EXPECT_EQ(json_text(b.control.call("xmodem drop 1:0"), "faults"), "drop 1:0, eot-after 1");
    EXPECT_EQ(json_text(b.control.call("xmodem clear"), "faults"), "none");
    // A board that refuses the command with its error line.
    EXPECT_EQ(json_text(b.control.call("xmodem refuse Argument count"), "faults"), "refuse Argument count");
    EXPECT_NE(b.command("XMODEM RECEIVE \"x.bin\"").find("Error : Argument count\r\n> "), std::string::npos);
    EXPECT_EQ(json_text(b.control.call("xmodem refuse off"), "faults"), "none");
    for (const char* bad : {"xmodem drop 3", "xmodem ack-delay x", "xmodem eot-after 0", "xmodem lose 1:2"})
        EXPECT_NE(b.control.call(bad).find("\"ok\":false"), std::string::npos) << bad;

    // Each of the board's answers while it receives leaves 300 ms late: sx
    // waits for each, so three blocks and the EOT take 1.2 s at least.
    EXPECT_EQ(json_text(b.control.call("xmodem ack-delay 300"), "faults"), "ack-delay 300");
    write_file(b.tmp.path + "/up.bin", data);
    b.control.call("record clear");
    b.link.send("XMODEM RECEIVE \"up.bin\"\r\n");
    ASSERT_TRUE(b.link.read_through("XMODEM RECEIVE \"up.bin\"\r\n"));
    ASSERT_EQ(run_peer({"sx", "-q", "up.bin"}, b.tmp.path, b.link.fd(), false, kTransferMs), 0);
    ASSERT_TRUE(b.control.wait_until("state", "\"mode\":\"prompt\""));
    EXPECT_EQ(unhex(json_text(b.control.call("file up.bin"), "hex")).substr(0, 300), data);
    long long first_in = -1, last_ack = -1;
    for (const auto& l : json_list(b.control.call("record"), "lines")) {
        const long long us = std::stoll(l);
        if (first_in < 0 && l.find(" in 01") != std::string::npos) first_in = us;
        const size_t out = l.find(" out ");
        if (out != std::string::npos && unhex(l.substr(out + 5)).find('\x06') != std::string::npos) last_ack = us;
    }
    ASSERT_GE(first_in, 0);
    EXPECT_GE(last_ack - first_in, 4 * 300 * 1000LL);
}

// The faults a real board shows, from the command line and the control socket.
TEST(BoardSimFaults, RefusedAutosaveFullDiskAndFallingSilent) {
    {
        PtyBoard b({"--refuse-autosave"});
        ASSERT_TRUE(b.at_prompt());
        EXPECT_NE(b.command("AUTOSAVE").find("Error : Syntax\r\n> "), std::string::npos);
        EXPECT_TRUE(b.control.wait_until("state", "\"mode\":\"prompt\""));
        b.control.call("refuse-autosave off");
        b.link.send("AUTOSAVE\r\nPRINT 1\r\n\x1a");
        EXPECT_TRUE(b.link.wait_for("Saved "));
    }
    {
        // A late refusal: what was typed meanwhile runs at the prompt after it.
        PtyBoard b({"--refuse-autosave", "--refuse-autosave-delay", "400"});
        ASSERT_TRUE(b.at_prompt());
        b.control.call("record clear");
        b.link.send("AUTOSAVE\r\nPRINT 5\r\n");
        ASSERT_TRUE(b.link.wait_for("Error : Syntax\r\n> PRINT 5\r\n 5\r\n> ")) << b.link.seen();
        long long typed = -1, refused = -1;
        for (const auto& l : json_list(b.control.call("record"), "lines")) {
            const long long us = std::stoll(l);
            if (typed < 0 && l.find(" in ") != std::string::npos) typed = us;
            if (refused < 0 && l.find(" out ") != std::string::npos && l.find(hex("Error")) != std::string::npos)
                refused = us;
        }
        ASSERT_GE(typed, 0);
        EXPECT_GE(refused - typed, 399 * 1000LL);  // the board's clock counts whole ms
        // Ctrl+C while the answer is still due drops it and what was typed.
        b.control.call("refuse-autosave-delay 60000");
        b.link.mark();
        b.link.send("AUTOSAVE\r\nPRINT 6\r\n");
        ASSERT_TRUE(b.link.wait_for("AUTOSAVE\r\n"));
        b.link.send("\x03");
        ASSERT_TRUE(b.link.wait_for("> "));
        EXPECT_EQ(b.link.seen().find("PRINT 6"), std::string::npos) << b.link.seen();
    }
    {
        // A full disk saves nothing and keeps program memory as it was.
        PtyBoard b({"--disk-full"});
        ASSERT_TRUE(b.at_prompt());
        b.link.send("AUTOSAVE\r\nPRINT 2\r\n\x1a");
        ASSERT_TRUE(b.link.wait_for("Error : Disk full\r\n"));
        EXPECT_EQ(b.link.seen().find("Saved"), std::string::npos);
        EXPECT_EQ(json_list(b.control.call("program"), "lines"), std::vector<std::string>{});
        EXPECT_NE(b.command("SAVE \"X\"").find("Error : Disk full"), std::string::npos);
        b.control.call("disk-full off");
        b.link.mark();
        b.link.send("AUTOSAVE\r\nPRINT 3\r\n\x1a");
        EXPECT_TRUE(b.link.wait_for("Saved "));
    }
    {
        // From "silent" on, input is still read and recorded; nothing is answered.
        PtyBoard b({});
        ASSERT_TRUE(b.at_prompt());
        b.control.call("silent");
        b.control.call("record clear");
        b.link.send("PRINT 4\r");
        ASSERT_TRUE(b.control.wait_until("record", " in " + hex("PRINT 4\r")));
        for (const auto& l : json_list(b.control.call("record"), "lines"))
            EXPECT_EQ(l.find(" out "), std::string::npos) << l;
    }
    {
        PtyBoard b({"--silent-after", "1"});
        ASSERT_TRUE(b.control.wait_until("record", " ev silent"));
    }
}

TEST(BoardSimBootloader, TouchAt1200TakesTheFirmware) {
    TempDir tmp;
    const std::string link_name = tmp.path + "/ttyPICO";
    const std::string volume = tmp.path + "/RPI-RP2";
    SimProcess sim({"--pty", link_name, "--bootloader", volume, "--control", tmp.path + "/ctl"});
    Control control(tmp.path + "/ctl");
    {
        Link link = Link::open_pty(link_name);
        ASSERT_TRUE(link.wait_for("> "));
        termios t{};
        tcgetattr(link.fd(), &t);
        cfsetispeed(&t, B1200);
        cfsetospeed(&t, B1200);
        tcsetattr(link.fd(), TCSANOW, &t);
        EXPECT_TRUE(link.wait_hangup());
    }
    ASSERT_TRUE(control.wait_until("state", "\"bootloader\":true"));
    EXPECT_TRUE(exists(volume + "/INFO_UF2.TXT"));
    EXPECT_FALSE(exists(link_name));

    // One UF2 block for the RP2040.
    std::string block(512, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) block[at + i] = static_cast<char>(v >> (8 * i));
    };
    put32(0, 0x0A324655);
    put32(4, 0x9E5D5157);
    put32(8, 0x00002000);
    put32(28, 0xE48BFF56);
    put32(508, 0x0AB16F30);
    write_file(volume + "/FIRMWARE.UF2", block);

    EXPECT_FALSE(sim.next_line().empty());  // the new pty's path
    EXPECT_TRUE(exists(link_name));
    EXPECT_FALSE(exists(volume));
    const std::string uf2 = control.call("uf2");
    EXPECT_NE(uf2.find("\"name\":\"FIRMWARE.UF2\",\"size\":512,\"blocks\":1,\"valid\":true,\"family\":\"0xe48bff56\""),
              std::string::npos)
        << uf2;
}

}  // namespace
