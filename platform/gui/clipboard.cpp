/*
 * Puts plain text on the application clipboard or reads it back; each call does nothing, or
 * returns empty, when no clipboard object exists.
 */
#include "platform/gui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

void clipboard_set_text(const QString& text) {
    if (QClipboard* c = QGuiApplication::clipboard()) c->setText(text);
}

void clipboard_set_selection_text(const QString& text) {
    QClipboard* c = QGuiApplication::clipboard();
    if (c && c->supportsSelection()) c->setText(text, QClipboard::Selection);
}

QString clipboard_get_text() {
    QClipboard* c = QGuiApplication::clipboard();
    return c ? c->text() : QString();
}
