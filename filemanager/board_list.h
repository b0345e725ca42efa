#pragma once
// The board side of the file manager: asking the board for its files or its
// program memory and flash slots, collecting the reply and showing it.
#include <QString>

// Asks the board for the lines of the current view and shows them.
void RefreshDeviceFileList();
// Collects the reply to `command`, just sent; disposes of it by ListingMode
// (a program listing is saved, or handed to the editor when
// EditAfterDownload is set, without its echoed command and the prompt).
void CollectDeviceListing(const QString& command = {});
// Shows DeviceFileLines in the board list when the window exists.
void ShowDeviceFileList();
// A double click on the board list.
void ChangeDeviceDirectory();
void OnRefreshDeviceFiles();
void OnToggleFlashView();
