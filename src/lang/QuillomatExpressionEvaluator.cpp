/*
 * Runs compiled expressions and keeps the symbol table they are compiled against. The symbol table
 * accepts a name only if it is well-formed, not reserved and new, and the instructions of a
 * program refer to its symbols and variables by address. Evaluation walks the postfix program once
 * over a value stack: operands are pushed, operators and calls replace their operands by one
 * result, and jumps skip the branch not taken. The bound variables are read at that moment, so one
 * compiled program gives new results as their storage changes.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "lang/QuillomatExpressionBuiltins.h"
#include "lang/QuillomatExpressionEngine.h"
#include "lang/QuillomatExpressionLexer.h"

namespace quillomat::internal {

namespace {

// Touches ASCII letters only, so the result does not depend on the locale and other bytes stay as
// they are.
std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

bool is_true(double v) { return v != 0.0; }

// Division by zero follows floating-point rules and is no error here. The remainder takes the sign
// of x: -7 % 3 is -1.
double binary_value(expression_op op, double x, double y) {
  switch (op) {
    case expression_op::add: return x + y;
    case expression_op::sub: return x - y;
    case expression_op::mul: return x * y;
    case expression_op::div: return x / y;
    case expression_op::mod: return std::fmod(x, y);
    case expression_op::pow: return std::pow(x, y);
    case expression_op::lt: return x < y ? 1.0 : 0.0;
    case expression_op::le: return x <= y ? 1.0 : 0.0;
    case expression_op::gt: return x > y ? 1.0 : 0.0;
    case expression_op::ge: return x >= y ? 1.0 : 0.0;
    // Exact, unlike the built-in equal: 0.1 + 0.2 == 0.3 gives 0, while equal(0.1 + 0.2, 0.3)
    // gives 1.
    case expression_op::eq: return x == y ? 1.0 : 0.0;
    case expression_op::ne: return x != y ? 1.0 : 0.0;
    // Tokens such as the question mark, the colon or a lone "!" have no binary meaning and end
    // here.
    default: return std::numeric_limits<double>::quiet_NaN();
  }
}

// Both operands are already on the stack, so nothing is short-circuited here. Truth values are
// compared, not numbers: 2 xor 3 is 0, because both are true.
double logical_value(QuillomatExpression::logic op, double x, double y) {
  using logic = QuillomatExpression::logic;
  const bool a = is_true(x), b = is_true(y);
  bool r = false;
  switch (op) {
    case logic::and_: r = a && b; break;
    case logic::nand: r = !(a && b); break;
    case logic::or_: r = a || b; break;
    case logic::nor: r = !(a || b); break;
    case logic::xor_: r = a != b; break;
    case logic::xnor: r = a == b; break;
  }
  return r ? 1.0 : 0.0;
}

}  // namespace

bool QuillomatExpressionSymbolTable::is_valid_symbol_name(std::string_view name) {
  // The scan must reach the end of the name: "a-b" stops after 1 of 3 characters and fails. An
  // empty name needs its own test, as its scan length 0 would equal its size.
  return !name.empty() && scan_expression_name(name, 0) == name.size();
}

bool QuillomatExpressionSymbolTable::is_reserved_word(std::string_view name) {
  // Sorted, for the binary search.
  static constexpr std::array<std::string_view, 25> words = {
      "and",  "break", "case", "continue", "default", "else", "for",    "if",   "ilike",
      "in",   "like",  "nand", "nor",      "not",     "null", "or",     "repeat", "return",
      "swap", "switch", "until", "var",    "while",   "xnor", "xor"};
  std::array<char, 16> buffer;
  if (name.empty() || name.size() > buffer.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    buffer[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view lower(buffer.data(), name.size());
  // Keep the list above sorted and in lower case when extending it, or the search misses words.
  if (std::binary_search(words.begin(), words.end(), lower)) return true;
  return find_expression_builtin(name) != nullptr;
}

bool QuillomatExpressionSymbolTable::add(std::string_view name, symbol entry) {
  if (!is_valid_symbol_name(name) || is_reserved_word(name) || find(name)) return false;
  entry.name = lower_ascii(name);
  // Growing the vector can move every symbol, which would leave the callees of already compiled
  // programs dangling.
  symbols_.push_back(std::move(entry));
  return true;
}

bool QuillomatExpressionSymbolTable::add_constant(std::string_view name, double value) {
  symbol entry{{}, symbol_kind::constant};
  entry.constant = value;
  return add(name, std::move(entry));
}

bool QuillomatExpressionSymbolTable::add_variable(std::string_view name, const double& storage) {
  symbol entry{{}, symbol_kind::variable};
  // Only the address is kept, so the argument must be a real double that outlives the table's use;
  // a value of another type would bind through a temporary.
  entry.variable = &storage;
  return add(name, std::move(entry));
}

bool QuillomatExpressionSymbolTable::add_function(std::string_view name,
                                                  expression_function1 function,
                                                  bool finite_or_error) {
  symbol entry{{}, symbol_kind::function};
  entry.function = function;
  entry.finite_or_error = finite_or_error;
  return add(name, std::move(entry));
}

const QuillomatExpressionSymbolTable::symbol* QuillomatExpressionSymbolTable::find(
    std::string_view name) const {
  for (const auto& entry : symbols_)
    if (iequals_ascii(entry.name, name)) return &entry;
  return nullptr;
}

bool QuillomatExpressionSymbolTable::symbol_exists(std::string_view name) const {
  return find(name) != nullptr || is_reserved_word(name);
}

bool QuillomatExpression::evaluate(double& value, std::string& error) const {
  // Set first, so that each failing return leaves NaN in the result. The error text is left alone
  // on success.
  value = std::numeric_limits<double>::quiet_NaN();
  if (!compiled_) {
    error = "ERR040 - Expression not compiled";
    return false;
  }
  // Most expressions need a handful of slots.
  std::array<double, 32> small;
  std::vector<double> large;
  double* stack = small.data();
  // Pushes are not checked against the end, so stack_size_ has to cover the deepest stack the
  // program reaches.
  if (stack_size_ > small.size()) {
    large.resize(stack_size_);
    stack = large.data();
  }
  std::size_t top = 0;  // slots in use
  std::size_t steps = 0;
  const std::size_t size = code_.size();
  for (std::size_t pc = 0; pc < size; ++pc) {
    // Counts instructions executed, not those jumped over. With a limit of 3, the fourth
    // instruction fails.
    if (++steps > max_steps_) {
      error = fmt::format("ERR041 - Evaluation stopped after {} steps", max_steps_);
      return false;
    }
    const instruction& in = code_[pc];
    switch (in.code) {
      case opcode::number: stack[top++] = in.number; break;
      case opcode::variable: stack[top++] = *static_cast<const double*>(in.callee); break;
      case opcode::negate: stack[top - 1] = -stack[top - 1]; break;
      case opcode::binary:
        --top;
        stack[top - 1] = binary_value(static_cast<expression_op>(in.op), stack[top - 1], stack[top]);
        break;
      case opcode::logical:
        --top;
        stack[top - 1] = logical_value(static_cast<logic>(in.op), stack[top - 1], stack[top]);
        break;
      case opcode::call_builtin: {
        const auto* builtin = static_cast<const QuillomatExpressionBuiltin*>(in.callee);
        const std::size_t count = in.argument;
        // The arguments lie in call order at the top of the stack: with top 5 and count 3 they are
        // slots 2 to 4, and the result then goes to slot 2.
        double* arguments = stack + top - count;
        double result = 0.0;
        using call_kind = QuillomatExpressionBuiltin::call_kind;
        // The two kinds handled here have no function to call. The built-in if has none either, so
        // it must reach this loop as jumps and not as a call.
        if (builtin->kind == call_kind::all) {
          result = 1.0;
          for (std::size_t i = 0; i < count; ++i)
            if (!is_true(arguments[i])) result = 0.0;
        } else if (builtin->kind == call_kind::any) {
          for (std::size_t i = 0; i < count; ++i)
            if (is_true(arguments[i])) result = 1.0;
        } else {
          result = builtin->call(arguments, count);
        }
        top -= count;
        stack[top++] = result;
        break;
      }
      case opcode::call_function: {
        const auto* symbol = static_cast<const QuillomatExpressionSymbolTable::symbol*>(in.callee);
        const double x = stack[top - 1];
        const double result = symbol->function(x);
        // The check applies to finite arguments only; an infinite or NaN argument may pass on a
        // result that is not finite.
        if (symbol->finite_or_error && std::isfinite(x) && !std::isfinite(result)) {
          error = fmt::format("ERR042 - Function '{}' has no finite value for {}", symbol->name, x);
          return false;
        }
        stack[top - 1] = result;
        break;
      }
      case opcode::jump_if_false:
        --top;
        // The loop still increments pc after this: target 7 sets 6, and 7 runs next. A target must
        // therefore be at least 1.
        if (!is_true(stack[top])) pc = in.argument - 1;
        break;
      case opcode::jump: pc = in.argument - 1; break;
    }
  }
  // A program has to leave its single result in slot 0.
  value = stack[0];
  return true;
}

// A NaN result and a failed evaluation look the same here; call evaluate to tell them apart.
double QuillomatExpression::value() const {
  double result;
  std::string error;
  return evaluate(result, error) ? result : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace quillomat::internal
