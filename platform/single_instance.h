#pragma once
// One running VELK per user. A second start hands its command-line text to
// the running one over a per-user local socket and ends after the running one
// acknowledged it.
#include <QByteArray>
#include <QString>

#include <functional>

enum class InstanceRole { Primary, HandedOver, Failed };

struct InstanceOutcome {
    InstanceRole role = InstanceRole::Failed;
    QString error;
};

// Longest wait for the running instance to take a hand-over.
constexpr int kHandOverTimeoutMs = 5000;

// A running instance is only talked to when the process at the other end of
// its socket belongs to this user (SO_PEERCRED); hand-overs from processes of
// other users are dropped unread.
//
// `payload` is what a second start sends (the joined command line as UTF-8
// followed by one zero byte). When no instance answers, this process becomes
// the running one: from then on every hand-over is passed to `on_receive`
// (on the thread that runs the Qt loop) and acknowledged.
InstanceOutcome single_instance_start(const QString& name, const QByteArray& payload,
                                      std::function<void(const QByteArray&)> on_receive,
                                      int timeout_ms = kHandOverTimeoutMs);
// Only tries to hand `payload` over (no server is started, no Qt
// application is needed): HandedOver, Primary when nobody answered, or
// Failed when the running one took the text but never acknowledged it.
InstanceOutcome single_instance_hand_over(const QString& name, const QByteArray& payload,
                                          int timeout_ms = kHandOverTimeoutMs);
void single_instance_stop();
// The socket for this user, in a folder only this user can reach: the
// runtime folder ($XDG_RUNTIME_DIR) when it is a folder of this user with no
// access for others, else a folder "velk-UID" of mode 0700 in the temporary
// folder, made when missing. A folder found there that is not a real folder
// of this user with mode 0700 is refused: the result is then empty and
// *error says why (another local user could otherwise pre-create it).
QString single_instance_default_name(QString* error = nullptr);
