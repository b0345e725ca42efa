/*
 * Tests the shared debug log: AppendDebugLog keeps a line plus a newline only while
 * AppSettings().DebugMode is set, TakeDebugLog hands back everything gathered and empties the log,
 * and CopyDebugLog puts that text on the clipboard. The fixture turns debug mode on and drains the
 * log before each test, then drains it and turns the mode off after, so no test sees another's
 * lines.
 */
#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>

#include <atomic>
#include <thread>
#include <vector>

#include "shell/debug_log.h"
#include "shell/settings.h"

namespace {
class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppSettings().DebugMode = 1;
        TakeDebugLog();
    }
    void TearDown() override {
        TakeDebugLog();
        AppSettings().DebugMode = 0;
    }
};
}  // namespace

TEST_F(DebugLogTest, ConcurrentAppendersAndCopiesLoseAndSplitNothing) {
    constexpr int kThreads = 6, kEach = 2000;
    std::atomic<bool> done{false};
    QString collected;
    // Copies run while the appenders write, as "Copy log data" may.
    std::thread copier([&] {
        while (!done) collected += TakeDebugLog();
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) AppendDebugLog(QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(40, u'x'));
        });
    for (auto& w : writers) w.join();
    done = true;
    copier.join();
    collected += TakeDebugLog();

    ASSERT_TRUE(collected.endsWith(u'\n'));
    // The last newline is cut off before splitting; otherwise split would add an empty last entry
    // and the count would be 12001 instead of 6 × 2000 = 12000.
    const QStringList lines = collected.left(collected.size() - 1).split(u'\n');
    ASSERT_EQ(lines.size(), kThreads * kEach);
    QSet<QString> unique;
    for (const QString& l : lines) {
        ASSERT_TRUE(l.startsWith(QStringLiteral("thread ")) && l.endsWith(QString(40, u'x'))) << l.toStdString();
        unique.insert(l);
    }
    // Equal counts of lines and of distinct lines show that no line was handed out twice by
    // overlapping takes.
    EXPECT_EQ(unique.size(), kThreads * kEach);
}

TEST_F(DebugLogTest, NothingIsKeptWithDebugModeOffAndACopyEmptiesTheLog) {
    AppendDebugLog("one");
    AppendDebugLog("");
    EXPECT_EQ(TakeDebugLog(), "one\n\n");
    EXPECT_EQ(TakeDebugLog(), "");
    AppSettings().DebugMode = 0;
    AppendDebugLog("ignored");
    EXPECT_EQ(TakeDebugLog(), "");
}

#include "platform/gui/clipboard.h"
#include "shell_window_fixture.h"

TEST_F(ShellWindowTest, CopyLogDataPutsTheLogOnTheClipboardAndEmptiesIt) {
    AppSettings().DebugMode = 1;
    AppendDebugLog("Sent: 41 42");
    CopyDebugLog();
    EXPECT_EQ(clipboard_get_text(), "Sent: 41 42\n");
    CopyDebugLog();
    EXPECT_EQ(clipboard_get_text(), "");
}
