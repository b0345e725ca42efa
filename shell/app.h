#pragma once
// The program's main body: start-up, the event loop and the shutdown.
int ApplicationMain(int argc, char** argv);
#include <QByteArray>

// What a second start handed over, posted to the main loop (EventOpenFile).
void HandOverReceived(const QByteArray& data);
