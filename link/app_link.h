#pragma once
// The program's one link and the device-specification parser's values, for
// every subsystem that talks to the board.
#include "link/device_spec.h"
#include "link/link.h"

Link& AppLink();
// The parser's process-wide values: the device type and the upload options
// of the last parse.
DeviceSpecState& SpecState();
