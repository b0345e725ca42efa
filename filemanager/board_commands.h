#pragma once
// The file manager's board-side buttons and the transfer buttons: the board
// commands they send, the questions they ask and the queues they start.

void DeleteDeviceFiles();
void LoadSelectedDeviceFile();
void CopyDeviceFilesToPc();     // "<<<"
void OnEditDeviceProgram();     // "Edit" on the board side
void CopyBetweenDrives(bool aToB);
void OnDriveButton(int control);  // ControlDriveA or ControlDriveB
void OnNewDeviceFolder();
void OnCopyToDevice();          // ">>>" (the program view hands over to OnCopyToFlash)
void OnSendArchive();           // "Zip>"
void OnAbortTransfer();
// "Zip>" reads the archive's entries on a worker: true while one does.
bool ArchiveReadBusy();
// Shutdown: the reading is dropped, its worker given up after wait_ms.
void StopArchiveReads(int wait_ms);
// The end of "<<<" after its pause: the PC list is read again.
void OnCopyToPcTimer();

// The transfer queues' question: TFTP only while the file manager is open
// and its "TFTP" box is shown and ticked.
bool FileManagerChoosesTftp();
