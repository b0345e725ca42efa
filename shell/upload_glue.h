#pragma once
// The program upload inside the running program: its hooks to the main
// window, the settings and the link, and the handlers the dispatch calls.
#include <QString>
#include <QStringList>

// Start-up: fills the upload's hooks.
void UploadStartup();
// "AUTOSAVE code": the clipboard's text is uploaded as a program.
void UploadClipboard();
// A text dropped on the terminal.
void UploadDroppedText(const QString& text);
// A path whose name VELK cannot open (not UTF-8) gets a line saying so;
// true when it was refused.
bool RefuseUnusablePath(const QString& path);
// The file named on the command line, once the window stands: it takes the
// link as a hand-over does, waiting behind the job that holds it.
void LoadStartupFile(const QString& path);
// A file handed over by a second instance: firmware, a program, or a file
// that is sent to the board.
void ProcessHandedOverFile(const QString& path);
// Files dropped on the main window or the terminal: the upload queue.
void SendDroppedFiles(const QStringList& files);
