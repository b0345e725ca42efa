#pragma once
// Modal dialogs: message boxes, a one-line input box, the save-file dialog,
// the font dialog and the folder browser. All go through one backend, so
// tests install a scripted one that answers from a queue and records what
// was asked, and no test ever waits on a real modal dialog.
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Buttons of dialog_message.
constexpr int DialogOk = 0;
constexpr int DialogYesNoCancel = 3;
constexpr int DialogYesNo = 4;
// Answers of dialog_message.
constexpr int AnswerOk = 1;
constexpr int AnswerCancel = 2;
constexpr int AnswerYes = 6;
constexpr int AnswerNo = 7;

enum class DialogKind { Message, Input, SaveFile, Font, Folder };

struct DialogRequest {
    DialogKind kind = DialogKind::Message;
    QString title;
    QString text;      // message, prompt
    QString initial;   // input default, default file name, start folder, font face
    QString filters;   // save dialog: "label|pattern|label|pattern..."
    int buttons = DialogOk;
    int selected_filter = 1;  // from 1
    int size = 0;             // font size in points
    int flags = 0;
};

struct DialogAnswer {
    int button = AnswerCancel;  // message box
    QString text;               // input text, chosen path or folder, font face (empty: cancelled)
    int filter = 1;             // chosen save filter, from 1
    int size = 0;               // chosen font size
};

class DialogBackend {
public:
    virtual ~DialogBackend() = default;
    virtual DialogAnswer run(const DialogRequest& request) = 0;
};

// Installs a backend (nullptr: the real Qt dialogs).
void dialogs_set_backend(std::unique_ptr<DialogBackend> backend);

// A scripted backend: answers are taken in order; with none left a dialog
// is answered as cancelled (the message box's OK for an OK-only box).
class ScriptedDialogs : public DialogBackend {
public:
    DialogAnswer run(const DialogRequest& request) override;
    std::vector<DialogAnswer> answers;
    std::vector<DialogRequest> seen;
};
// Installs a fresh scripted backend and returns it (owned by the seam).
ScriptedDialogs& dialogs_use_scripted();

// Returns AnswerOk, AnswerYes, AnswerNo or AnswerCancel. A CR in the text
// breaks the line, as a LF does.
int dialog_message(const QString& title, const QString& text, int buttons = DialogOk);
// Flags of dialog_input.
constexpr int DialogInputMasked = 1;  // the typed text is not shown (a PIN)
// Empty when cancelled.
QString dialog_input(const QString& title, const QString& prompt, const QString& initial = {}, int flags = 0);
struct SaveFileChoice {
    QString path;    // empty when cancelled
    int filter = 1;  // the chosen filter, from 1
};
SaveFileChoice dialog_save_file(const QString& title, const QString& default_path, const QString& filters,
                                int selected_filter = 1);
struct FontChoice {
    bool chosen = false;
    QString face;
    int size = 0;
};
FontChoice dialog_font(const QString& face, int size, int flags = 0);
// The chosen folder with a trailing "/"; empty when cancelled.
QString dialog_folder(const QString& title, const QString& start_folder);

// The file dialog's filters for "label|pattern|...": "label (pattern)" each,
// the pattern shown once.
QStringList QtFileFilters(const QString& filters);
