/*
 * Evaluates BASIC-style expressions and PRINT argument lists for the board simulator. Parser is a
 * recursive descent over a string_view: relation calls expr (+, -), which calls term (*, /), which
 * calls factor (unary minus, parentheses, string literals, numbers and names). A name is first
 * tried as a built-in function, then looked up in the caller's ExprEnv, else it reads as zero or
 * an empty string. The first error message is stored in the caller's string. eval_print splits a
 * PRINT list at top-level ';' and ',' and formats numbers through format_number.
 */
#include "tools/boardsim/basic_expr.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/boardsim/text_util.h"

namespace boardsim {

namespace {

// A ',' in PRINT pads the output to the next multiple of 8 columns.
constexpr int kPrintTabWidth = 8;
// Only expr counts depth. A built-in's inner Parser starts at the caller's depth, so nesting
// through function arguments also counts toward the limit.
constexpr int kMaxDepth = 32;  // nesting limit against hostile input

class Parser {
public:
    Parser(std::string_view text, ExprEnv& env, std::string& error)
        : s_(text), env_(env), error_(error) {}

    // The whole text must be used: "1 2" parses 1, finds " 2" left over and fails with "Syntax".
    std::optional<Value> parse_all() {
        auto v = relation();
        if (!v) return std::nullopt;
        skip();
        if (pos_ != s_.size()) return fail("Syntax");
        return v;
    }

    // This is left-associative, so "5-2-1" gives 2. Two strings joined by '+' concatenate. '-' on
    // strings, or mixing a string with a number, is a type mismatch.
    std::optional<Value> expr() {
        if (++depth_ > kMaxDepth) return fail("Expression too complex");
        auto left = term();
        while (left) {
            skip();
            if (pos_ >= s_.size() || (s_[pos_] != '+' && s_[pos_] != '-')) break;
            char op = s_[pos_++];
            auto right = term();
            if (!right) return std::nullopt;
            if (left->is_string != right->is_string) return fail("Type mismatch");
            if (left->is_string) {
                if (op == '-') return fail("Type mismatch");
                left->text += right->text;
            } else {
                left->number = op == '+' ? left->number + right->number
                                         : left->number - right->number;
            }
        }
        --depth_;
        return left;
    }

private:
    // a = b, a <> b, a < b, a > b, a <= b, a >= b: 1 when it holds, else 0.
    std::optional<Value> relation() {
        auto left = expr();
        if (!left) return left;
        skip();
        // At most one comparison is taken. "1<2<3" evaluates 1<2, leaves "<3" unused, and
        // parse_all fails with "Syntax".
        if (pos_ >= s_.size() || !std::strchr("<>=", s_[pos_])) return left;
        std::string op(1, s_[pos_++]);
        if (pos_ < s_.size() && (s_[pos_] == '=' || (op == "<" && s_[pos_] == '>'))) op += s_[pos_++];
        auto right = expr();
        if (!right) return std::nullopt;
        if (left->is_string != right->is_string) return fail("Type mismatch");
        const int cmp = left->is_string ? left->text.compare(right->text)
                                        : (left->number > right->number) - (left->number < right->number);
        const bool holds = op == "=" ? cmp == 0 : op == "<>" ? cmp != 0 : op == "<" ? cmp < 0
                         : op == ">" ? cmp > 0 : op == "<=" ? cmp <= 0 : cmp >= 0;
        Value v;
        v.number = holds ? 1 : 0;
        return v;
    }

    // Only the first message is kept, so failures reported while the call stack unwinds do not
    // replace the real cause. Returning nullopt lets callers write `return fail(...)`.
    std::optional<Value> fail(std::string_view msg) {
        if (error_.empty()) error_ = std::string(msg);
        return std::nullopt;
    }

    void skip() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    }

    std::optional<Value> term() {
        auto left = factor();
        while (left) {
            skip();
            if (pos_ >= s_.size() || (s_[pos_] != '*' && s_[pos_] != '/')) break;
            char op = s_[pos_++];
            auto right = factor();
            if (!right) return std::nullopt;
            if (left->is_string || right->is_string) return fail("Type mismatch");
            // The zero test comes before dividing, so "1/0" reports "Divide by zero" instead of
            // producing infinity.
            if (op == '/' && right->number == 0) return fail("Divide by zero");
            left->number = op == '*' ? left->number * right->number : left->number / right->number;
        }
        return left;
    }

