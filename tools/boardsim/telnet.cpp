/*
 * Escapes outgoing bytes in one pass. Unescaping carries a TelnetInput between calls, so a CR or
 * FF at the end of one chunk still pairs with the first byte of the next.
 */
#include "tools/boardsim/telnet.h"

namespace boardsim {

namespace {
constexpr char kIac = '\xFF';
}

std::string telnet_escape(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char c : bytes) {
        out += c;
        if (c == '\r') out += '\0';
        else if (c == kIac) out += kIac;
    }
    return out;
}

std::string telnet_unescape(TelnetInput& st, std::string_view chunk) {
    std::string out;
    if (chunk.empty()) return out;
    // Dropping a negotiation also clears that carried state.
    if (chunk[0] == kIac) {
        st = TelnetInput{};
        return out;
    }
    for (char c : chunk) {
        if (c == '\0' && st.prev_cr) {
            st.prev_cr = false;
            continue;
        }
        if (c == kIac && st.prev_ff) {
            st.prev_ff = false;
            continue;
        }
        out += c;
        st.prev_cr = c == '\r';
        st.prev_ff = c == kIac;
    }
    return out;
}

}  // namespace boardsim
