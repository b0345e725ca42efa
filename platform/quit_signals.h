#pragma once
// SIGINT and SIGTERM become a close request of window 0 (so the settings are
// still written); SIGPIPE is ignored, so a peer that went away never kills
// the program. Needs a QCoreApplication.
void quit_signals_install();
