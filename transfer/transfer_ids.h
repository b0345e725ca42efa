#pragma once
// Numbers of the transfers: the events their workers post to the main
// window (window 0) and the fixed texts of the program upload.

constexpr int EventWindowMain = 0;  // posted events go to the main window

constexpr int EventXmodemUploadDone = 65541;
constexpr int EventXmodemUploadStatus = 65542;
constexpr int EventXmodemDownloadDone = 65543;
constexpr int EventXmodemDownloadStatus = 65544;
constexpr int EventUploadDone = 65545;
constexpr int EventUploadProgress = 65546;

// The beginnings of the workers' progress lines, which replace each other:
// the main loop shows them in the notice, and a newer one takes the place of
// one that is still queued (each other text is shown whole, in order).
constexpr const char* SentPrefix = "Sent: ";       // XMODEM upload
constexpr const char* RecvPrefix = "Recv: ";       // XMODEM download

// The queues' pacing timers (one-shot, on window 0).
constexpr int TimerUploadPacing = 250;
constexpr int TimerDownloadPacing = 251;

// The upload thread.
constexpr int UploadProgressEvery = 10;       // lines between progress messages
constexpr int CommandProgressEvery = 5;       // answered lines of a "command" board
constexpr int SavedPolls = 201;               // waits for "Saved" after the end key
constexpr int SavedPollMs = 20;
constexpr int SavedReadMax = 5120;
constexpr const char* SavedWord = "Saved";
constexpr const char* ProgressPrefix = "Progress:";  // program upload

// The front end.
constexpr int BreakWaitLineDelays = 12;      // the first Ctrl+C waits 12 x LineDelay
constexpr int PinWaitLineDelays = 3;         // each PIN read waits 3 x LineDelay
constexpr int PinReads = 20;
constexpr const char* PinQuestion = "Enter PIN or 0 to restart:";
constexpr int Attiny85RunDelayMs = 50;       // RUN after an ATTiny85 upload
constexpr int ThreadEndWaitMs = 1000;        // the worker ends right after its end event

// AutosaveUpload (the flash and library store).
constexpr int AutosaveEndWaitLineDelays = 30;
constexpr int AutosaveSavedPolls = 21;
constexpr int AutosaveSavedPollMs = 200;
