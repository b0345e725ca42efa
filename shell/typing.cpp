// Typing to the board: the small sending helpers the typing files share.
#include "shell/typing.h"

#include "link/app_link.h"
#include "link/codec.h"
#include "platform/clock.h"
#include "shell/settings.h"
#include "shell/typing_internal.h"

void SendBytes(const QByteArray& bytes) {
    SendTypedKeys(AppLink(), bytes);
}

ClockReading ReadClock() {
    // One reading for everything one expansion sends, so midnight cannot
    // split a date from its time.
    ClockReading now;
    now.utc = date_now_utc();
    now.local = now.utc + (date_now() - date_now_utc());
    return now;
}

// Typed, as far as the link is concerned: in order behind the reply keys,
// and not sent while a job holds the link.
void SendLine(const QString& command) { SendBytes(LowBytes(command + AppSettings().TxLineEnding)); }