    std::optional<Value> factor() {
        skip();
        if (pos_ >= s_.size()) return fail("Syntax");
        char c = s_[pos_];
        // Unary minus recurses into factor, so "--3" is 3. It applies only to numbers.
        if (c == '-') {
            ++pos_;
            auto v = factor();
            if (!v) return std::nullopt;
            if (v->is_string) return fail("Type mismatch");
            v->number = -v->number;
            return v;
        }
        // The contents are parsed with relation, so a comparison inside parentheses yields a
        // number: "(1<2)+1" is 2.
        if (c == '(') {
            ++pos_;
            auto v = relation();
            if (!v) return std::nullopt;
            skip();
            if (pos_ >= s_.size() || s_[pos_] != ')') return fail("Syntax");
            ++pos_;
            return v;
        }
        // A literal runs to the next '"', with no escape. A missing closing quote fails with
        // "Syntax".
        if (c == '"') {
            size_t end = s_.find('"', pos_ + 1);
            if (end == std::string_view::npos) return fail("Syntax");
            Value v;
            v.is_string = true;
            v.text = std::string(s_.substr(pos_ + 1, end - pos_ - 1));
            pos_ = end + 1;
            return v;
        }
        // Digits and dots are taken as a run and converted by std::stod. A lone "." makes stod
        // throw, which is reported as "Syntax".
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            size_t start = pos_;
            while (pos_ < s_.size() &&
                   (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.'))
                ++pos_;
            Value v;
            try {
                v.number = std::stod(std::string(s_.substr(start, pos_ - start)));
            } catch (...) {
                return fail("Syntax");
            }
            return v;
        }
        // A name may contain letters, digits, '.' and '_', with one optional '$', '%' or '!'
        // suffix. It is uppercased, so "len" and "LEN" match.
        if (std::isalpha(static_cast<unsigned char>(c))) {
            size_t start = pos_;
            while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) ||
                                        s_[pos_] == '.' || s_[pos_] == '_'))
                ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '$' || s_[pos_] == '%' || s_[pos_] == '!'))
                ++pos_;
            std::string name = to_upper(s_.substr(start, pos_ - start));
            std::optional<std::string> args;
            skip();
            // The argument text up to the matching ')' is kept unparsed for the built-in or the
            // environment. Quoted parentheses are not counted, and a missing ')' is a syntax
            // error.
            if (pos_ < s_.size() && s_[pos_] == '(') {
                size_t open = pos_;
                int depth = 0;
                bool quoted = false;
                for (; pos_ < s_.size(); ++pos_) {
                    if (s_[pos_] == '"') quoted = !quoted;
                    if (quoted) continue;
                    if (s_[pos_] == '(') ++depth;
                    if (s_[pos_] == ')' && --depth == 0) break;
                }
                if (pos_ >= s_.size()) return fail("Syntax");
                args = std::string(s_.substr(open + 1, pos_ - open - 1));
                ++pos_;
            }
            // A value or an error from either lookup ends the search. A name with arguments that
            // neither knows is "not found". One without arguments is an unset variable.
            auto v = builtin(name, args);
            if (v || !error_.empty()) return v;
            v = env_.lookup(name, args, error_);
            if (v || !error_.empty()) return v;
            if (args) return fail("Function or array " + name + " not found");
            // An unset variable reads as zero or an empty string, as in MMBasic.
            Value zero;
            zero.is_string = name.back() == '$';
            return zero;
        }
        return fail("Syntax");
    }

    // Built-ins need an argument list. Each of the five parses its argument as one whole
    // expression, so "LEN(\"A\",1)" fails with "Syntax". The inner error is copied through fail,
    // so it is kept only if no error came first.
    std::optional<Value> builtin(const std::string& name, const std::optional<std::string>& args) {
        if (!args) return std::nullopt;
        if (name == "CHR$" || name == "STR$" || name == "LEN" || name == "UCASE$" ||
            name == "LCASE$") {
            std::string sub_error;
            Parser inner(*args, env_, sub_error);
            inner.depth_ = depth_;
            auto v = inner.parse_all();
            if (!v) return fail(sub_error.empty() ? "Syntax" : sub_error);
            Value r;
            if (name == "CHR$") {
                // The value is truncated to an integer byte: CHR$(65.7) gives the byte 65.
                if (v->is_string || v->number < 0 || v->number > 255) return fail("Number out of bounds");
                r.is_string = true;
                r.text = std::string(1, static_cast<char>(static_cast<int>(v->number)));
            } else if (name == "STR$") {
                if (v->is_string) return fail("Type mismatch");
                r.is_string = true;
                // STR$ shares format_number with PRINT, so STR$(5) is " 5", with the leading
                // space.
                r.text = format_number(v->number);
            } else if (name == "LEN") {
                if (!v->is_string) return fail("Type mismatch");
                r.number = static_cast<double>(v->text.size());
            } else {
                if (!v->is_string) return fail("Type mismatch");
                r.is_string = true;
                r.text = name == "UCASE$" ? to_upper(v->text) : to_lower(v->text);
            }
            return r;
        }
        return std::nullopt;
    }

    std::string_view s_;
    ExprEnv& env_;
    std::string& error_;
    size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

