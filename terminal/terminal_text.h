#pragma once
// The terminal's text leaving the program: the mouse selection and its copy,
// the buffer as text (all, visible, visible to end), the capture of written
// text and the listing collected for the companion editor. Main thread only.
#include <QString>
#include <cstdint>
#include <optional>

#include "terminal/terminal_state.h"

// --- Selection ---------------------------------------------------------------
// The left button went down on the canvas (pixels): the next selection is
// anchored there. A press alone selects nothing.
void PressMouseSelection(TerminalState& t, int x, int y);
// A mouse move over the canvas with the left button held (canvas pixels).
// The first move anchors the selection at the cell where the button was
// pressed (under the mouse when no press was seen) and extends it to the cell
// under the mouse; later moves extend it from the anchor. The column
// is kept within the view's columns and the row above its last row, so the
// selection never covers a row the view does not show. Returns true when
// the highlight changed.
bool TrackMouseSelection(TerminalState& t, int x, int y, int clickXShift, int clickYShift);
// The left button was released: the selected text (CR between lines that do
// not wrap), or nothing when there is no selection, when it begins outside
// the view (it then stays), or when it holds only blanks and line ends.
// Every outcome except the one outside the view clears the selection; the
// press is over in every case.
std::optional<QString> CopySelection(TerminalState& t);
// First and last selected cell index, when a highlight is to be shown.
bool SelectionHighlight(const TerminalState& t, int64_t& first, int64_t& last);

// --- Text of the buffer --------------------------------------------------------
constexpr int TextVisible = 0;
constexpr int TextAll = 1;
constexpr int TextVisibleToEnd = 2;
// The lines of the kind, each ended by the Tx line ending unless it wraps;
// the line ends at the end are replaced by one Tx line ending. Cells never
// written count as blanks inside a line and add nothing at its end.
QString GetTerminalText(const TerminalState& t, int kind);

// --- Capture -----------------------------------------------------------------
// "Start Capture": empties the capture and collects what is written.
void StartCapture(TerminalState& t);
// "Send Listing to Editor" after LIST ALL went out: the capture as above,
// collecting a listing.
void StartListingCapture(TerminalState& t);
// When the listing is complete (the board's prompt was seen): the listing
// without the board's echo of the command and its line end; the state is
// idle again and the capture stays on. Nothing otherwise.
std::optional<QString> TakeListingForEditor(TerminalState& t);

// --- Monitors ----------------------------------------------------------------
// The bytes as text: lines break at CR, LF or CR LF within the chunk; NUL is
// a blank (chr0AsSpace) or dropped; nothing else is interpreted.
void ShowMonitorBytes(TerminalState& t, const char* bytes, int count, bool chr0AsSpace);
// A hex dump, 16 bytes a row with their characters beside them; a row left
// unfinished is continued by the next chunk.
void ShowHexMonitorBytes(TerminalState& t, const char* bytes, int count);
