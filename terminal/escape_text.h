#pragma once
// A board's line quoted in a message, without its escape sequences. Pure.
#include <QString>

// Each sequence goes whole, not only its ESC byte: CSI with its parameters
// and intermediates, OSC and the other strings up to BEL or ESC backslash,
// the two-byte ESC sequences. A sequence cut off at the end goes too.
QString WithoutEscapeSequences(const QString& text);
