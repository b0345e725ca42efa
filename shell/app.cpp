#include "shell/app.h"

#include <QApplication>
#include <QMainWindow>

int ApplicationMain(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("Velk Control Centre"));
    w.show();
    return app.exec();
}
