#pragma once
// The program's one rule for turning text into a number (settings colours,
// family rows, hint masks): leading blanks and tabs skipped, an optional
// sign, then "$" + hex digits, "%" + binary digits, or decimal digits, up to
// the first other character; 0 when there is no digit. Values saturate
// instead of overflowing.
#include <QStringView>
#include <cstdint>

int64_t text_to_number(QStringView text);
