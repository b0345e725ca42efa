#pragma once
// Numbers and fixed texts of the board link.

// Object number of the serial port (the timers are the shell's).
constexpr int SerialPortId = 40;

// VT modes (the "VT Mode" setting).
constexpr int VtModeTerminal = 0;
constexpr int VtModeExternalHelper = 1;
constexpr int VtModeMonitor = 2;
constexpr int VtModeHexMonitor = 3;
constexpr int VtModeFileManager = 4;

// Results of ReadFromDevice besides a byte count.
constexpr int ReadNoLink = -1;
constexpr int ReadNothing = 0;

// SendCommand waits: > 0 a fixed time in ms, 0 the LineDelay setting.
constexpr int WaitForLineFeed = -1;
constexpr int WaitForPrompt = -2;
constexpr int ReplyPollMs = 20;
constexpr int ReplyPollsLineFeed = 201;
constexpr int ReplyPollsPrompt = 301;
constexpr int ReplyReadMax = 5120;
constexpr const char* ReplyTimeout = "***TIMEOUT***";

// Longest wait of one send for the board to take its bytes (a typed key, a
// command line, a reply): the window never waits longer on the link. A
// worker that sends more passes its own bound.
constexpr int LinkWriteBoundMs = 300;
// The red line for bytes a send could not get out: text, count, ending.
constexpr const char* NotTakingDataText = " The board is not taking data: ";
constexpr const char* NotSentByteText = " byte not sent ";
constexpr const char* NotSentBytesText = " bytes not sent ";
// Longest wait for an ATTiny85 byte to leave the driver before the gap.
constexpr int Attiny85DrainMs = 50;

// Receive pump.
constexpr int PumpHandOverMax = 4096;
constexpr int PumpDeferMin = 1024;
// Longest wait, after a burst's read, for the driver to hand over more.
constexpr int PumpRefillWaitMs = 1;
constexpr int PendingReceiveFactor = 32;
constexpr int TelnetReplySize = 10;

// Connect and the firmware touch.
constexpr int TcpConnectTimeoutMs = 4000;
constexpr int Ch340OpenSpeed = 2400;
constexpr int RetryProbeSpeed = 2400;
constexpr int ConnectSettleMs = 100;
constexpr int TouchProbeSpeed = 115200;
constexpr int TouchSpeed = 1200;
constexpr int TouchPauseMs = 500;
constexpr int BootVolumeCopyPauseMs = 1000;
// An automatic reconnect whose port does not open yet tries again this many
// times, this far apart.
constexpr int ReconnectRetries = 5;
constexpr int ReconnectRetryMs = 1000;
constexpr int RecentTcpipMax = 10;

// What the connection controls show (LinkHooks::ShowConnectionState).
constexpr int LinkUiDisconnected = 0;  // Connect shown, row "not connected"
constexpr int LinkUiConnected = 1;     // Disconnect shown, row "connected"
constexpr int LinkUiFailed = 2;        // buttons unchanged, row "not connected"

// Status line colours through the terminal's escape parser.
constexpr const char* SgrRed = "\x1b[41m";
constexpr const char* SgrGreen = "\x1b[42m";
constexpr const char* SgrReverse = "\x1b[7m";
constexpr const char* SgrNormal = "\x1b[0m";

constexpr const char* PortNotSet = "not set";
constexpr const char* PortTcpip = "TCPIP";
