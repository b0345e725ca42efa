/*
 * Checks LoadSettings and SaveSettings, which map a Settings struct to a VELK.inf file and back.
 * The cases cover defaults on a first run, values that are clamped or corrected on load, the exact
 * layout written, unreadable files and a separate passphrase file. They also cover the helpers
 * ColourToInfText, BuildManualSetting and CopyInfFile. DataFolder gives each test a temporary
 * folder of its own. Most cases write text, load it, check fields, save, and then load and save
 * again to see that the output does not drift. Monitor rectangles are passed in, so window
 * clamping does not depend on the machine.
 */
#include <gtest/gtest.h>

#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include "shell/build_info.h"
#include "shell/settings.h"

namespace {

// The single 1920 by 1080 monitor that window positions are clamped against. In the cases below,
// an x past the right edge ends up at 1920 − 100 = 1820.
const std::vector<QRect> kOneMonitor = {QRect(0, 0, 1920, 1080)};


// A data folder of its own for each test.
struct DataFolder {
    QTemporaryDir dir;
    // The folder ends in "/" because settings code appends file names to DataFolder directly, as
    // nested + SettingsFileName does below.
    QString folder() const { return dir.path() + u'/'; }
    QString inf() const { return folder() + QStringLiteral("VELK.inf"); }

    // Load writes the given text as VELK.inf first. LoadFresh reads whatever file is present and
    // gives defaults when none is.
    Settings Load(const QByteArray& text) {
        WriteFile(inf(), text);
        return LoadFresh();
    }
    Settings LoadFresh() {
        Settings s;
        // DataFolder is set before loading because the passphrase file is looked up in that
        // folder.
        s.DataFolder = folder();
        LoadSettings(s, inf(), kOneMonitor);
        return s;
    }
    QByteArray Save(const Settings& s) {
        // The save must succeed. The bytes are returned so callers can check the written text.
        EXPECT_TRUE(SaveSettings(s, inf()));
        return ReadFile(inf());
    }
};

// Fills placeholders in the fixture with values that differ per machine or build: the data folder,
// the documents folder and the build date.
QByteArray Golden(const QString& data_folder) {
    QByteArray golden = ReadFile(QStringLiteral(VELK_TEST_DIR "/fixtures/VELK.inf"));
    golden.replace("@DATA_FOLDER@", data_folder.toUtf8());
    golden.replace("@DOCUMENTS@", DocumentsFolder().toUtf8());
    golden.replace("@BUILD_DATE@", VelkBuildDate().toUtf8());
    return golden;
}

}  // namespace

TEST(Settings, FirstRunWritesTheGoldenFileAndASecondRunKeepsIt) {
    DataFolder d;
    // No file exists yet, so every field checked below is a built-in default.
    Settings s = d.LoadFresh();
    EXPECT_EQ(s.MainWindowRect, (WindowRect{200, 200, 900, 700}));
    EXPECT_EQ(s.ExtraLinePixels, 2);
    EXPECT_EQ(s.TxLineEnding, QStringLiteral("\n"));
    EXPECT_EQ(s.RxLineEnding, QStringLiteral("\n"));
    EXPECT_EQ(s.DefaultBackColour, 0x000000);
    EXPECT_EQ(s.CurrentForeColour, 0xFFFFFF);
    EXPECT_EQ(s.PcFolder, DocumentsFolder());
    EXPECT_EQ(s.FamilyList, BuiltInFamilyList());
    EXPECT_EQ(s.DefaultFamilyIndex, 6);

    // The folder is made on the first write.
    const QString nested = d.folder() + QStringLiteral("Tarvex5/");
    s.DataFolder = nested;
    const QString path = nested + s.SettingsFileName;
    ASSERT_TRUE(SaveSettings(s, path));
    const QByteArray first = ReadFile(path);
    const QByteArray golden = Golden(nested);
    if (first != golden) {
        // On a mismatch the actual bytes are written to the build folder, where they can be
        // compared with the fixture or replace it.
        QFile out(QStringLiteral(VELK_BINARY_DIR "/VELK.inf.actual"));
        if (out.open(QIODevice::WriteOnly)) out.write(first);
    }
    ASSERT_EQ(first, golden) << "actual file written to " VELK_BINARY_DIR "/VELK.inf.actual";

    Settings again;
    again.DataFolder = nested;
    LoadSettings(again, path, kOneMonitor);
    const auto written_at = QFileInfo(path).lastModified();
    ASSERT_TRUE(SaveSettings(again, path));
    EXPECT_EQ(ReadFile(path), golden);
    // An unchanged modification time shows that the second save, which found nothing different,
    // did not rewrite the file.
    EXPECT_EQ(QFileInfo(path).lastModified(), written_at);
}

