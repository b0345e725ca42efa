/*
 * Supplies the process-wide clock used through clock.h: a real clock built on steady_clock, time()
 * and localtime_r, and an atomic pointer that each free function reads on every call. A test can
 * therefore install a VirtualClock at any time. The calendar formatter turns seconds since 1970
 * into date fields by arithmetic alone, without the C library's time conversion.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace {
class RealClock : public ClockSource {
public:
    int64_t ms() override {
        using namespace std::chrono;
        // The steady clock's epoch is arbitrary, so only differences between two readings mean
        // anything.
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void sleep(int ms) override {
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    int64_t utc_seconds() override { return static_cast<int64_t>(std::time(nullptr)); }
    int64_t local_offset_seconds(int64_t utc) override {
        time_t t = static_cast<time_t>(utc);
        struct tm local {};
        localtime_r(&t, &local);
        // tm_gmtoff is the offset in seconds for that instant, so daylight saving in force then is
        // included.
        return local.tm_gmtoff;
    }
};

RealClock g_real;
// The pointer is not owned: an installed source must outlive every call made while it is
// installed.
std::atomic<ClockSource*> g_source{&g_real};

// Civil date from days since 1970 (Howard Hinnant's algorithm).
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // Day 0 traces to y 1969, month 1, day 1, and m <= 2 then lifts y to 1970, giving 1970-01-01.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

QString two(int64_t v) { return QString::number(v).rightJustified(2, u'0'); }
}  // namespace

void clock_set_source(ClockSource* source) { g_source.store(source ? source : &g_real); }
int64_t clock_ms() { return g_source.load()->ms(); }
void sleep_ms(int ms) { g_source.load()->sleep(ms); }

int64_t date_now() {
    ClockSource* c = g_source.load();
    int64_t utc = c->utc_seconds();
    // The sum counts seconds on the local wall clock, so date_format of it prints local date and
    // time.
    return utc + c->local_offset_seconds(utc);
}

int64_t date_now_utc() { return g_source.load()->utc_seconds(); }

QString date_format(const QString& mask, int64_t seconds) {
    // Floors toward minus infinity. For -1, days is -1 and rest is 86399, which prints 1969-12-31
    // 23:59:59.
    int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    int64_t rest = seconds - days * 86400;
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    QString out;
    for (qsizetype i = 0; i < mask.size();) {
        QStringView tail = QStringView(mask).mid(i);
        // %yyyy is tried before %yy so a four-digit mask is not read as %yy followed by "yy". A
        // lone % or an unknown mask is copied as is.
        if (tail.startsWith(u"%yyyy")) { out += QString::number(y).rightJustified(4, u'0'); i += 5; }
        else if (tail.startsWith(u"%yy")) { out += two(y % 100); i += 3; }
        else if (tail.startsWith(u"%mm")) { out += two(m); i += 3; }
        else if (tail.startsWith(u"%dd")) { out += two(d); i += 3; }
        else if (tail.startsWith(u"%hh")) { out += two(rest / 3600); i += 3; }
        else if (tail.startsWith(u"%ii")) { out += two(rest / 60 % 60); i += 3; }
        else if (tail.startsWith(u"%ss")) { out += two(rest % 60); i += 3; }
        else { out += mask[i]; ++i; }
    }
    return out;
}

int64_t VirtualClock::ms() { return now_ms_.load(); }
// Virtual milliseconds add to the start time in whole seconds, so 1999 ms advance it by 1.
int64_t VirtualClock::utc_seconds() { return utc_ + now_ms_.load() / 1000; }
void VirtualClock::advance(int64_t ms) { now_ms_.fetch_add(ms); }
