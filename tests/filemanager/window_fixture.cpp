/*
 * Sets up and tears down what every file manager window test runs in: one QApplication kept for
 * the whole process, an event loop that runs GUI calls from workers and passes all other events to
 * the file manager, scripted dialogs, a virtual clock, settings pointing at a temporary PC folder,
 * and hooks that read the fixture's family field and record program launches. The application link
 * is marked connected over a fake wire whose write handler plays the board: each complete line
 * comes back echoed with the test's answer and a prompt, and AUTOSAVE holds the prompt back until
 * Ctrl+Z or Ctrl+C. Tests drive the window through act() and wait for board workers through
 * settle(). TearDown settles first, then resets the hooks, link, clock, launcher, settings and
 * dialogs that SetUp changed.
 */
#include "window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <memory>

#include "filemanager/board_list.h"
#include "filemanager/flash_store.h"
#include "filemanager/file_manager.h"
#include "filemanager/file_manager_state.h"
#include "link/app_link.h"
#include "platform/gui/event_loop.h"
#include "platform/gui/registry.h"
#include "platform/gui/timers.h"
#include "platform/gui/windows.h"
#include "platform/jobs.h"
#include "platform/process.h"
#include "transfer/transfer_queue.h"

// Looks the name up case-insensitively, so "armmite" finds the "ARMmite" row. A name with no row
// gets a default-constructed family, whose empty Fname the FindFamily hook below turns into
// std::nullopt.
FileManagerFamily TestFamily(const QString& name) {
    // Static, so the table is built once and shared by every test.
    static const std::vector<FileManagerFamily> rows = {
        {QStringLiteral("ARMmite"), 1, QStringLiteral("files"), 0, 13},
        {QStringLiteral("CMM2"), 1, QStringLiteral("ls"), 0, 30},
        {QStringLiteral("picomite"), 2, QStringLiteral("files"), 1, 30},
        {QStringLiteral("picoVGA"), 2, QStringLiteral("files"), 1, 30},
        {QStringLiteral("micromite"), 0, QString(), 1, 0},
        {QStringLiteral("maximite"), 2, QStringLiteral("files"), 0, 0},
        {QStringLiteral("mini"), 0, QString(), 0, 0},
    };
    for (const FileManagerFamily& f : rows)
        if (f.Fname.compare(name, Qt::CaseInsensitive) == 0) return f;
    return {};
}