// Finite whole numbers under 1e15 print as integers, others with 9 significant digits. A
// non-negative value gets a leading space in the sign position: 3 gives " 3", -2.5 gives "-2.5",
// 0.1 gives " 0.1".
std::string format_number(double v) {
    char buf[64];
    if (std::isfinite(v) && std::fabs(v) < 1e15 && v == std::floor(v)) {
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    } else {
        std::snprintf(buf, sizeof buf, "%.9g", v);
    }
    std::string s(buf);
    return v >= 0 ? " " + s : s;
}

std::optional<Value> eval_expr(std::string_view text, ExprEnv& env, std::string& error) {
    Parser p(text, env, error);
    return p.parse_all();
}

std::optional<PrintResult> eval_print(std::string_view args, ExprEnv& env, std::string& error) {
    PrintResult r;
    // Split at ';' and ',' outside quotes and parentheses, keeping the separator.
    std::string cur;
    bool quoted = false;
    int depth = 0;
    bool after_separator = false;
    // This evaluates the item collected so far, if any. Strings print as they are and numbers
    // through format_number. A ',' then pads from the column after the last CR or LF; the do-while
    // always adds at least one space, so column 2 pads to 8 and column 8 pads to 16. newline is
    // true only for the final flush, which uses separator 0.
    auto flush = [&](char sep) -> bool {
        std::string_view item = trim(cur);
        if (!item.empty()) {
            auto v = eval_expr(item, env, error);
            if (!v) return false;
            r.text += v->is_string ? v->text : format_number(v->number);
        }
        cur.clear();
        if (sep == ',') {
            size_t col = r.text.size() - (r.text.find_last_of("\r\n") == std::string::npos
                                              ? 0
                                              : r.text.find_last_of("\r\n") + 1);
            do r.text += ' ';
            while (++col % kPrintTabWidth);
        }
        r.newline = sep == 0;
        return true;
    };
    for (char c : args) {
        // Quotes switch off both separator splitting and parenthesis counting. A ')' with no open
        // '(' is ignored.
        if (c == '"') quoted = !quoted;
        if (!quoted && c == '(') ++depth;
        if (!quoted && c == ')' && depth > 0) --depth;
        if (!quoted && depth == 0 && (c == ';' || c == ',')) {
            if (!flush(c)) return std::nullopt;
            after_separator = true;
        } else {
            cur += c;
            // Blanks after a separator leave after_separator set, so "1; " still ends in a
            // separator and prints no newline.
            if (c != ' ' && c != '\t') after_separator = false;
        }
    }
    // The final flush runs unless the list ended with a separator. An empty list flushes nothing
    // but still sets newline, printing a bare line end.
    if (!after_separator) {
        if (!flush(0)) return std::nullopt;
    }
    return r;
}

}  // namespace boardsim
