#pragma once
// Asking the board what it is (the device check's two waits on the board),
// for whichever thread owns the link's reader: a worker, never the window.
#include <QString>

#include <atomic>
#include <optional>

struct Link;

// Ctrl+C and the wait for the prompt, then "PRINT MM.DEVICE$" and the wait
// for the prompt again. Nothing when the board gave no prompt to Ctrl+C (the
// check ends without a word) or when *abort was set; else the reply to the
// question, for DetectDeviceType.
std::optional<QString> AskDeviceName(Link& link, const QString& txLineEnding, const std::atomic<int>* abort);
