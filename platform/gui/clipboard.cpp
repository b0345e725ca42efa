#include "platform/gui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

void clipboard_set_text(const QString& text) {
    if (QClipboard* c = QGuiApplication::clipboard()) c->setText(text);
}

QString clipboard_get_text() {
    QClipboard* c = QGuiApplication::clipboard();
    return c ? c->text() : QString();
}
