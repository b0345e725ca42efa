// The few expressions PRINT and IF understand: numbers, strings, + - * /, the
// comparisons (= <> < > <= >=, 1 or 0), and the board's own values
// (MM.DEVICE$, DATE$, EPOCH(NOW), MM.INFO(...), CHR$(n) ...).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace boardsim {

struct Value {
    bool is_string = false;
    std::string text;
    double number = 0;
};

// What the board knows; raw_args is the text between the parentheses
// (nullopt when the name had none), so keyword arguments such as
// MM.INFO(FREE SPACE) reach the board unparsed.
class ExprEnv {
public:
    virtual ~ExprEnv() = default;
    // nullopt = unknown name; error set = known but failing.
    virtual std::optional<Value> lookup(const std::string& upper_name,
                                        const std::optional<std::string>& raw_args,
                                        std::string& error) = 0;
};

// Evaluates one expression; error is set on failure.
std::optional<Value> eval_expr(std::string_view text, ExprEnv& env, std::string& error);

// The text PRINT shows for its arguments, and whether it ends the line.
struct PrintResult {
    std::string text;
    bool newline = true;
};
std::optional<PrintResult> eval_print(std::string_view args, ExprEnv& env, std::string& error);

// MMBasic's number format: a blank before non-negative numbers.
std::string format_number(double v);

}  // namespace boardsim