void FileManagerWindowTest::SetUp() {
    // QApplication keeps references to argc and argv, so they must outlive this call; statics do.
    static int argc = 1;
    static char name[] = "filemanager_window_tests";
    static char* argv[] = {name, nullptr};
    // A process may hold only one QApplication: the first test creates it and later tests reuse
    // it.
    if (!QApplication::instance()) new QApplication(argc, argv);
    ASSERT_TRUE(pc.isValid());
    event_loop_reset();
    // Installed after the reset so it is the only handler for this test.
    event_loop_install([](const ShellEvent& e) {
        // A worker's result comes back as a call for the GUI thread.
        if (e.code == EventGuiCall) {
            if (e.call) e.call();
            return;
        }
        OnFileManagerEvent(e);
    });
    dialogs = &dialogs_use_scripted();
    clock_set_source(&clock);

    // A width of 700 is narrower than the buttons need; the window opens at 815 and writes that
    // width back here.
    settings.FileWindowRect = {100, 100, 700, 287};
    // The trailing slash matters: tests compare PcFolder with paths such as pcPath("sub/").
    settings.PcFolder = pc.path() + u'/';
    SetFileManagerSettings(&settings);
    // These states are process-wide, so each test starts them empty.
    FileManager() = FileManagerState{};
    Queues() = TransferQueueState{};
    SetBoardListLimits({});

    FileManagerHooks& h = FileManagerHooksOf();
    h = FileManagerHooks{};
    // Reads the field at call time, so a test can change family any time before it opens the
    // window.
    h.DeviceFamilyText = [this] { return family; };
    h.FindFamily = [](const QString& n) -> std::optional<FileManagerFamily> {
        FileManagerFamily f = TestFamily(n);
        if (f.Fname.isEmpty()) return std::nullopt;
        return f;
    };
    h.LeaveFileManagerMode = [this] { ++leftMode; };
    // Records each launch and reports success; tests that need a failure install their own
    // launcher.
    program_set_launcher([this](const QString& p, const QStringList& a, const QString& f) {
        started.push_back({p, a, f});
        return true;
    });

    Link& link = AppLink();
    LinkInit(link, 16384);
    link.TelnetMode = 0;
    link.Connected = 1;
    wire = InstallFake(link);
    // In AUTOSAVE the board only echoes each line; its prompt comes after
    // the end key (or Ctrl+C).
    auto autosave = std::make_shared<bool>(false);
    wire->on_write = [this, autosave](FakeWire& w, const QByteArray& bytes) {
        // A lone Ctrl+C ends AUTOSAVE even though it gets no reply itself.
        if (bytes == "\x03") *autosave = false;
        // Only a complete line gets an answer; partial writes are just recorded.
        if (!bytes.endsWith('\n')) return;
        const QByteArray answered = answer ? answer(bytes) : QByteArray();
        // Inside AUTOSAVE every line except the one starting with Ctrl+Z is echoed with no prompt.
        if (*autosave && !bytes.startsWith('\x1a')) {
            w.incoming += bytes + answered;
            return;
        }
        const QByteArray saved = savesPrograms && *autosave ? "Saved 16 bytes\r\n" : "";
        *autosave = bytes.toLower().startsWith("autosave") && answered.isEmpty();
        // For "files\r\n" with no answer, the board sends back "files\r\n> ".
        w.incoming += bytes + saved + answered + (*autosave ? "" : "> ");
    };
}

void FileManagerWindowTest::TearDown() {
    // Waits for the workers first so none is still using the link, window or hooks while they are
    // torn down.
    settle();
    window_close(-1);
    // Delivers the deferred deletes now, so widgets scheduled for deletion go before the timers
    // and registry are cleared.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    timer_remove_all();
    event_loop_reset();
    registry_clear();
    LinkInstallTransport(AppLink(), LinkSlotSerial, nullptr);
    AppLink().Connected = 0;
    AppLink().hooks = LinkHooks{};
    clock_set_source(nullptr);
    program_set_launcher({});
    SetFileManagerSettings(nullptr);
    SetBoardListLimits({});
    FileManagerHooksOf() = FileManagerHooks{};
    dialogs_set_backend(nullptr);
}

void FileManagerWindowTest::writeFile(const QString& name, const QByteArray& bytes) const {
    QFile f(pcPath(name));
    // An assertion failure returns from this function at once; QFile's destructor closes the file
    // and writes the bytes out.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList FileManagerWindowTest::sentLines() {
    QString all = QString::fromLatin1(wire->written());
    // Gives the Ctrl+C byte a line of its own: "\x03print mm.hres\r\n" becomes "^C" and "print
    // mm.hres".
    all.replace(QStringLiteral("\x03"), QStringLiteral("^C\r\n"));
    QStringList lines = all.split(QStringLiteral("\r\n"));
    // The final CRLF leaves an empty last piece, which is dropped.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

void FileManagerWindowTest::settle() {
    // Handling a worker's result may start more board work, so the loop repeats until neither the
    // board list nor the flash store is busy.
    while (BoardListBusy() || FlashStoreBusy()) {
        ASSERT_TRUE(WaitForBoardListWorker(60000)) << "the board list is still being read";
        ASSERT_TRUE(WaitForFlashStoreWorker(60000)) << "the flash store is still running";
        // Runs the results the workers posted back as GUI calls.
        event_loop_drain();
    }
}

void FileManagerWindowTest::act(int control, int type, int window, bool wait) {
    ShellEvent e;
    e.window = window;
    e.code = EventControl;
    e.object = control;
    e.type = type;
    OnFileManagerEvent(e);
    // With wait false the worker can still be busy when act returns, so a test can act on a
    // running job.
    if (wait) settle();
}
