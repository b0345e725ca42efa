// The board's date and time and its battery-backed RTC, both running on
// from the moment they were set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace boardsim {

struct DateTime {
    int year = 2024, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Seconds since 1970-01-01 00:00:00 (no time zones on a board).
int64_t datetime_to_seconds(const DateTime& dt);
DateTime seconds_to_datetime(int64_t seconds);
bool datetime_valid(const DateTime& dt);

struct BoardClock {
    int64_t base_seconds = 0;  // clock value at base_ms
    int64_t base_ms = 0;       // host milliseconds when it was set
    bool rtc_set = false;
    int64_t rtc_base_seconds = 0;
    int64_t rtc_base_ms = 0;
    std::string last_date_text;  // the texts as the board received them
    std::string last_time_text;
    std::string last_rtc_text;
};

// A board after power-up: 01-01-2024 00:00:00, RTC not set.
void clock_reset(BoardClock& c, int64_t now_ms);

int64_t clock_seconds(const BoardClock& c, int64_t now_ms);

// "dd-mm-yyyy" and "hh:mm:ss", as DATE$ and TIME$ answer.
std::string clock_date_text(const BoardClock& c, int64_t now_ms);
std::string clock_time_text(const BoardClock& c, int64_t now_ms);
// "yyyy-mm-dd hh:mm:ss", or "" when the RTC was never set.
std::string clock_rtc_text(const BoardClock& c, int64_t now_ms);

// DATE$ = "dd/mm/yyyy" (also dd-mm-yyyy, two-digit years); false for a bad date.
bool clock_set_date(BoardClock& c, std::string_view text, int64_t now_ms);
// TIME$ = "hh:mm[:ss]"; false for a bad time.
bool clock_set_time(BoardClock& c, std::string_view text, int64_t now_ms);
// RTC SETTIME year, month, day, hour, minute, second.
bool clock_set_rtc(BoardClock& c, const DateTime& dt, std::string_view text, int64_t now_ms);
// RTC GETTIME: the clock takes the RTC's value; false when the RTC was never set.
bool clock_load_rtc(BoardClock& c, int64_t now_ms);

}  // namespace boardsim
