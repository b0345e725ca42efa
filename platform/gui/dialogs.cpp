/*
 * Carries every modal dialog through one replaceable backend. The public dialog_* functions fill a
 * DialogRequest, and ask() checks that it runs on the GUI thread, runs the request on the
 * installed backend and hands back the DialogAnswer, which the caller unpacks. QtDialogs maps each
 * kind to a Qt dialog, while ScriptedDialogs records each request and answers from its queue. The
 * backend sits in one function-local static, so installing another changes the handling of every
 * later call.
 */
#include "platform/gui/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <algorithm>

#include "platform/gui/fonts.h"
#include "platform/gui/gui_thread.h"

namespace {
// Dialogs are parented to whichever window is active at the moment they open.
QWidget* dialog_parent() { return QApplication::activeWindow(); }

// CRLF is replaced before lone CR so that it becomes one break, not two: "a\r\nb" gives "a\nb",
// and "a\rb" also gives "a\nb".
QString with_line_breaks(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

}  // namespace

// "label|pattern|label|pattern" to Qt's "label (pattern);;..." filters; a
// pattern list may be separated by ";" as the program writes it.
QStringList QtFileFilters(const QString& filters) {
    // Items are read in label/pattern pairs: "Basic|*.bas;*.txt|All|*" gives "Basic (*.bas *.txt)"
    // and "All (*)". A trailing label with no pattern is dropped, because i + 1 < size fails for
    // it.
    QStringList parts = filters.split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString pattern = parts[i + 1];
        pattern.replace(u';', u' ');
        // A label that shows its pattern already ("Basic (*.bas)") keeps it once.
        const QString shown = QStringLiteral(" (") + pattern + u')';
        out.append(parts[i].endsWith(shown) ? parts[i] : parts[i] + shown);
    }
    // Empty input, or a lone label, still yields one catch-all filter, so filters.first() in run
    // always has an element.
    if (out.isEmpty()) out.append(QStringLiteral("All files (*)"));
    return out;
}

namespace {

class QtDialogs : public DialogBackend {
public:
    DialogAnswer run(const DialogRequest& r) override {
        DialogAnswer a;
        switch (r.kind) {
        case DialogKind::Message: a.button = message(r); break;
        case DialogKind::Input: {
            bool ok = false;
            const auto echo = (r.flags & DialogInputMasked) ? QLineEdit::Password : QLineEdit::Normal;
            QString t = QInputDialog::getText(dialog_parent(), r.title, with_line_breaks(r.text), echo, r.initial, &ok);
            // On cancel the text is emptied even if something was typed, since empty means
            // cancelled to callers.
            a.text = ok ? t : QString();
            break;
        }
        case DialogKind::SaveFile: {
            QStringList filters = QtFileFilters(r.filters);
            // selected_filter counts from 1. Zero, a negative number or one past the end falls
            // back to the first filter; for example, 3 with two filters selects the first.
            QString selected = filters.value(r.selected_filter - 1, filters.first());
            a.text = QFileDialog::getSaveFileName(dialog_parent(), r.title, r.initial, filters.join(QStringLiteral(";;")),
                                                  &selected);
            // If the returned text is not in the list, indexOf gives -1, which becomes 0 and is
            // then clamped to 1.
            a.filter = static_cast<int>(filters.indexOf(selected)) + 1;
            if (a.filter < 1) a.filter = 1;
            break;
        }
        case DialogKind::Font: {
            bool ok = false;
            QFont start(font_resolve_face(r.initial));
            if (r.size > 0) start.setPointSize(r.size);
            // The upright style of normal weight is preselected, whatever
            // the face calls it ("Regular", "Book"); left to itself the
            // dialog may pick "Oblique". QFontDatabase::italic() says false
            // for an oblique style, so the style's font is asked instead.
            for (const QString& style : QFontDatabase::styles(start.family())) {
                // std::max keeps the probe size positive when no size (0) was given.
                const QFont styled = QFontDatabase::font(start.family(), style, std::max(1, r.size));
                if (styled.style() != QFont::StyleNormal || styled.weight() != QFont::Normal) continue;
                start.setStyleName(style);
                break;
            }
            QFont f = QFontDialog::getFont(&ok, start, dialog_parent(), QString(), QFontDialog::MonospacedFonts);
            // A cancelled dialog leaves text empty, which dialog_font turns into chosen = false.
            if (ok) {
                a.text = f.family();
                a.size = f.pointSize();
            }
            break;
        }
        case DialogKind::Folder:
            a.text = QFileDialog::getExistingDirectory(dialog_parent(), r.title, r.initial);
            break;
        }
        return a;
    }

private:
    static int message(const DialogRequest& r) {
        QMessageBox box(dialog_parent());
        box.setWindowTitle(r.title);
        box.setText(with_line_breaks(r.text));
        switch (r.buttons) {
        case DialogYesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        case DialogYesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        default:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        }
        switch (box.exec()) {
        case QMessageBox::Yes: return AnswerYes;
        case QMessageBox::No: return AnswerNo;
        case QMessageBox::Ok: return AnswerOk;
        // Cancel and any other close (such as the window's close button) count as OK on an OK-only
        // box and as Cancel otherwise.
        default: return r.buttons == DialogOk ? AnswerOk : AnswerCancel;
        }
    }
};

std::unique_ptr<DialogBackend>& backend() {
    static std::unique_ptr<DialogBackend> b;
    return b;
}

DialogAnswer ask(const DialogRequest& r) {
    gui_thread_only("A dialog");
    // The Qt backend is created on first use and again after dialogs_set_backend(nullptr) clears
    // the slot.
    if (!backend()) backend() = std::make_unique<QtDialogs>();
    return backend()->run(r);
}
}  // namespace

