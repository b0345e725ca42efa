// Publishing the settings that worker threads read.
#include "link/link.h"

// Copies the values worker threads read from the live settings into the link's atomics; the line
// ending is passed as Latin-1 bytes.
void LinkSettingsChanged(Link& link) {
    const LinkSettings& s = *link.settings;
    link.LineDelay = s.LineDelay;
    link.Attiny85CharDelay = s.Attiny85CharDelay;
    link.DebugMode = s.DebugMode;
    link.LinkIsTcp = s.LinkIsTcp;
    link.VtMode = s.VtMode;
    LinkSetTxLineEnding(link, s.TxLineEnding.toLatin1());
}
