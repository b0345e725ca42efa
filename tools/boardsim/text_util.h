// Small text helpers shared by the simulator's parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);
bool equals_nocase(std::string_view a, std::string_view b);
bool starts_with_nocase(std::string_view s, std::string_view prefix);
std::string_view trim(std::string_view s);

// Lower-case hexadecimal, two digits per byte, no separators.
std::string hex_encode(std::string_view bytes);
// Accepts upper or lower case and ignores blanks; nullopt on a bad digit or odd count.
std::optional<std::string> hex_decode(std::string_view hex);

// A whole decimal number (optional sign), nullopt for anything else.
std::optional<long long> parse_int(std::string_view s);

// Splits a command line into statements at ':' outside double quotes.
std::vector<std::string> split_statements(std::string_view line);

// Splits at the given separator outside double quotes; parts are trimmed.
std::vector<std::string> split_args(std::string_view s, char sep);

// A double-quoted text without its quotes; nullopt when s is not one quoted string.
std::optional<std::string> unquote(std::string_view s);

// MMBasic-style wildcard match (* and ?), ignoring case.
bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace boardsim
