#pragma once
// The expression engine behind calculations: a lexer, a parser that emits a postfix program
// and its evaluator, with a symbol table of constants, functions and bound variables.
//
// The language: numbers, names (case-insensitive), the operators by rising strength
// "or | nor xor xnor", "and & nand", the comparisons "< <= > >= = == != <>", "+ -",
// "* / %", "^" (right-associative; a sign binds looser, so -2^4 is -16), "c ? a : b",
// brackets of three kinds, function calls and implicit multiplication ("2x", "3(x+1)").
// There are no loops, strings, vectors, declarations or assignments: an expression reads
// its variables and cannot change them. Every error text begins with "ERRnnn - ".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillomat::internal {

using expression_function1 = double (*)(double);

class QuillomatExpressionSymbolTable {
 public:
  enum class symbol_kind : std::uint8_t { constant, variable, function };
  struct symbol {
    std::string name;  // lower case
    symbol_kind kind;
    double constant = 0.0;
    const double* variable = nullptr;
    expression_function1 function = nullptr;
    // An argument inside the double range that gives no finite value is an error.
    bool finite_or_error = false;
  };

  // Each fails (false) when the name is no valid symbol, is reserved or is already known.
  // Add every symbol before compiling against the table: compiled calls point into it.
  bool add_constant(std::string_view name, double value);
  // The table reads the storage whenever an expression is evaluated.
  bool add_variable(std::string_view name, const double& storage);
  bool add_function(std::string_view name, expression_function1 function,
                    bool finite_or_error = false);

  // A constant, variable or function of the table, or a reserved word of the language.
  bool symbol_exists(std::string_view name) const;
  const symbol* find(std::string_view name) const;

  // [A-Za-z_][A-Za-z_0-9]*.
  static bool is_valid_symbol_name(std::string_view name);
  // The word operators, the built-in function names and the other words of the language.
  static bool is_reserved_word(std::string_view name);

 private:
  bool add(std::string_view name, symbol entry);
  std::vector<symbol> symbols_;
};

// One compiled expression: a postfix program over a value stack, with forward jumps for
// the conditionals, and its symbol table.
class QuillomatExpression {
 public:
  // The table (and every variable it binds) must outlive the compiles and evaluations.
  void register_symbol_table(const QuillomatExpressionSymbolTable& symbols) { symbols_ = &symbols; }
  const QuillomatExpressionSymbolTable* symbol_table() const { return symbols_; }

  // False with an "ERRnnn - " text when it was not compiled, a function has no value for its
  // argument or the step limit is reached.
  bool evaluate(double& value, std::string& error) const;
  // NaN on an error.
  double value() const;

  enum class opcode : std::uint8_t {
    number,
    variable,
    negate,
    binary,          // op: an expression_op
    logical,         // op: a logic
    call_builtin,    // argument: count; callee: the builtin
    call_function,   // callee: the symbol
    jump_if_false,   // argument: target
    jump,            // argument: target
  };
  enum class logic : std::uint8_t { and_, nand, or_, nor, xor_, xnor };
  struct instruction {
    opcode code;
    std::uint8_t op = 0;
    std::uint32_t argument = 0;
    double number = 0.0;
    const void* callee = nullptr;
  };

 private:
  friend class QuillomatExpressionParser;
  friend struct expression_compiler;

  const QuillomatExpressionSymbolTable* symbols_ = nullptr;
  std::vector<instruction> code_;
  std::size_t stack_size_ = 0;
  std::size_t max_steps_ = 0;
  bool compiled_ = false;
};

class QuillomatExpressionParser {
 public:
  struct limits {
    std::size_t max_depth = 100;     // nesting of brackets, signs, powers and calls
    std::size_t max_nodes = 10000;   // instructions of the program
    std::size_t max_steps = 100000;  // node evaluations of one evaluation
  };

  QuillomatExpressionParser() = default;
  explicit QuillomatExpressionParser(limits limits) : limits_(limits) {}

  // Compiles against the expression's symbol table; false with error() set on failure.
  bool compile(std::string_view text, QuillomatExpression& expression);
  // "ERRnnn - " and the diagnostic of the last failure.
  const std::string& error() const { return error_; }

 private:
  limits limits_;
  std::string error_;
};

}  // namespace quillomat::internal
