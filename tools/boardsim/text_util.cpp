/*
 * Case-insensitive comparison, blank trimming, hex conversion, decimal parsing and quote-aware
 * splitting, used on command lines and wire data. Each function works on its input alone and keeps
 * no state between calls. The parsers report bad input with nullopt rather than a partial result.
 */
#include "tools/boardsim/text_util.h"

#include <cctype>

namespace boardsim {

std::string to_upper(std::string_view s) {
    std::string r(s);
    // The unsigned char cast keeps bytes above 0x7F from reaching toupper as negative values,
    // which would be undefined.
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

std::string to_lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

bool equals_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equals_nocase(s.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s) {
    // Only spaces and tabs are trimmed; CR, LF and other white space stay.
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
    size_t e = s.size();
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

std::string hex_encode(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string r;
    r.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        r += kDigits[c >> 4];
        r += kDigits[c & 15];
    }
    return r;
}

std::optional<std::string> hex_decode(std::string_view hex) {
    std::string r;
    // hi holds the first digit of a pair until its second arrives, and blanks may split a pair, so
    // "0 A1b" decodes to the bytes 0x0A and 0x1B.
    int hi = -1;
    for (char c : hex) {
        if (c == ' ' || c == '\t') continue;
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return std::nullopt;
        if (hi < 0) {
            hi = v;
        } else {
            r += static_cast<char>(hi * 16 + v);
            hi = -1;
        }
    }
    if (hi >= 0) return std::nullopt;
    return r;
}

std::optional<long long> parse_int(std::string_view s) {
    s = trim(s);
    if (s.empty()) return std::nullopt;
    bool neg = false;
    size_t i = 0;
    if (s[0] == '-' || s[0] == '+') {
        neg = s[0] == '-';
        i = 1;
    }
    if (i >= s.size()) return std::nullopt;
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
        // The check runs before each multiply, so v stays below about 1e15 and the multiply can
        // never overflow a long long.
        if (v > 100000000000000LL) return std::nullopt;  // far beyond anything a board takes
        v = v * 10 + (s[i] - '0');
    }
    return neg ? -v : v;
}

// A quote toggles the quoted state and stays in the text, so PRINT "a:b": X=1 gives two
// statements; an empty line gives one empty statement.
std::vector<std::string> split_statements(std::string_view line) {
    std::vector<std::string> parts;
    std::string cur;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        if (c == ':' && !quoted) {
            parts.emplace_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.emplace_back(trim(cur));
    return parts;
}

std::vector<std::string> split_args(std::string_view s, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    bool quoted = false;
    int depth = 0;
    for (char c : s) {
        if (c == '"') quoted = !quoted;
        // Parentheses nest only outside quotes, so a, f(b, c), "d,e" split at commas gives three
        // parts; an unmatched ')' never drives depth below zero.
        if (!quoted && c == '(') ++depth;
        if (!quoted && c == ')' && depth > 0) --depth;
        if (c == sep && !quoted && depth == 0) {
            parts.emplace_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.emplace_back(trim(cur));
    return parts;
}

std::optional<std::string> unquote(std::string_view s) {
    s = trim(s);
    // Inner quotes are refused, so "a"b" is not taken as one string.
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
    std::string_view inner = s.substr(1, s.size() - 2);
    if (inner.find('"') != std::string_view::npos) return std::nullopt;
    return std::string(inner);
}

// Trace "*.BAS" against "x.bas": '*' records star, 'x' then fails against '.', so matching resumes
// one name byte later, where ".BAS" matches ".bas" ignoring case; on any later mismatch the last
// '*' absorbs one more byte.
bool wildcard_match(std::string_view pattern, std::string_view name) {
    // Iterative match with one back-tracking point for the last '*'.
    size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == '?' ||
             std::tolower(static_cast<unsigned char>(pattern[p])) ==
                 std::tolower(static_cast<unsigned char>(name[n])))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace boardsim
