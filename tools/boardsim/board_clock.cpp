/*
 * Keeps the board clock and its RTC each as a seconds value plus the host millisecond time at
 * which that value held, so the current time is worked out on every read instead of being ticked.
 * Dates convert to and from seconds since 1970 through a day count. Each of the three set
 * functions checks its DateTime with datetime_valid before it moves a base. The text setters start
 * from the clock's present value and replace only the parsed fields, so setting the date keeps the
 * time of day and setting the time keeps the date. The RTC runs on its own base and reaches the
 * clock only through clock_load_rtc.
 */
#include "tools/boardsim/board_clock.h"

#include <cstdio>
#include <vector>

#include "tools/boardsim/text_util.h"

namespace boardsim {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int kTwoDigitYearBase = 2000;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int& y, int& m, int& d) {
    // The inverse of days_from_civil: the shift by 719468 moves day 0 to 0000-03-01, the start of
    // an era. z = 0 gives back 1970-01-01.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

int days_in_month(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap years: 2024 and 2000 have a 29-day February, 2100 does not. m must be 1 to
    // 12, because it indexes kDays.
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return kDays[m - 1];
}

// Splits "a/b/c" or "a-b-c" (or "a:b:c") into numbers.
std::optional<std::vector<long long>> numbers(std::string_view text, std::string_view seps) {
    // Every part, including the one after the last separator, must parse as an integer, or the
    // whole text is rejected.
    std::vector<long long> out;
    std::string cur;
    for (char c : text) {
        if (seps.find(c) != std::string_view::npos) {
            auto v = parse_int(cur);
            if (!v) return std::nullopt;
            out.push_back(*v);
            cur.clear();
        } else {
            cur += c;
        }
    }
    auto v = parse_int(cur);
    if (!v) return std::nullopt;
    out.push_back(*v);
    return out;
}

}  // namespace

int64_t datetime_to_seconds(const DateTime& dt) {
    return days_from_civil(dt.year, static_cast<unsigned>(dt.month), static_cast<unsigned>(dt.day)) *
               kSecondsPerDay +
           dt.hour * 3600 + dt.minute * 60 + dt.second;
}

DateTime seconds_to_datetime(int64_t s) {
    DateTime dt;
    // C++ division truncates toward zero, so negative inputs need the fix below: s = -1 gives days
    // 0 and rest -1, which becomes days -1 and rest 86399, that is 1969-12-31 23:59:59.
    int64_t days = s / kSecondsPerDay;
    int64_t rest = s % kSecondsPerDay;
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    civil_from_days(days, dt.year, dt.month, dt.day);
    dt.hour = static_cast<int>(rest / 3600);
    dt.minute = static_cast<int>(rest / 60 % 60);
    dt.second = static_cast<int>(rest % 60);
    return dt;
}

bool datetime_valid(const DateTime& dt) {
    // Checks the month before days_in_month runs, since that function indexes its table by month.
    if (dt.year < 1970 || dt.year > 2999 || dt.month < 1 || dt.month > 12) return false;
    if (dt.day < 1 || dt.day > days_in_month(dt.year, dt.month)) return false;
    return dt.hour >= 0 && dt.hour < 24 && dt.minute >= 0 && dt.minute < 60 && dt.second >= 0 &&
           dt.second < 60;
}

void clock_reset(BoardClock& c, int64_t now_ms) {
    c = BoardClock{};
    // DateTime{} holds 2024-01-01 00:00:00.
    c.base_seconds = datetime_to_seconds(DateTime{});
    c.base_ms = now_ms;
}

int64_t clock_seconds(const BoardClock& c, int64_t now_ms) {
    // Elapsed milliseconds are truncated to whole seconds: 1999 ms after base_ms still adds only
    // 1.
    return c.base_seconds + (now_ms - c.base_ms) / 1000;
}

std::string clock_date_text(const BoardClock& c, int64_t now_ms) {
    DateTime dt = seconds_to_datetime(clock_seconds(c, now_ms));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", dt.day, dt.month, dt.year);
    return buf;
}

std::string clock_time_text(const BoardClock& c, int64_t now_ms) {
    DateTime dt = seconds_to_datetime(clock_seconds(c, now_ms));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", dt.hour, dt.minute, dt.second);
    return buf;
}

std::string clock_rtc_text(const BoardClock& c, int64_t now_ms) {
    // The RTC keeps its own base, apart from the clock, and reads "" until clock_set_rtc succeeds.
    if (!c.rtc_set) return "";
    DateTime dt = seconds_to_datetime(c.rtc_base_seconds + (now_ms - c.rtc_base_ms) / 1000);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", dt.year, dt.month, dt.day,
                  dt.hour, dt.minute, dt.second);
    return buf;
}

bool clock_set_date(BoardClock& c, std::string_view text, int64_t now_ms) {
    auto n = numbers(trim(text), "/-");
    if (!n || n->size() != 3) return false;
    DateTime dt = seconds_to_datetime(clock_seconds(c, now_ms));
    dt.day = static_cast<int>((*n)[0]);
    dt.month = static_cast<int>((*n)[1]);
    long long year = (*n)[2];
    // Years below 100 count from 2000, so "5/3/24" gives 05-03-2024; the time of day comes from
    // the current clock value.
    if (year < 100) year += kTwoDigitYearBase;
    dt.year = static_cast<int>(year);
    if (!datetime_valid(dt)) return false;
    c.base_seconds = datetime_to_seconds(dt);
    c.base_ms = now_ms;
    c.last_date_text = std::string(text);
    return true;
}

bool clock_set_time(BoardClock& c, std::string_view text, int64_t now_ms) {
    auto n = numbers(trim(text), ":");
    // Takes two or three fields, and a missing seconds field becomes 0: "12:30" sets 12:30:00 and
    // keeps the current date.
    if (!n || n->size() < 2 || n->size() > 3) return false;
    DateTime dt = seconds_to_datetime(clock_seconds(c, now_ms));
    dt.hour = static_cast<int>((*n)[0]);
    dt.minute = static_cast<int>((*n)[1]);
    dt.second = n->size() == 3 ? static_cast<int>((*n)[2]) : 0;
    if (!datetime_valid(dt)) return false;
    c.base_seconds = datetime_to_seconds(dt);
    c.base_ms = now_ms;
    c.last_time_text = std::string(text);
    return true;
}

bool clock_set_rtc(BoardClock& c, const DateTime& dt, std::string_view text, int64_t now_ms) {
    if (!datetime_valid(dt)) return false;
    c.rtc_set = true;
    c.rtc_base_seconds = datetime_to_seconds(dt);
    c.rtc_base_ms = now_ms;
    c.last_rtc_text = std::string(text);
    return true;
}

bool clock_load_rtc(BoardClock& c, int64_t now_ms) {
    // Copies the RTC's value, still counting from its own base, into the clock and restarts the
    // clock's base at now_ms.
    if (!c.rtc_set) return false;
    c.base_seconds = c.rtc_base_seconds + (now_ms - c.rtc_base_ms) / 1000;
    c.base_ms = now_ms;
    return true;
}

}  // namespace boardsim
