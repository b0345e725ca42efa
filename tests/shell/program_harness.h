#pragma once
// Runs the whole program in-process on Qt's offscreen platform: a fresh
// data folder, an optional settings file, the real start-up and shutdown,
// and small helpers to click, choose menu items and read the terminal.
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

#include <sys/types.h>

class ProgramRun {
public:
    // `inf` holds settings lines grouped as "[Group]\nKey = value\n..."; it is
    // written as VELK.inf before the start, with free server ports added
    // where it names none.
    explicit ProgramRun(const QString& inf = {});
    // `before_start` runs after the process defaults were set and before the
    // start-up (a command-line file, the device watcher's roots).
    ProgramRun(const QString& inf, const std::function<void()>& before_start);
    ~ProgramRun();
    // The program's shutdown (the destructor runs it when a test did not).
    void stop();

    QString data_folder() const;
    // Runs Qt's loop for a while, or until the condition holds.
    static void pump(int ms);
    static bool pump_until(const std::function<bool()>& done, int limit_ms = 5000);

    // A control event of a window, as from the user; the loop then runs 10 ms.
    static void post(int window, int control, int type);
    static void click(int control);  // of the main window
    static void change(int control);
    static void menu(int item);
    // Every line of the terminal (scroll-back included) joined by LF.
    static QString terminal_text();
    static bool wait_for_text(const QString& text, int limit_ms = 5000);

private:
    QTemporaryDir dir_;
    bool running_ = true;
};

// A fake companion editor: a socket listening on 127.0.0.1 at a free port.
class FakeEditor {
public:
    FakeEditor();
    ~FakeEditor();
    FakeEditor(const FakeEditor&) = delete;
    FakeEditor& operator=(const FakeEditor&) = delete;
    int port() const { return port_; }
    // What the next connection sent until it closed, while the program runs.
    QByteArray receive(int limit_ms);

private:
    int fd_ = -1;
    int client_ = -1;
    int port_ = 0;
};

// The QApplication for the test program (created once).
void EnsureApplication();

// Starts a program (a second VELK) with posix_spawn rather than QProcess:
// QProcess's vfork-style start leaves ThreadSanitizer treating the test as a
// child of a fork, blind to the rest of it. The pid, or -1.
pid_t SpawnProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env);
