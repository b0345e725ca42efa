/*
 * Checks that date_format expands its percent masks for a fixed UTC time, and that a VirtualClock
 * installed with clock_set_source drives clock_ms, sleep_ms, date_now_utc and date_now.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"

TEST(DateFormat, Masks) {
    // 2024-05-23 13:04:09
    const int64_t t = 1716469449;
    EXPECT_EQ(date_format("%yyyy/%mm/%dd", t), "2024/05/23");
    EXPECT_EQ(date_format("%dd/%mm/%yy %hh:%ii:%ss", t), "23/05/24 13:04:09");
    // A percent sign that starts no mask is copied through unchanged.
    EXPECT_EQ(date_format("100%", t), "100%");
    EXPECT_EQ(date_format("%yyyy-%mm-%dd", 0), "1970-01-01");
    EXPECT_EQ(date_format("%yyyy-%mm-%dd", 951782400), "2000-02-29");  // leap day
}

TEST(VirtualClock, DrivesClockAndDate) {
    // The second argument, 3600, appears only as the gap between date_now and date_now_utc.
    VirtualClock vc(1716469449, 3600);
    clock_set_source(&vc);
    int64_t start = clock_ms();
    // The exact 60000 ms difference requires sleep_ms to advance the virtual clock rather than the
    // real one.
    sleep_ms(60000);
    EXPECT_EQ(clock_ms() - start, 60000);
    EXPECT_EQ(date_now_utc(), 1716469449 + 60);
    EXPECT_EQ(date_now(), 1716469449 + 60 + 3600);
    // Resetting the source keeps later tests on the real clock.
    clock_set_source(nullptr);
}
