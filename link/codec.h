#pragma once
// Byte rules of the board link, free of I/O: how texts become bytes for the
// board, how reply bytes become text, and the Telnet handling of the first
// data after a connect and of everything shown in the terminal.
#include <QByteArray>
#include <QString>

// The low 8 bits of each UTF-16 unit: typed keys and raw sends go without
// code-page conversion (U+00E9 as E9, U+20AC as AC).
QByteArray LowBytes(const QString& text);

// A command line for SendCommand: the ANSI code page, and in Telnet mode a
// NUL after every CR (the Telnet line end CR NUL).
QByteArray EncodeCommand(const QString& command, bool telnet);

// One chunk of a reply. NUL bytes are dropped and the rest of the chunk is
// still decoded. Telnet mode: one character per byte (same code); otherwise
// the ANSI code page.
QString DecodeReplyChunk(const char* bytes, int count, bool telnet);

// IAC DO (FF FD) or IAC DONT (FF FE) in the bytes before the chunk's first
// zero byte: the board wants to talk Telnet.
bool TelnetDetect(const char* bytes, int count);

// What reaches the terminal: zero bytes are never passed on (the Telnet CR
// NUL line end loses its NUL), a FF right after a FF is dropped (a dropped
// byte still counts as the previous one, fresh for every chunk), every other
// byte is one character of the same code.
QString TelnetFilter(const char* bytes, int count);

// Where the reading of Telnet commands stands between two chunks.
struct TelnetScan {
    enum Step { Data, Command, Option, Sub, SubCommand };
    Step step = Data;
    bool previousFF = false;  // the last byte passed on was an FF
};

// What reaches the terminal in Telnet mode: as TelnetFilter, but the
// negotiation the link answered never shows. IAC WILL, WONT, DO and DONT
// with their option, a subnegotiation up to IAC SE and the other two-byte
// commands are taken out, also across chunks; IAC IAC is one FF (a run of FF
// still gives one); an FF before any other byte stays.
QString TelnetStripCommands(TelnetScan& scan, const char* bytes, int count);

// The 10-byte answer: IAC WILL SGA, IAC DONT LINEMODE, IAC WONT LINEMODE, 00.
const QByteArray& TelnetReply();

// "0D 0A 3E " : each byte as two upper-case hex digits and a blank.
QString HexBytesLine(const char* bytes, int count);

// A reply as SendCommandAndPrint prints it: at most two trailing CR or LF
// characters cut.
QString TrimReplyEnd(QString reply);
