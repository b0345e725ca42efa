// Shows the file manager beside the main window, connected to velk-boardsim
// with a few files, and saves the screen as a PNG to be looked at by eye;
// with more names, also the screen while ">>>" sends a file and after it:
//   xvfb-run -a -s "-screen 0 1700x900x24" file_manager_shot OUT.png [DURING.png [AFTER.png]]
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>

#include <cstdio>

#include "e2e_support.h"
#include "filemanager/file_manager_ids.h"
#include "filemanager/file_manager_state.h"
#include "platform/events.h"
#include "platform/gui/controls.h"
#include "platform/gui/file_list.h"
#include "platform/gui/window_frame.h"
#include "platform/gui/windows.h"
#include "program_harness.h"
#include "shell/main_menu.h"
#include "filemanager/file_manager.h"
#include "shell/main_window_ids.h"
#include "shell/notice.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"

namespace {
// Creates any missing parent folders first, so nested names like "GAMES/PACMAN.BAS" land in their
// subfolder; the file holds size bytes of 'x', and if it cannot be opened it is simply not
// written.
void MakeFile(const QString& path, int size) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(size, 'x'));
}
}  // namespace

int main(int argc, char** argv) {
    // Only the first image name is required; wrong usage exits with 2, while failures later on
    // exit with 1.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.png [DURING.png]\n", argv[0]);
        return 2;
    }
    EnsureApplication();
    // Both folders are removed when main returns: board_files is handed to the simulator as its
    // file store, and pc becomes the PC-side folder shown in the file manager.
    QTemporaryDir board_files, pc;
    for (auto [name, size] : {std::pair{"TEST.BAS", 1234}, {"DATA.TXT", 5}, {"GAMES/PACMAN.BAS", 77},
                              {"LIB/GRAPHICS.INC", 4096}, {"README.TXT", 310}})
        MakeFile(board_files.path() + u'/' + QString::fromUtf8(name), size);
    for (auto [name, size] : {std::pair{"blink.bas", 420}, {"clock.bas", 2310}, {"notes.txt", 88},
                              {"projects/x.bas", 1}, {"games.zip", 5120}})
        MakeFile(pc.path() + u'/' + QString::fromUtf8(name), size);

    e2e::Board board({"--family", "picomite", "--files", board_files.path().toStdString()});
    ProgramRun run(e2e::DeviceInf());
    // Without a serial connection there is nothing to show, so the shot is abandoned with exit
    // code 1.
    if (!e2e::ConnectSerial(board.port())) {
        std::fprintf(stderr, "no connection to the simulator\n");
        return 1;
    }
    // Waits for the board's "> " prompt so the board is ready before the windows are arranged.
    ProgramRun::wait_for_text(QStringLiteral("> "));
    // Moves the main window to 10,30 and keeps its size.
    window_set_place(WindowMain, QRect(10, 30, window_place(WindowMain).width(), window_place(WindowMain).height()));
    const QRect main = window_get(WindowMain)->frameGeometry();
    Settings& s = AppSettings();
    // The file manager goes 20 pixels right of the main window's frame. For example, a frame whose
    // right edge is at 700 puts it at 720,30 with size 880x420.
    s.FileWindowRect = {main.right() + 20, 30, 880, 420};
    s.PcFolder = pc.path() + u'/';
    control_set_text(ControlDeviceType, QStringLiteral("picomite"));
    ProgramRun::change(ControlDeviceType);
    // The wait below is the only check that this menu item opened the file manager.
    ProgramRun::menu(ItemModeFirst + 4);
    // Waits up to 20000 for the window to be open and for the device list to hold more than three
    // lines, so the board's files are listed before the grab.
    if (!ProgramRun::pump_until([] { return window_is_open(WindowFileManager) && FileManager().DeviceFileLines.size() > 3; },
                                20000)) {
        std::fprintf(stderr, "the file manager did not open\n");
        return 1;
    }
    // Selects clock.bas so the shot shows a highlighted entry, then pumps events for 800 so the
    // selection is painted.
    file_list_select(ControlPcList, {QStringLiteral("clock.bas")});
    ProgramRun::pump(800);
    // Grabbing window 0 captures the whole screen, so both windows appear side by side.
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    std::printf("screen %dx%d, file manager at %d,%d %dx%d\n", screen.width(), screen.height(),
                s.FileWindowRect.x, s.FileWindowRect.y, s.FileWindowRect.w, s.FileWindowRect.h);
    if (!screen.save(QString::fromLocal8Bit(argv[1]))) return 1;
    // With a single image name the run ends here.
    if (argc < 3) return 0;

    // A transfer: its notice over the file manager.
    MakeFile(pc.path() + QStringLiteral("/big.dat"), 200000);
    // A 200000-byte file keeps the transfer running long enough for its notice to be caught. The
    // PC list is reloaded so the new file can be selected.
    RefreshPcFileList();
    file_list_select(ControlPcList, {QStringLiteral("big.dat")});
    // Posting a click on ControlCopyToDevice does the same as pressing ">>>".
    ProgramRun::post(WindowFileManager, ControlCopyToDevice, NotifyClick);
    if (!ProgramRun::pump_until([] { return NoticeOpen(); }, 10000)) {
        std::fprintf(stderr, "no notice during the transfer\n");
        return 1;
    }
    // Gives the notice 300 to be painted before the grab.
    ProgramRun::pump(300);
    const QPixmap during = QGuiApplication::primaryScreen()->grabWindow(0);
    if (!during.save(QString::fromLocal8Bit(argv[2]))) return 1;
    if (argc < 4) return 0;
    // And after it.
    ProgramRun::wait_for_text(QStringLiteral("Finished"), 60000);
    ProgramRun::pump(500);
    // Exits with 0 only if the last image saves.
    return QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(argv[3])) ? 0 : 1;
}
