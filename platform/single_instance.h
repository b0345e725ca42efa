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
// The socket for this user: in the user's runtime folder.
QString single_instance_default_name();
