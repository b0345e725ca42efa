#pragma once
// The program's main body: start-up, the event loop and the shutdown.
int ApplicationMain(int argc, char** argv);
