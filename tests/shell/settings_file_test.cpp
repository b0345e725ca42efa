/*
 * Checks SettingsFile, a reader and writer for grouped "key = value" text, through its in-memory
 * API (load_bytes, to_bytes) and its file API (open, create, close). The reading cases pin how
 * groups and keys are matched, how integers are parsed and which encodings are accepted. The
 * writing cases pin the exact bytes produced. The file cases check that close writes only after a
 * change and leaves the old file whole when a write fails. Every read or write applies to the
 * group last passed to select_group, so each access here follows a select_group call.
 */
#include <gtest/gtest.h>

#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <csignal>
#include <limits>

#include "platform/settings_file.h"

namespace {

// Builds a SettingsFile from bytes in memory, so the parsing cases need no disk.
SettingsFile Parse(const QByteArray& bytes) {
    SettingsFile f;
    f.load_bytes(bytes);
    return f;
}

// Selects the group before every read because reads apply to the current group. The "<absent>"
// fallback tells a missing key apart from a key with an empty value.
QString Read(SettingsFile& f, const char* group, const char* key, const char* fallback = "<absent>") {
    f.select_group(QString::fromUtf8(group));
    return f.read_string(QString::fromUtf8(key), QString::fromUtf8(fallback));
}


}  // namespace

TEST(SettingsFile, ReadingRules) {
    // Lines end in CRLF, a lone CR and a lone LF, so each of them must end a line. "key two" reads
    // as empty only if the lone CR after the first key splits it from the next line.
    SettingsFile f = Parse(
        "stray = before any group\r\n"
        "[Alpha]\r\n"
        "  \t key one \t=  value with = inside \t\r"
        "KEY TWO=\n"
        "; comment = not a key\n"
        "Dup = first\r\n"
        "dup = second\r\n"
        "[beta\n"                       // header without "]"
        "x=1\n"
        "[ALPHA]\n"                     // a second header of the same group
        "late = unseen\n");
    // The Beta case shows that a header missing its "]" still opens a group named by the rest of
    // the line. The stray case shows that a key before any header belongs to no group.
    struct Case { const char* group; const char* key; const char* want; } cases[] = {
        {"Alpha", "key one", "value with = inside"},
        {"alpha", "KEY ONE", "value with = inside"},   // ASCII case ignored
        {"Alpha", "key two", ""},                      // empty value, not the default
        {"Alpha", "Dup", "first"},                     // first match wins
        {"Alpha", "; comment", "<absent>"},
        {"Alpha", "x", "<absent>"},                    // belongs to the next group
        {"Alpha", "late", "<absent>"},                 // first header wins
        {"Beta", "x", "1"},
        {"Gamma", "x", "<absent>"},
        {"Alpha", "stray", "<absent>"},
    };
    for (const Case& c : cases) {
        // All cases share one EXPECT line, so the trace names the group and key of a failing case.
        SCOPED_TRACE(std::string(c.group) + "/" + c.key);
        EXPECT_EQ(Read(f, c.group, c.key), QString::fromUtf8(c.want));
    }
}

TEST(SettingsFile, ReadInt) {
    // The cases show the parsing rules. An optional sign is followed by leading digits, and
    // trailing text is ignored ("-17x" gives -17). Non-numeric or empty text gives 0, not the
    // fallback. Values out of range saturate at the int32 limits. "$" is not read as hex. Only an
    // absent key yields the fallback 7.
    SettingsFile f = Parse(
        "[g]\nplain=42\nsigned= -17x\nplus=+5\nword=abc\nempty=\nhuge=99999999999\ntiny=-99999999999\n"
        "hex=$10\n");
    f.select_group(u"g");
    struct Case { const char16_t* key; int32_t want; } cases[] = {
        {u"plain", 42}, {u"signed", -17}, {u"plus", 5}, {u"word", 0}, {u"empty", 0},
        {u"huge", std::numeric_limits<int32_t>::max()}, {u"tiny", std::numeric_limits<int32_t>::min()},
        {u"hex", 0}, {u"absent", 7},
    };
    for (const Case& c : cases) EXPECT_EQ(f.read_int(QStringView(c.key), 7), c.want) << QString::fromUtf16(c.key).toStdString();
}