DialogAnswer ScriptedDialogs::run(const DialogRequest& request) {
    // The request is recorded before answering, so tests see even the dialogs that had no scripted
    // answer.
    seen.push_back(request);
    if (answers.empty()) {
        DialogAnswer a;
        // With the queue empty, a default DialogAnswer means AnswerCancel with empty text, except
        // that an OK-only message gets AnswerOk.
        if (request.kind == DialogKind::Message && request.buttons == DialogOk) a.button = AnswerOk;
        return a;
    }
    DialogAnswer a = answers.front();
    // Answers are consumed front first, in the order the dialogs are asked.
    answers.erase(answers.begin());
    return a;
}

void dialogs_set_backend(std::unique_ptr<DialogBackend> b) { backend() = std::move(b); }

// The returned reference stays valid only until another backend is installed, because replacing
// the static destroys this one.
ScriptedDialogs& dialogs_use_scripted() {
    auto s = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs& ref = *s;
    backend() = std::move(s);
    return ref;
}

int dialog_message(const QString& title, const QString& text, int buttons) {
    DialogRequest r;
    r.kind = DialogKind::Message;
    r.title = title;
    r.text = text;
    r.buttons = buttons;
    return ask(r).button;
}

QString dialog_input(const QString& title, const QString& prompt, const QString& initial, int flags) {
    DialogRequest r;
    r.kind = DialogKind::Input;
    r.flags = flags;
    r.title = title;
    r.text = prompt;
    r.initial = initial;
    return ask(r).text;
}

SaveFileChoice dialog_save_file(const QString& title, const QString& default_path, const QString& filters,
                                int selected_filter) {
    DialogRequest r;
    r.kind = DialogKind::SaveFile;
    r.title = title;
    r.initial = default_path;
    r.filters = filters;
    r.selected_filter = selected_filter;
    DialogAnswer a = ask(r);
    return {a.text, a.filter};
}

FontChoice dialog_font(const QString& face, int size, int flags) {
    DialogRequest r;
    r.kind = DialogKind::Font;
    r.initial = face;
    r.size = size;
    r.flags = flags;
    DialogAnswer a = ask(r);
    FontChoice c;
    // A scripted answer with an empty face also counts as not chosen, whatever size it carries.
    c.chosen = !a.text.isEmpty();
    c.face = a.text;
    c.size = a.size;
    return c;
}

QString dialog_folder(const QString& title, const QString& start_folder) {
    DialogRequest r;
    r.kind = DialogKind::Folder;
    r.title = title;
    r.initial = start_folder;
    QString folder = ask(r).text;
    // "/home/x" becomes "/home/x/", "/" stays as it is, and a cancelled empty result stays empty.
    if (!folder.isEmpty() && !folder.endsWith(u'/')) folder += u'/';
    return folder;
}
