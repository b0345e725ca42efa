// Setting the board's clock: the Date$ and Time$ lines, and RTC SETTIME.
#include "link/app_link.h"
#include "link/codec.h"
#include "link/command_line.h"
#include "platform/clock.h"
#include "shell/settings.h"
#include "shell/typing.h"
#include "shell/typing_internal.h"

void SendClockLines() { SendBytes(LowBytes(ClockLines(ReadClock().local, AppSettings().TxLineEnding))); }

void SendRtcSetTime() {
    const int64_t now = ReadClock().local;
    SendLine(QStringLiteral("RTC SETTIME ") + date_format(QStringLiteral("%yy,%mm,%dd"), now) + u',' +
             date_format(QStringLiteral("%hh,%ii,%ss"), now));
}
