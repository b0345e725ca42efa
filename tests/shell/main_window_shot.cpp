// Draws the main window with the default settings into a PNG, to be looked
// at by eye:  xvfb-run -a main_window_shot OUT.png [full-menus 0|1]
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include "platform/gui/menus.h"
#include "platform/gui/window_frame.h"
#include "platform/gui/windows.h"
#include "shell/main_window.h"
#include "shell/settings.h"
#include "shell/shell_ids.h"
#include "shell/shell_state.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.png [full-menus 0|1]\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    Settings& s = AppSettings();
    LoadSettings(s, QStringLiteral("/nonexistent-velk-shot/VELK.inf"), {QRect(0, 0, 1920, 1080)});
    s.ShowFullMenus = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1;
    // A stand-in for the real menu bar, so that its height counts.
    MainHooks().BuildMainMenu = [] {
        std::vector<DropDownSpec> bar;
        for (const char* t : {"Setup", "Edit", "Presets", "Action", "View", "Mode", "Help"})
            bar.push_back(DropDownSpec{QString::fromUtf8(t), {MenuItemSpec{1, QStringLiteral("-")}}});
        menu_bar_set(WindowMain, bar);
    };
    CreateMainWindow();
    LayoutMainWindow();
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    LayoutMainWindow();
    QApplication::processEvents();

    ShellWindow* w = window_get(WindowMain);
    const QRect place = window_place(WindowMain);
    std::printf("window %dx%d, menu bar %d, content %dx%d, terminal %dx%d\n", place.width(), place.height(),
                window_menu_bar_height(WindowMain), window_content_size(WindowMain).width(),
                window_content_size(WindowMain).height(), s.VtWidth, s.VtHeight);
    if (!w->grab().save(QString::fromLocal8Bit(argv[1]))) return 1;
    return 0;
}
