#pragma once
// Wires the transfers to the link, the notice window and the settings.
void TransferStartup();