TEST(SettingsFile, Encodings) {
    // é and € are the single bytes E9 and 80 in Windows-1252, so one expected string checks all
    // three encodings.
    const QString cafe = QString::fromUtf16(u"caf\u00e9 \u20ac");
    struct Case { const char* name; QByteArray bytes; } cases[] = {
        {"UTF-8 with BOM", QByteArray("\xEF\xBB\xBF[g]\r\nv=") + cafe.toUtf8()},
        {"UTF-8 without BOM", QByteArray("[g]\r\nv=") + cafe.toUtf8()},
        {"Windows-1252", QByteArray("[g]\r\nv=caf\xE9 \x80")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFile f = Parse(c.bytes);
        EXPECT_EQ(Read(f, "g", "v"), cafe);
        // A rewrite is UTF-8 and reads back the same, so nothing degrades run by run.
        f.write_string(u"other", QStringLiteral("x"));
        SettingsFile again = Parse(f.to_bytes());
        EXPECT_EQ(Read(again, "g", "v"), cafe);
    }
}

TEST(SettingsFile, WritingLayout) {
    // The expected bytes show the layout. The output starts with a UTF-8 BOM and a blank line.
    // Every line ends in CRLF and " = " stands between key and value. A blank line comes before
    // each later group. CR and LF are dropped from values, so "x\r\ny" becomes "xy". Comments are
    // written as "; " lines.
    SettingsFile f = Parse("[One]\r\na = 1\r\nb = 2\r\n[Two]\r\nc = 3\r\n");
    f.select_group(u"one");
    f.write_string(u"A", QStringLiteral("10"));      // replaced in place, key spelling kept
    f.write_string(u"new", QStringLiteral("x\r\ny"));  // appended at the end of the group
    f.add_comment(QStringLiteral("after new"));
    f.select_group(u"Empty");                         // nothing written: never appears
    f.select_group(u"Three");
    f.add_comment(QStringLiteral("top"));
    f.write_int(u"big", int64_t(0x1FFFFFFFF));        // low 32 bits, signed
    // 0x1FFFFFFFF keeps its low 32 bits, 0xFFFFFFFF, which is -1 as a signed int32, hence "big =
    // -1".
    EXPECT_EQ(f.to_bytes(), QByteArray("\xEF\xBB\xBF\r\n"
                                       "[One]\r\n"
                                       "a = 10\r\n"
                                       "b = 2\r\n"
                                       "new = xy\r\n"
                                       "; after new\r\n"
                                       "\r\n[Two]\r\n"
                                       "c = 3\r\n"
                                       "\r\n[Three]\r\n"
                                       "; top\r\n"
                                       "big = -1\r\n"));
}

TEST(SettingsFile, WritesOnlyWhenChangedAndThroughATemporaryFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("s.inf");
    const QByteArray original("[g]\nk=v\n");
    WriteFile(path, original);

    SettingsFile f;
    ASSERT_TRUE(f.open(path));
    f.select_group(u"g");
    EXPECT_EQ(f.read_string(u"k", QString()), QStringLiteral("v"));
    EXPECT_TRUE(f.close());
    EXPECT_EQ(ReadFile(path), original);  // read only: untouched

    ASSERT_TRUE(f.open(path));
    f.select_group(u"g");
    f.write_string(u"k", QStringLiteral("w"));
    EXPECT_TRUE(f.close());
    // After a change the whole file is rewritten in the writer's layout, so the input line "k=v"
    // comes back as "k = w" with a BOM and CRLF.
    EXPECT_EQ(ReadFile(path), QByteArray("\xEF\xBB\xBF\r\n[g]\r\nk = w\r\n"));

    // A missing file is no error and reads as empty.
    EXPECT_FALSE(f.open(dir.filePath("none.inf")));
    f.select_group(u"g");
    EXPECT_EQ(f.read_string(u"k", QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_TRUE(f.close());
    // Closing after reads alone creates nothing, even when the path was missing.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("none.inf")));
}

TEST(SettingsFile, FailedWriteKeepsTheOldFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("s.inf");
    WriteFile(path, "[g]\nk=old\n");

    // A full disk, simulated with a file-size limit (root ignores permissions).
    struct rlimit saved{};
    // A soft RLIMIT_FSIZE of 64 bytes makes writes past that size fail. SIGXFSZ is ignored so the
    // process gets a write error instead of being killed. The 500-character value pushes the file
    // past the limit.
    getrlimit(RLIMIT_FSIZE, &saved);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    SettingsFile f;
    f.open(path);
    f.select_group(u"g");
    f.write_string(u"k", QString(500, u'n'));
    const bool ok = f.close();

    // The limit and the handler are restored before the checks, so a failing check cannot leave
    // them in place for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadFile(path), QByteArray("[g]\nk=old\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"s.inf"});  // no temporary left

    // A folder that cannot exist.
    SettingsFile g;
    // s.inf is a plain file, so no folder can be made beneath it and close must report failure.
    g.create(path + "/sub/s.inf");
    g.select_group(u"g");
    g.write_string(u"k", QStringLiteral("v"));
    EXPECT_FALSE(g.close());
}

TEST(SettingsFile, MalformedInputLosesNoOtherKey) {
    // A fixed seed gives the same garbage on every run, so a failure can be reproduced.
    QRandomGenerator rng(1234);
    QByteArray garbage(4096, '\0');
    for (char& c : garbage) c = static_cast<char>(rng.bounded(256));
    QByteArray no_newline_garbage = garbage;
    // With CR and LF replaced, the garbage forms one single line between head and tail.
    no_newline_garbage.replace('\r', 'x').replace('\n', 'x');

    const QByteArray head = "[g]\r\nbefore = 1\r\n";
    // The tail starts with CRLF so a middle part without a line end still ends before the [g2]
    // header.
    const QByteArray tail = "\r\n[g2]\r\nafter = 2\r\n";
    struct Case { const char* name; QByteArray middle; } cases[] = {
        {"binary garbage line", no_newline_garbage},
        {"binary garbage lines", "\r\n" + garbage + "\r\n"},
        {"10 MB line", "long = " + QByteArray(10 * 1024 * 1024, 'x')},
        {"header without ]", "[open header\r\nstill = 3"},
        {"keys without =", "just words\r\n\t  more words\r\n"},
        {"NUL bytes", QByteArray("nul = a\0b", 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFile f = Parse(head + c.middle + tail);
        EXPECT_EQ(Read(f, "g", "before"), QStringLiteral("1"));
        EXPECT_EQ(Read(f, "g2", "after"), QStringLiteral("2"));
        // Rewriting keeps everything: a second parse and write give the same bytes.
        f.write_string(u"added", QStringLiteral("3"));
        const QByteArray once = f.to_bytes();
        SettingsFile again = Parse(once);
        // A second parse and write giving the same bytes shows that the written form is a fixed
        // point.
        EXPECT_EQ(again.to_bytes(), once);
        EXPECT_EQ(Read(again, "g2", "after"), QStringLiteral("2"));
    }
}
