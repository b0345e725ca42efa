/*
 * Hands the command line to ApplicationMain and returns its exit status.
 */
#include "shell/app.h"

int main(int argc, char** argv) { return ApplicationMain(argc, argv); }
