#pragma once
// The byte/character state machine of the terminal. It only splits the input
// into text runs, control characters and escape sequences with their
// parameters; what they mean is the handler's business.
//
// States: 0 text, 1 after ESC, 2 control sequence (ESC "["), 3 private
// control sequence (ESC "[" "?"). Parameters are numbered 1 to 9; a tenth and
// later parameter keep adding digits to the ninth. Values saturate.
//
// Handler interface:
//   Text(const Unit* begin, const Unit* end)  ordinary characters in state 0
//   Control(char16_t ch)                      BS, TAB, LF, CR or DEL in state 0
//   EscapeFlush()                             any character after ESC arrived
//   EscDispatch(char16_t ch)                  ESC followed by ch (not "[" or ESC)
//   CsiDispatch(const VtParser&, char16_t ch) final character of ESC "["
//   PrivateDispatch(const VtParser&, char16_t ch)  final 0x40..0x7E of ESC "[?"
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

constexpr int ParserText = 0;
constexpr int ParserEscape = 1;
constexpr int ParserCsi = 2;
constexpr int ParserPrivateCsi = 3;

constexpr int CsiParamCount = 9;
constexpr int64_t CsiParamLimit = 0x7FFFFFFF;

constexpr char16_t CharBS = 8;
constexpr char16_t CharTAB = 9;
constexpr char16_t CharLF = 10;
constexpr char16_t CharCR = 13;
constexpr char16_t CharESC = 27;
constexpr char16_t CharDEL = 127;

struct VtParser {
    int ParserState = ParserText;
    int64_t CsiParams[CsiParamCount + 1] = {}; // [1]..[9]
    int CsiIndex = 1;
};

// 1 for the characters that end a text run: BS, TAB, LF, CR, ESC, DEL.
// Every other character, other control characters included, is text.
inline constexpr std::array<uint8_t, 128> VtRunBreak = [] {
    std::array<uint8_t, 128> t{};
    t[CharBS] = t[CharTAB] = t[CharLF] = t[CharCR] = t[CharESC] = t[CharDEL] = 1;
    return t;
}();

inline void VtClearParams(VtParser& p) {
    for (int i = 1; i <= CsiParamCount; ++i) p.CsiParams[i] = 0;
    p.CsiIndex = 1;
}

inline void VtAddDigit(VtParser& p, char16_t ch) {
    int64_t& v = p.CsiParams[p.CsiIndex];
    v = v * 10 + (ch - u'0');
    if (v > CsiParamLimit) v = CsiParamLimit;
}

template <class Unit>
inline bool VtBreaksRun(Unit u) {
    auto c = static_cast<std::make_unsigned_t<Unit>>(u);
    return c < 128 && VtRunBreak[c];
}

template <class Unit, class Handler>
void VtParserFeed(VtParser& p, const Unit* s, size_t n, Handler& h) {
    const Unit* end = s + n;
    while (s < end) {
        if (p.ParserState == ParserText) {
            const Unit* run = s;
            while (s < end && !VtBreaksRun(*s)) ++s;
            if (s != run) h.Text(run, s);
            if (s == end) break;
            char16_t ch = static_cast<char16_t>(static_cast<std::make_unsigned_t<Unit>>(*s++));
            if (ch == CharESC) {
                p.ParserState = ParserEscape;
                VtClearParams(p);
            } else {
                h.Control(ch);
            }
            continue;
        }
        char16_t ch = static_cast<char16_t>(static_cast<std::make_unsigned_t<Unit>>(*s++));
        switch (p.ParserState) {
        case ParserEscape:
            h.EscapeFlush();
            if (ch == CharESC) {
                VtClearParams(p);
            } else if (ch == u'[') {
                p.ParserState = ParserCsi;
                p.CsiIndex = 1;
            } else {
                p.ParserState = ParserText;
                h.EscDispatch(ch);
            }
            break;
        case ParserCsi:
            if (ch == CharESC) {
                p.ParserState = ParserEscape;
                VtClearParams(p);
            } else if (ch >= u'0' && ch <= u'9') {
                VtAddDigit(p, ch);
            } else if (ch == u';') {
                if (p.CsiIndex < CsiParamCount) ++p.CsiIndex;
            } else if (ch == u'?') {
                p.ParserState = ParserPrivateCsi;
            } else {
                p.ParserState = ParserText;
                h.CsiDispatch(p, ch);
            }
            break;
        default: // ParserPrivateCsi: the digits form one number; ";" and the
                 // other intermediate characters are skipped.
            if (ch == CharESC) {
                p.ParserState = ParserEscape;
                VtClearParams(p);
            } else if (ch >= u'0' && ch <= u'9') {
                VtAddDigit(p, ch);
            } else if (ch >= 0x40 && ch <= 0x7E) {
                p.ParserState = ParserText;
                h.PrivateDispatch(p, ch);
            }
            break;
        }
    }
}