TEST(Settings, ClampsAndCorrections) {
    struct Case {
        const char* name;
        const char* file;                                 // read as VELK.inf
        std::function<void(const Settings&)> check;
        std::vector<const char*> written;                 // lines of the file written back
        // Defaults to true. The one case set to false loads into a value that does not survive its
        // own round trip.
        bool stable = true;                               // a second load and save changes nothing
    };
    // Each case loads a file, runs its checks, and requires each listed line to appear exactly
    // once in the saved text. LineDelay below 100 becomes 100. The buffer size is clamped to
    // 2048..65536 and polling to 10..200. A file list timeout of 50 becomes 200 while 51 is kept.
    // TextTypes gets " mmc" appended unless it already contains "mmc" in lower case, so "MMC bas"
    // gains it and "bas mmcx" does not. An empty value becomes " mmc", which reloads trimmed.
    const std::vector<Case> cases = {
        {"line delay", "[Device]\nLineDelay = 50\n", [](const Settings& s) { EXPECT_EQ(s.LineDelay, 100); },
         {"LineDelay = 100"}},
        {"line delay kept", "[Device]\nLineDelay = 100\n", [](const Settings& s) { EXPECT_EQ(s.LineDelay, 100); }, {}},
        {"buffer low, polling low", "[Device]\nComms buffer size = 1000\nSerial polling interval = 5\n",
         [](const Settings& s) { EXPECT_EQ(s.CommsBufferSize, 2048); EXPECT_EQ(s.SerialPollingInterval, 10); }, {}},
        {"buffer high, polling high", "[Device]\nComms buffer size = 100000\nSerial polling interval = 500\n",
         [](const Settings& s) { EXPECT_EQ(s.CommsBufferSize, 65536); EXPECT_EQ(s.SerialPollingInterval, 200); }, {}},
        {"file list timeout 50", "[Device]\nFile list timeout = 50\n",
         [](const Settings& s) { EXPECT_EQ(s.FileListTimeout, 200); }, {"File list timeout = 200"}},
        {"file list timeout 51", "[Device]\nFile list timeout = 51\n",
         [](const Settings& s) { EXPECT_EQ(s.FileListTimeout, 51); }, {"File list timeout = 51"}},
        {"line ending names", "[Device]\nTx Line ending = crlf\nRx Line ending = CR\n",
         [](const Settings& s) {
             // The names crlf and CR map to the control characters whatever their case, but the
             // file keeps the names as they were written.
             EXPECT_EQ(s.TxLineEnding, QStringLiteral("\r\n"));
             EXPECT_EQ(s.RxLineEnding, QStringLiteral("\r"));
         },
         {"Tx Line ending = crlf", "Rx Line ending = CR"}},
        {"text types without mmc", "[General]\nTextTypes = bas txt\n",
         [](const Settings& s) { EXPECT_EQ(s.TextTypes, QStringLiteral("bas txt mmc")); }, {}},
        {"text types MMC", "[General]\nTextTypes = MMC bas\n",
         [](const Settings& s) { EXPECT_EQ(s.TextTypes, QStringLiteral("MMC bas mmc")); }, {}},
        {"text types mmcx", "[General]\nTextTypes = bas mmcx\n",
         [](const Settings& s) { EXPECT_EQ(s.TextTypes, QStringLiteral("bas mmcx")); }, {}},
        // Read back, the leading blank is trimmed: " mmc" becomes "mmc".
        {"text types empty", "[General]\nTextTypes =\n",
         [](const Settings& s) { EXPECT_EQ(s.TextTypes, QStringLiteral(" mmc")); }, {}, false},
        {"VT mode out of range", "[VTterminal]\nVT Mode = 7\n", [](const Settings& s) { EXPECT_EQ(s.VtMode, 0); },
         {"VT Mode = 0"}},
        {"VT mode negative", "[VTterminal]\nVT Mode = -1\n", [](const Settings& s) { EXPECT_EQ(s.VtMode, 0); }, {}},
        {"VT mode kept", "[VTterminal]\nVT Mode = 4\n", [](const Settings& s) { EXPECT_EQ(s.VtMode, 4); }, {}},
        {"terminal sizes low",
         "[VTterminal]\nCharacters per line = 0\nNumber of rows = -3\nDefault Characters per line = -1\n"
         "Default Number of rows = 0\nScroll back buffer = -5\nFont size = 0\nTab stops = 0\n",
         // Out of range: the defaults, never a 1-point font or "254 x 1 char".
         [](const Settings& s) {
             // VT Mode outside 0..4 becomes 0 (7 and -1), and 7 is written back as 0. Terminal
             // values out of range fall back to their defaults (101 columns, 40 rows, 1024 lines,
             // 9 point, 8 tab stops) rather than to the nearest limit.
             EXPECT_EQ(s.TerminalColumns, 101);
             EXPECT_EQ(s.TerminalRows, 40);
             EXPECT_EQ(s.DefaultColumns, 101);
             EXPECT_EQ(s.DefaultRows, 40);
             EXPECT_EQ(s.ScrollBackBuffer, 1024);
             EXPECT_EQ(s.TerminalFontSize, 9);
             EXPECT_EQ(s.TabStops, 8);
         },
         {}},
        {"terminal sizes high",
         "[VTterminal]\nCharacters per line = 300\nNumber of rows = 1000\nDefault Characters per line = 255\n"
         "Default Number of rows = 256\nScroll back buffer = 70000\nFont size = 500\nTab stops = 100000\n",
         [](const Settings& s) {
             EXPECT_EQ(s.TerminalColumns, 101);
             EXPECT_EQ(s.TerminalRows, 40);
             EXPECT_EQ(s.DefaultColumns, 101);
             EXPECT_EQ(s.DefaultRows, 40);
             EXPECT_EQ(s.ScrollBackBuffer, 1024);
             EXPECT_EQ(s.TerminalFontSize, 9);
             EXPECT_EQ(s.TabStops, 8);
         },
         {}},
        {"terminal sizes at their limits",
         "[VTterminal]\nCharacters per line = 254\nNumber of rows = 1\nScroll back buffer = 0\nFont size = 4\n"
         "Tab stops = 255\n",
         [](const Settings& s) {
             // The lowest and highest values accepted: 254 columns, 1 row, 0 scroll-back lines, a
             // 4 point font and 255 tab stops.
             EXPECT_EQ(s.TerminalColumns, 254);
             EXPECT_EQ(s.TerminalRows, 1);
             EXPECT_EQ(s.ScrollBackBuffer, 0);
             EXPECT_EQ(s.TerminalFontSize, 4);
             EXPECT_EQ(s.TabStops, 255);
         },
         {}},
        {"negative delays",
         "[Device]\nATTiny85 chr delay = -4\nReconect automatically delay = -1\n"
         "[VTterminal]\nAutosave end delay = -1500\n",
         [](const Settings& s) {
             // Negative delays become 0, not the default.
             EXPECT_EQ(s.Attiny85CharDelay, 0);
             EXPECT_EQ(s.ReconnectDelay, 0);
             EXPECT_EQ(s.AutosaveEndDelay, 0);
         },
         {}},
        {"extra line pixels", "[VTterminal]\nExtra Line Pixels = 3\n",
         [](const Settings& s) { EXPECT_EQ(s.ExtraLinePixels, 4); }, {"Extra Line Pixels = 3"}},
        {"light background", "[VTterminal]\nVT Terminal dark background = 0\n",
         [](const Settings& s) {
             // Dark background = 0 swaps the defaults to a white background and black text. In the
             // case just above, Extra Line Pixels 3 loads as 4, yet the saved file keeps the
             // stored 3.
             EXPECT_EQ(s.DefaultBackColour, 0xFFFFFF);
             EXPECT_EQ(s.DefaultForeColour, 0x000000);
             EXPECT_EQ(s.CurrentBackColour, 0xFFFFFF);
         },
         {}},
        {"window rectangles",
         "[Windows]\nmainx = 1900\nMainY = -5\nMainW = 50\nMainH = 40\nHelpX = -300\nHelpY = -9\n"
         "FileX = abc\nFileY =\nHintX = 5000\n",
         [](const Settings& s) {
             // Key names match whatever their case ("mainx"), and the file is written back with
             // the canonical spelling "MainX = 1820". Text that is not a number ("abc") or is
             // empty reads as 0.
             EXPECT_EQ(s.MainWindowRect, (WindowRect{1820, 10, 500, 550}));
             EXPECT_EQ(s.HelpWindowRect, (WindowRect{0, 0, 700, 560}));
             EXPECT_EQ(s.FileWindowRect, (WindowRect{0, 0, 880, 400}));
             EXPECT_EQ(s.HintWindowRect, (WindowRect{1820, 200, 400, 600}));
         },
         {"MainX = 1820"}},
        {"duplicate keys: first counts, written once", "[Windows]\nMainX = 300\nMAINX = 400\n",
         [](const Settings& s) { EXPECT_EQ(s.MainWindowRect.x, 300); }, {"MainX = 300"}},
        {"colours in $, % and decimal",
         "[Colours]\nVT Red = 205\nVT Green = %1100110100000000\nVT Blue = $e10000\nVT White = zz\n"
         "VT Black = $123456789\n",
         [](const Settings& s) {
             // Decimal, %-binary and $-hex values are accepted: %1100110100000000 is 0xCD00. Text
             // that cannot be parsed gives 0. Colours are written as "$" and six upper-case hex
             // digits, keeping the low 24 bits, so $123456789 is written as $456789.
             EXPECT_EQ(s.VtRed, 0x0000CD);
             EXPECT_EQ(s.VtGreen, 0x00CD00);
             EXPECT_EQ(s.VtBlue, 0xE10000);
             EXPECT_EQ(s.VtWhite, 0);
         },
         {"VT Red = $0000CD", "VT Green = $00CD00", "VT Blue = $E10000", "VT White = $000000",
          "VT Black = $456789"}},
        {"value holding =", "[Network]\nWelcome message = a = b\n",
         [](const Settings& s) { EXPECT_EQ(s.WelcomeMessage, QStringLiteral("a = b")); }, {"Welcome message = a = b"}},
        // Kept as stored: the window reads an index outside the table as no family.
        {"family index outside the table", "[Device types]\nDefault family index = 11\n",
         [](const Settings& s) { EXPECT_EQ(s.DefaultFamilyIndex, 11); }, {"Default family index = 11"}},
        {"family index negative", "[Device types]\nDefault family index = -2\n",
         [](const Settings& s) { EXPECT_EQ(s.DefaultFamilyIndex, -2); }, {"Default family index = -2"}},
        {"family index last row", "[Device types]\nDefault family index = 10\n",
         [](const Settings& s) { EXPECT_EQ(s.DefaultFamilyIndex, 10); }, {}},
        {"old build: built-in rows replace stored ones",
         "[Info]\nBuild date = 2023/09/04\n[Device types]\nType0 = mine|auto|\n",
         [](const Settings& s) { EXPECT_EQ(s.FamilyList, BuiltInFamilyList()); },
         {"Type10 = command|||0|1|0|files|0|1|0|0"}},
        {"new build: only Type7, three fields, written as Type0",
         "[Info]\nBuild date = 2023/09/05\n[Device types]\nType7 = mine|autostart|\\026\nType8 = |auto|\n"
         "Default family index = 0\n",
         [](const Settings& s) {
             // With the build date in [Info] new enough, stored rows replace the built-in table.
             // The older build date in the case above restores the built-in rows. The row stored
             // as Type7 becomes the first entry and is written as Type0. Its "autostart" field
             // reads as "autosave", fields not stored become empty or 0, and all eleven fields are
             // written.
             ASSERT_EQ(s.FamilyList.size(), 2u);
             EXPECT_EQ(s.FamilyList[0].Fname, QStringLiteral("mine"));
             EXPECT_EQ(s.FamilyList[0].autostart, QStringLiteral("autosave"));
             EXPECT_EQ(s.FamilyList[0].filesCMD, QString());
             EXPECT_EQ(s.FamilyList[0].drives, 0);
             EXPECT_EQ(s.FamilyList[0].flash, 0);
             EXPECT_EQ(s.FamilyList[0].fnstart, 0);
             EXPECT_EQ(s.DefaultFamilyIndex, 0);
         },
         {"Type0 = mine|autosave|\\026|0|0|0||0|0|0|0"}},
        {"presets and macros keep everything after the first bar",
         "[myDeviceList]\nDevice0 = pico|'target port\\ttyACM0:115200 s\\picomite|x\nDevice3 = empty|\n"
         "Device5 = board|'target ip\\10.0.0.2\n"
         "[Macros]\nMacro0 = Say|PRINT \"a|b\"\nMacro2 = Blank|\nMacro4 = nobar\n",
         [](const Settings& s) {
             // Each entry splits at its first "|" only. A preset with an empty value loads but is
             // not written, so "board" is saved as Device1. A macro with no bar gets an empty body
             // and is written with a trailing "|". Gaps in the numbering are closed on save.
             ASSERT_EQ(s.Presets.size(), 3u);
             EXPECT_EQ(s.Presets[0], (Preset{"pico", "'target port\\ttyACM0:115200 s\\picomite|x"}));
             EXPECT_EQ(s.Presets[1], (Preset{"empty", ""}));
             EXPECT_EQ(s.Presets[2], (Preset{"board", "'target ip\\10.0.0.2"}));
             ASSERT_EQ(s.Macros.size(), 3u);
             EXPECT_EQ(s.Macros[0], (Macro{"Say", "PRINT \"a|b\""}));
             EXPECT_EQ(s.Macros[1], (Macro{"Blank", ""}));
             EXPECT_EQ(s.Macros[2], (Macro{"nobar", ""}));
         },
         {"Device0 = pico|'target port\\ttyACM0:115200 s\\picomite|x", "Device1 = board|'target ip\\10.0.0.2",
          "Macro0 = Say|PRINT \"a|b\"", "Macro1 = Blank|", "Macro2 = nobar|"}},
        {"lists with gaps, two-digit addresses",
         "[Command History]\nCmd0 = RUN\nCmd30 = FILES\nCmd31 = beyond\n"
         "[Recent Folders]\nMRUFile2 = /home/a/\nMRUFile9 = /home/b/\n"
         "[Recent TCPIP connections]\nIPtext00 = 10.0.0.1\nIPtext19 = 10.0.0.2\nIPtext1 = short\n",
         [](const Settings& s) {
             // Cmd31 is past the last accepted index and is ignored. HistoryIndex equals the
             // number of commands kept. IPtext keys use two digits, so "IPtext1" is not read.
             // Every list is renumbered from 0 on save.
             EXPECT_EQ(s.CommandHistory, (QStringList{"RUN", "FILES"}));
             EXPECT_EQ(s.HistoryIndex, 2);
             EXPECT_EQ(s.RecentFolders, (QStringList{"/home/a/", "/home/b/"}));
             EXPECT_EQ(s.RecentTcpip, (QStringList{"10.0.0.1", "10.0.0.2"}));
         },
         {"Cmd1 = FILES", "MRUFile1 = /home/b/", "IPtext01 = 10.0.0.2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataFolder d;
        const Settings s = d.Load(c.file);
        c.check(s);
        const QString written = QString::fromUtf8(d.Save(s));
        const QStringList lines = written.split(QStringLiteral("\r\n"));
        for (const char* line : c.written) {
            // Counting exactly 1 catches both a missing line and a key written twice.
            EXPECT_EQ(lines.count(QString::fromUtf8(line)), 1) << "missing or repeated: " << line;
        }
        // What was written loads into the same values.
        if (c.stable) {
            const Settings again = d.LoadFresh();
            // The text saved from the reloaded file must equal the first save.
            EXPECT_EQ(QString::fromUtf8(d.Save(again)), written);
        }
    }
}

TEST(Settings, ListsThatAreEmptyOrUnsavable) {
    DataFolder d;
    Settings s = d.LoadFresh();
    QByteArray bytes = d.Save(s);
    for (const char* group : {"[myDeviceList]", "[Command History]", "[Macros]", "[Recent Folders]",
                              "[Recent TCPIP connections]"}) {
        // With default values, only [myDeviceList] is written. An empty list produces no group
        // header at all.
        EXPECT_EQ(bytes.contains(group), std::string(group) == "[myDeviceList]") << group;
    }

    // A Linux folder name may hold a line feed; it must not split its line.
    s.RecentFolders = {QStringLiteral("/tmp/a\nb/"), QString(), QStringLiteral("/tmp/c/")};
    for (int i = 0; i < 12; ++i) s.RecentFolders.append(QStringLiteral("/f%1/").arg(i));
    // The preset with an empty value is dropped, so "kept" is renumbered to Device0.
    s.Presets = {{"gone", ""}, {"kept", "'target ip\\h"}};
    s.FamilyList.push_back(DeviceFamily{});  // no name: not written
    bytes = d.Save(s);
    EXPECT_TRUE(bytes.contains("\r\nMRUFile0 = /tmp/ab/\r\nMRUFile1 = /tmp/c/\r\n"));
    EXPECT_TRUE(bytes.contains("\r\nMRUFile9 = /f7/\r\n"));
    EXPECT_FALSE(bytes.contains("MRUFile10"));
    EXPECT_FALSE(bytes.contains("gone"));
    EXPECT_TRUE(bytes.contains("\r\nDevice0 = kept|'target ip\\h\r\n"));
    EXPECT_FALSE(bytes.contains("Type11"));
    const Settings again = d.LoadFresh();
    EXPECT_EQ(again.RecentFolders.size(), 10);
    // The nameless family was not written, so the reload finds only the 11 rows Type0 to Type10.
    EXPECT_EQ(again.FamilyList.size(), 11u);
}

TEST(Settings, MalformedFilesKeepTheOtherKeys) {
    QByteArray garbage;
    // A fixed byte pattern that is the same on every run, with bytes that are not text.
    for (int i = 0; i < 2000; ++i) garbage.append(static_cast<char>((i * 7919) % 256));
    struct Case { const char* name; QByteArray middle; } cases[] = {
        {"binary", garbage},
        {"10 MB line", "Comport = " + QByteArray(10 * 1024 * 1024, 'c')},
        {"header without ]", "[Device"},
        {"keys without =", "no equals sign here\nnor here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataFolder d;
        // The second [Device] header is ignored because the first header of a group wins, so
        // PicoPort keeps its default.
        const Settings s = d.Load("[Device]\nLineDelay = 150\n" + c.middle +
                                  "\n[VTterminal]\nNumber of rows = 30\n[Device]\nPicoPort = ignored\n");
        EXPECT_EQ(s.LineDelay, 150);
        EXPECT_EQ(s.TerminalRows, 30);
        EXPECT_EQ(s.PicoPort, QStringLiteral("not set"));
    }
}

TEST(Settings, AnUnreadableFileIsKeptAsideAndSaidWhileTheDefaultsAreUsed) {
    QByteArray binary;
    for (int i = 0; i < 2000; ++i) binary.append(static_cast<char>((i * 7919) % 256));
    // Binary bytes, and text that holds none of the groups Settings knows, count as unreadable.
    // Empty text, blank lines and a known group spelled in another case do not.
    struct Case { const char* name; QByteArray bytes; bool unreadable; } cases[] = {
        {"binary", binary, true},
        {"text of another program", "hello = world\n[Colors]\nfg = 1\n", true},
        {"empty", "", false},
        {"blank lines", "\r\n  \r\n", false},
        {"one group in another case", "[device]\nLineDelay = 150\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataFolder d;
        const Settings s = d.Load(c.bytes);
        // Compared with a fresh default load rather than a literal, so the case follows any change
        // to the default.
        EXPECT_EQ(s.TerminalRows, DataFolder().LoadFresh().TerminalRows);
        EXPECT_EQ(QFileInfo::exists(d.inf() + ".bad"), c.unreadable);
        EXPECT_EQ(s.LoadProblem.isEmpty(), !c.unreadable) << s.LoadProblem.toStdString();
        if (!c.unreadable) continue;
        EXPECT_EQ(ReadFile(d.inf() + ".bad"), c.bytes);
        EXPECT_TRUE(s.LoadProblem.contains(d.inf() + ".bad")) << s.LoadProblem.toStdString();
        // The next start with the file still bad keeps the first copy too.
        const Settings again = d.LoadFresh();
        // VELK.inf.bad already exists from the first load, so the second copy goes to
        // VELK.inf.bad2 and the first is left as it was.
        EXPECT_EQ(ReadFile(d.inf() + ".bad2"), c.bytes);
        EXPECT_TRUE(again.LoadProblem.contains(d.inf() + ".bad2"));
        // Closing writes the defaults over the bad file; what it held is aside.
        d.Save(again);
        // Saving replaces the bad file with defaults, so the next load reports no problem, and the
        // .bad copy still holds the original bytes.
        EXPECT_TRUE(d.LoadFresh().LoadProblem.isEmpty());
        EXPECT_EQ(ReadFile(d.inf() + ".bad"), c.bytes);
    }
}

TEST(Settings, SaveFailsCleanlyWhenTheFolderCannotBeMade) {
    DataFolder d;
    // A file stands where the folder must be made, so the save has to fail without touching it.
    WriteFile(d.folder() + "blocker", "a file where a folder should be");
    Settings s = d.LoadFresh();
    EXPECT_FALSE(SaveSettings(s, d.folder() + "blocker/VELK.inf"));
    EXPECT_EQ(ReadFile(d.folder() + "blocker"), QByteArray("a file where a folder should be"));
}

TEST(Settings, HelpersForTheWindowCode) {
    struct Colour { int64_t value; const char* text; } colours[] = {
        {0, "$000000"}, {205, "$0000CD"}, {-1, "$FFFFFF"}, {0x1ABCDEF, "$ABCDEF"}, {0xE10000, "$E10000"}};
    for (const Colour& c : colours) EXPECT_EQ(ColourToInfText(c.value), QString::fromUtf8(c.text));

    // The port "TCPIP" gives the "'target ip\" form with the address, and the baud rate is not
    // used. Any other port gives "'target port\port:baud". Both end with " s\" and the variant.
    EXPECT_EQ(BuildManualSetting("TCPIP", "10.0.0.5:23", "38400", "WEBmite"),
              QStringLiteral("'target ip\\10.0.0.5:23 s\\WEBmite"));
    EXPECT_EQ(BuildManualSetting("ttyACM0", "localhost", "115200", "picomite"),
              QStringLiteral("'target port\\ttyACM0:115200 s\\picomite"));
    // No link named: nothing to write, the stored line stays.
    for (const char* port : {"", " "}) EXPECT_EQ(BuildManualSetting(port, "localhost", "115200", "picomite"), "");
    // A blank address with TCPIP also yields nothing to write.
    EXPECT_EQ(BuildManualSetting("TCPIP", " ", "115200", "WEBmite"), "");
}

TEST(Settings, NoArgumentWrappersUseTheDataFolderAndMonitors) {
    DataFolder d;
    WriteFile(d.inf(), "[Windows]\nMainX = 3000\n");
    // The wrappers with no arguments act on the AppSettings object and on the monitors from
    // SetMonitorProvider.
    Settings& app = AppSettings();
    app.DataFolder = d.folder();
    SetMonitorProvider([] { return std::vector<QRect>{QRect(0, 0, 1000, 800)}; });
    LoadSettings();
    // The one monitor is 1000 wide, so MainX 3000 lands at 1000 − 100 = 900.
    EXPECT_EQ(app.MainWindowRect.x, 900);
    app.LastDevice = QStringLiteral("pico|'target ip\\h");
    EXPECT_TRUE(SaveSettings());
    EXPECT_TRUE(ReadFile(d.inf()).contains("\r\nDevice = pico|'target ip\\h\r\n"));
    // Undoes the provider set above once the wrappers have been checked.
    SetMonitorProvider(nullptr);
}

TEST(Settings, CopyInfFilesCopiesBytesExactly) {
    DataFolder d;
    // The explicit length of 21 covers the BOM, CR, LF and the bytes E9 and FF. The NUL appended
    // after it tests that the copy is not a text copy.
    QByteArray bytes("\xEF\xBB\xBF\r\n[Info]\r\nodd = \xE9\xFF", 21);
    bytes.append('\0');
    bytes.append("tail\n");
    WriteFile(d.folder() + "VELK.inf", bytes);
    WriteFile(d.folder() + "empty.inf", QByteArray());

    EXPECT_EQ(CopyInfFile(d.folder() + "VELK.inf", d.folder() + "VELK.inf.bak"), QString());
    EXPECT_EQ(ReadFile(d.folder() + "VELK.inf.bak"), bytes);
    EXPECT_EQ(CopyInfFile(d.folder() + "empty.inf", d.folder() + "empty.bak"), QString());
    EXPECT_EQ(ReadFile(d.folder() + "empty.bak"), QByteArray());

    // The user asked for a copy that cannot be made: a text for the message box.
    EXPECT_NE(CopyInfFile(d.folder() + "Tarvex5.inf", d.folder() + "Tarvex5.inf.bak"), QString());
    EXPECT_FALSE(QFileInfo::exists(d.folder() + "Tarvex5.inf.bak"));
    // The destination lies under an existing file, so it cannot be created.
    EXPECT_NE(CopyInfFile(d.folder() + "VELK.inf", d.folder() + "VELK.inf/x"), QString());
    EXPECT_EQ(QString::fromUtf16(kInfCopies[0].title), QStringLiteral("Copy Tarvex5.inf to:"));
}

TEST(Settings, EncodePassphraseStaysOutOfTheSettingsFile) {
    DataFolder d;
    const QString key = d.folder() + QString::fromUtf16(kPassphraseFileName);
    Settings s = d.LoadFresh();
    // The built-in passphrase is used when no passphrase file exists.
    EXPECT_EQ(s.EncodePassphrase, QString::fromUtf16(kDefaultEncodePassphrase));
    // The built-in passphrase needs no file.
    d.Save(s);
    EXPECT_FALSE(QFile::exists(key));

    // A chosen passphrase goes to its own file, readable by the user only.
    s.EncodePassphrase = QStringLiteral("my own words");
    const QByteArray inf = d.Save(s);
    EXPECT_FALSE(inf.contains("my own words"));
    EXPECT_FALSE(inf.contains("Encode passphrase"));
    EXPECT_EQ(ReadFile(key), "my own words");
    // No group or other bits may be set on the passphrase file, for reading or for writing.
    EXPECT_EQ(QFileInfo(key).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                              QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    EXPECT_EQ(d.LoadFresh().EncodePassphrase, "my own words");

    // An empty file is an empty passphrase; back to the built-in one removes the file.
    WriteFile(key, "");
    // An empty file counts as an empty passphrase, not as a missing one.
    EXPECT_EQ(d.LoadFresh().EncodePassphrase, QString());
    s.EncodePassphrase = QString::fromUtf16(kDefaultEncodePassphrase);
    d.Save(s);
    EXPECT_FALSE(QFile::exists(key));

    // A settings file of an older release that holds one: read, then moved out.
    Settings old = d.Load("[General]\r\nEncode passphrase = older words\r\n");
    // A passphrase found in the settings file is read, then saved to its own file, and the key is
    // left out of the rewritten settings file.
    EXPECT_EQ(old.EncodePassphrase, "older words");
    EXPECT_FALSE(d.Save(old).contains("older words"));
    EXPECT_EQ(ReadFile(key), "older words");
}
