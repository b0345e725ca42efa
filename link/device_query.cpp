// The device check's questions to the board, asked by the reader's owner.
#include "link/device_query.h"

#include "link/link.h"
#include "link/link_ids.h"

namespace {
// Sent alone as the first command, with a wait for the prompt, before the question is asked.
constexpr char16_t kCtrlC = u'\x03';

// A null pointer means the question can never be stopped; any non-zero value stops it.
bool Stopped(const std::atomic<int>* abort) { return abort && abort->load() != 0; }
}  // namespace

std::optional<QString> AskDeviceName(Link& link, const QString& txLineEnding, const std::atomic<int>* abort) {
    // A timeout reply means no prompt came, so the question is never asked; a stop seen after the
    // send also gives nothing.
    if (SendCommand(link, QString(kCtrlC), WaitForPrompt, abort) == QLatin1String(ReplyTimeout) || Stopped(abort))
        return std::nullopt;
    QString reply = SendCommand(link, QStringLiteral("PRINT MM.DEVICE$") + txLineEnding, WaitForPrompt, abort);
    // A stop that arrives during the second wait discards whatever reply came back.
    if (Stopped(abort)) return std::nullopt;
    return reply;
}
