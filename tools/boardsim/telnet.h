// The Telnet layer of a WebMite console: the greeting it sends on connect,
// CR NUL and doubled FF on output, and how it reads input.
#pragma once

#include <string>
#include <string_view>

namespace boardsim {

// IAC WILL SGA, IAC DO SGA, IAC WILL ECHO, IAC DO LINEMODE, IAC DONT LINEMODE, NUL.
inline constexpr std::string_view kTelnetGreeting{
    "\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x01\xFF\xFD\x22\xFF\xFE\x22\x00", 16};

// CR becomes CR NUL and FF is doubled.
std::string telnet_escape(std::string_view bytes);

struct TelnetInput {
    bool prev_cr = false;  // a NUL right after CR is line-end padding
    bool prev_ff = false;  // the first FF of a pair was passed on
};

// One received chunk: a chunk that starts with FF is a negotiation and is
// dropped whole (as the firmware does); otherwise NUL after CR is dropped and
// FF FF becomes FF.
std::string telnet_unescape(TelnetInput& st, std::string_view chunk);

}  // namespace boardsim
