#pragma once
// Millisecond clock, sleeps and the calendar, behind a seam so that tests can
// run long waits on virtual time.
#include <QString>
#include <atomic>
#include <cstdint>

class ClockSource {
public:
    virtual ~ClockSource() = default;
    virtual int64_t ms() = 0;            // monotonic milliseconds
    virtual void sleep(int ms) = 0;
    virtual int64_t utc_seconds() = 0;   // seconds since 1970, UTC
    virtual int64_t local_offset_seconds(int64_t utc) = 0;
};

// Installs a clock for the whole process (nullptr restores the real one).
void clock_set_source(ClockSource* source);

int64_t clock_ms();
void sleep_ms(int ms);
// Seconds since 1970 counted in local time.
int64_t date_now();
// Seconds since 1970, UTC (the \D and \H escapes).
int64_t date_now_utc();
// Formats seconds since 1970 with the masks %yyyy %yy %mm %dd %hh %ii %ss;
// every other character is copied.
QString date_format(const QString& mask, int64_t seconds);

// A clock for tests: time moves only when sleep() or advance() is called.
class VirtualClock : public ClockSource {
public:
    explicit VirtualClock(int64_t utc_start = 1718000000, int64_t offset = 0)
        : utc_(utc_start), offset_(offset) {}
    int64_t ms() override;
    void sleep(int ms) override { advance(ms); }
    int64_t utc_seconds() override;
    int64_t local_offset_seconds(int64_t) override { return offset_; }
    void advance(int64_t ms);

private:
    std::atomic<int64_t> now_ms_{0};
    int64_t utc_;
    int64_t offset_;
};
