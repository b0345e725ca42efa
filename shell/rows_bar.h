#pragma once
// The one vertical bar beside the terminal: it moves through the scroll-back
// and, while the window shows only part of the terminal's rows, on through
// those rows. Its value is the first line shown, counted from the oldest
// line of the scroll-back.

// The terminal's view keeps no vertical bar of its own. Once, after the
// terminal and the bar are made.
void SetUpRowsBar();
// Range and position from the scroll-back and the view (no event).
void ShowRowsBar();
// The user (the bar, the wheel) asks for first line `value`.
void OnRowsBarMoved(int value);
// The bar's largest value: the scroll-back lines in use plus the rows out
// of sight.
int RowsBarMaximum();
