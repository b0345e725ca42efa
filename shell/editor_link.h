#pragma once
// The program's side of the companion-editor servers: starting and stopping
// them, their events, the delayed "/load", and the data port's share of the
// router.
#include "platform/events.h"

void StartEditorServers();
void StopEditorServers();
void OnServerStatus(const ShellEvent& e);
void OnServerData(const ShellEvent& e);
// Timer 146: loads the file named by the last "/load".
void OnControlLoadTimer();
