#pragma once
// The help viewer (window 189): the companion editor's help and the MMBasic
// syntax reference, local HTML pages in the data folder.
#include <QString>

#include "platform/events.h"

inline const QString kEditorHelpPage = QStringLiteral("html2/index.htm");
inline const QString kSyntaxHelpPage = QStringLiteral("html/index.htm");
// VELK's own pages, in "help/" beside the program: shown in place of a page
// the data folder does not hold (the index for the editor help, and a page
// that says where the MMBasic manual goes).
inline const QString kOwnHelpFolder = QStringLiteral("help/");
inline const QString kOwnHelpIndex = QStringLiteral("index.htm");
inline const QString kOwnSyntaxPage = QStringLiteral("mmbasic.htm");
inline const QString kFileManagerHelpPage = QStringLiteral("filemanager.htm");

// VELK's own help folder for a program in `program_folder` ("/" at the end):
// share/velk/help of an installed program (program_folder/../share/velk/help)
// when it holds the index, else help/ beside the program (the build tree).
QString OwnHelpFolder(const QString& program_folder);

// Percent-encodes every UTF-8 byte outside A-Z a-z 0-9 and
// @ ! # $ & ' ( ) * , - . / : ; = ? _ ~ as "%" and two upper-case hex digits.
QString url_encode(const QString& text);
// The address of a page in the data folder. File paths go through the local
// file rules, so a "#" or "?" in a folder name stays part of the path.
QString HelpPageAddress(const QString& data_folder, const QString& page);

// Opens the viewer at HelpWindowRect, or brings it to the front.
void OpenHelpViewer();
// Shows a page of the data folder, else VELK's own page for it beside the
// program; when neither is there, a short message.
void ShowHelpPage(const QString& page);
// One of VELK's own pages, in the viewer, brought to the front.
void ShowOwnHelpPage(const QString& page);
// Menu item 62 "Help": the viewer on the editor help, or on the file
// manager's page while the file manager is open.
void OnHelpMenu();
// Events of window 189: its buttons, resize and close request.
void OnHelpWindowEvent(const ShellEvent& e);
