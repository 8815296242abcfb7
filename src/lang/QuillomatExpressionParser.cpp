#include <algorithm>
#include <initializer_list>

#include <fmt/format.h>

#include "lang/QuillomatExpressionBuiltins.h"
#include "lang/QuillomatExpressionEngine.h"
#include "lang/QuillomatExpressionLexer.h"

namespace quillomat::internal {

// Recursive descent, one function per strength level, emitting postfix code as it goes.
struct expression_compiler {
  using token = QuillomatExpressionToken;
  using kind = expression_token_kind;
  using opcode = QuillomatExpression::opcode;
  using logic = QuillomatExpression::logic;

  const std::vector<token>& tokens;
  const QuillomatExpressionSymbolTable* symbols;
  const QuillomatExpressionParser::limits& limits;
  QuillomatExpression& expression;
  std::string& error;
  std::size_t next = 0;
  std::size_t depth = 0;
  std::size_t stack = 0;

  struct depth_guard {
    expression_compiler& c;
    bool ok;
    explicit depth_guard(expression_compiler& compiler)
        : c(compiler), ok(++compiler.depth <= compiler.limits.max_depth) {
      if (!ok)
        c.error = fmt::format("ERR030 - Expression nested deeper than {} levels",
                              c.limits.max_depth);
    }
    ~depth_guard() { --c.depth; }
  };

  const token& peek() const { return tokens[next]; }
  bool is_op(expression_op op) const {
    return peek().kind == kind::op && peek().op == op;
  }
  bool is_name(std::string_view word) const {
    return peek().kind == kind::name && iequals_ascii(peek().text, word);
  }

  bool unexpected() {
    const token& t = peek();
    if (t.kind == kind::end)
      error = "ERR020 - Unexpected end of expression";
    else
      error = fmt::format("ERR020 - Unexpected token '{}' at position {}", t.text, t.position);
    return false;
  }

  // The stack effect: +1 for a push, -n+1 for an operation of n operands.
  bool emit(QuillomatExpression::instruction instruction, int stack_effect) {
    if (expression.code_.size() >= limits.max_nodes) {
      error = fmt::format("ERR031 - Expression larger than {} operations", limits.max_nodes);
      return false;
    }
    expression.code_.push_back(instruction);
    stack = static_cast<std::size_t>(static_cast<long>(stack) + stack_effect);
    expression.stack_size_ = std::max(expression.stack_size_, stack);
    return true;
  }

  bool ternary() {
    depth_guard guard(*this);
    if (!guard.ok || !or_level()) return false;
    if (!is_op(expression_op::question)) return true;
    ++next;
    const std::size_t jump_to_alternative = expression.code_.size();
    if (!emit({opcode::jump_if_false}, -1) || !ternary()) return false;
    if (!is_op(expression_op::colon)) {
      if (peek().kind == kind::end) {
        error = "ERR023 - Expected ':' of the conditional";
        return false;
      }
      return unexpected();
    }
    ++next;
    const std::size_t jump_to_end = expression.code_.size();
    if (!emit({opcode::jump}, -1)) return false;  // the alternative takes the slot again
    expression.code_[jump_to_alternative].argument =
        static_cast<std::uint32_t>(expression.code_.size());
    if (!ternary()) return false;
    expression.code_[jump_to_end].argument = static_cast<std::uint32_t>(expression.code_.size());
    return true;
  }

  bool or_operator(logic& op) {
    if (is_op(expression_op::bit_or) || is_name("or")) op = logic::or_;
    else if (is_name("nor")) op = logic::nor;
    else if (is_name("xor")) op = logic::xor_;
    else if (is_name("xnor")) op = logic::xnor;
    else return false;
    return true;
  }

  bool and_operator(logic& op) {
    if (is_op(expression_op::bit_and) || is_name("and")) op = logic::and_;
    else if (is_name("nand")) op = logic::nand;
    else return false;
    return true;
  }

  bool or_level() {
    if (!and_level()) return false;
    logic op;
    while (or_operator(op)) {
      ++next;
      if (!and_level() || !emit({opcode::logical, static_cast<std::uint8_t>(op)}, -1)) return false;
    }
    return true;
  }

  bool and_level() {
    if (!comparison()) return false;
    logic op;
    while (and_operator(op)) {
      ++next;
      if (!comparison() || !emit({opcode::logical, static_cast<std::uint8_t>(op)}, -1)) return false;
    }
    return true;
  }

  bool binary_loop(bool (expression_compiler::*operand)(),
                   std::initializer_list<expression_op> ops) {
    if (!(this->*operand)()) return false;
    for (;;) {
      if (peek().kind != kind::op) return true;
      const expression_op op = peek().op;
      if (std::find(ops.begin(), ops.end(), op) == ops.end()) return true;
      ++next;
      if (!(this->*operand)() || !emit({opcode::binary, static_cast<std::uint8_t>(op)}, -1))
        return false;
    }
  }

  bool comparison() {
    using o = expression_op;
    return binary_loop(&expression_compiler::additive, {o::lt, o::le, o::gt, o::ge, o::eq, o::ne});
  }
  bool additive() {
    return binary_loop(&expression_compiler::multiplicative, {expression_op::add, expression_op::sub});
  }
  bool multiplicative() {
    return binary_loop(&expression_compiler::unary,
                       {expression_op::mul, expression_op::div, expression_op::mod});
  }

  // A sign takes the whole product after it: -2^4 is -(2^4), -a*b is -(a*b).
  bool unary() {
    if (is_op(expression_op::sub) || is_op(expression_op::add)) {
      const bool negative = is_op(expression_op::sub);
      ++next;
      depth_guard guard(*this);
      if (!guard.ok || !multiplicative()) return false;
      return !negative || emit({opcode::negate}, 0);
    }
    return power();
  }

  bool power() {
    if (!primary()) return false;
    if (!is_op(expression_op::pow)) return true;
    ++next;
    depth_guard guard(*this);
    return guard.ok && exponent() &&
           emit({opcode::binary, static_cast<std::uint8_t>(expression_op::pow)}, -1);
  }

  // Right-associative; a sign here belongs to the exponent only: 2^-1*3 is (2^-1)*3.
  bool exponent() {
    if (is_op(expression_op::sub) || is_op(expression_op::add)) {
      const bool negative = is_op(expression_op::sub);
      ++next;
      depth_guard guard(*this);
      if (!guard.ok || !exponent()) return false;
      return !negative || emit({opcode::negate}, 0);
    }
    return power();
  }

  static char closing_of(char open) { return open == '(' ? ')' : open == '[' ? ']' : '}'; }

  bool close_bracket(char open, std::size_t open_position) {
    const token& t = peek();
    if (t.kind == kind::close && t.bracket == closing_of(open)) {
      ++next;
      return true;
    }
    if (t.kind == kind::close) {
      error = fmt::format("ERR021 - Mismatched bracket '{}' at position {} for '{}' at position {}",
                          t.bracket, t.position, open, open_position);
      return false;
    }
    if (t.kind == kind::end) {
      error = fmt::format("ERR021 - Missing '{}' for '{}' at position {}", closing_of(open), open,
                          open_position);
      return false;
    }
    return unexpected();
  }

  // "(" arguments ")" after a function name; the count in count.
  bool arguments(std::string_view name, std::size_t& count) {
    if (peek().kind != kind::open || peek().bracket != '(') {
      error = fmt::format("ERR024 - Function '{}' needs an argument list", name);
      return false;
    }
    const std::size_t open_position = peek().position;
    ++next;
    count = 0;
    if (peek().kind == kind::close) return close_bracket('(', open_position);
    for (;;) {
      if (!ternary()) return false;
      ++count;
      if (peek().kind != kind::comma) break;
      ++next;
    }
    return close_bracket('(', open_position);
  }

  bool argument_count_fits(std::string_view name, std::size_t count, std::size_t min,
                           std::size_t max) {
    if (count >= min && (max == 0 || count <= max)) return true;
    if (min == max)
      error = fmt::format("ERR025 - Function '{}' takes {} argument{}, not {}", name, min,
                          min == 1 ? "" : "s", count);
    else
      error = fmt::format("ERR025 - Function '{}' takes at least {} argument{}, not {}", name, min,
                          min == 1 ? "" : "s", count);
    return false;
  }

  bool builtin_call(const token& name, const QuillomatExpressionBuiltin& builtin) {
    using call_kind = QuillomatExpressionBuiltin::call_kind;
    if (builtin.kind == call_kind::conditional) {
      // if(c, a, b): the same code as c ? a : b.
      if (peek().kind != kind::open || peek().bracket != '(') {
        error = fmt::format("ERR024 - Function '{}' needs an argument list", name.text);
        return false;
      }
      const std::size_t open_position = peek().position;
      ++next;
      auto argument_separator = [&](std::size_t seen) {
        if (peek().kind == kind::comma) {
          ++next;
          return true;
        }
        if (peek().kind == kind::close && peek().bracket == ')')
          return argument_count_fits(name.text, seen, 3, 3);
        return unexpected();
      };
      if (!ternary() || !argument_separator(1)) return false;
      const std::size_t jump_to_alternative = expression.code_.size();
      if (!emit({opcode::jump_if_false}, -1) || !ternary() || !argument_separator(2)) return false;
      const std::size_t jump_to_end = expression.code_.size();
      if (!emit({opcode::jump}, -1)) return false;
      expression.code_[jump_to_alternative].argument =
          static_cast<std::uint32_t>(expression.code_.size());
      if (!ternary()) return false;
      expression.code_[jump_to_end].argument = static_cast<std::uint32_t>(expression.code_.size());
      if (peek().kind == kind::comma) {
        error = fmt::format("ERR025 - Function '{}' takes 3 arguments, not more", name.text);
        return false;
      }
      return close_bracket('(', open_position);
    }
    std::size_t count = 0;
    if (!arguments(name.text, count) ||
        !argument_count_fits(name.text, count, builtin.min_arguments, builtin.max_arguments))
      return false;
    QuillomatExpression::instruction call{opcode::call_builtin};
    call.argument = static_cast<std::uint32_t>(count);
    call.callee = &builtin;
    return emit(call, 1 - static_cast<int>(count));
  }

  bool primary() {
    const token& t = peek();
    switch (t.kind) {
      case kind::number: {
        ++next;
        QuillomatExpression::instruction push{opcode::number};
        push.number = t.number;
        return emit(push, 1);
      }
      case kind::open: {
        ++next;
        return ternary() && close_bracket(t.bracket, t.position);
      }
      case kind::name: return named(t);
      default: return unexpected();
    }
  }

  bool named(const token& name) {
    const auto* builtin = find_expression_builtin(name.text);
    if (!builtin && QuillomatExpressionSymbolTable::is_reserved_word(name.text)) return unexpected();
    ++next;
    if (builtin) return builtin_call(name, *builtin);
    const auto* symbol = symbols ? symbols->find(name.text) : nullptr;
    if (!symbol) {
      error = fmt::format("ERR022 - Undefined symbol '{}' at position {}", name.text, name.position);
      return false;
    }
    using symbol_kind = QuillomatExpressionSymbolTable::symbol_kind;
    switch (symbol->kind) {
      case symbol_kind::constant: {
        QuillomatExpression::instruction push{opcode::number};
        push.number = symbol->constant;
        return emit(push, 1);
      }
      case symbol_kind::variable: {
        QuillomatExpression::instruction push{opcode::variable};
        push.callee = symbol->variable;
        return emit(push, 1);
      }
      case symbol_kind::function: {
        std::size_t count = 0;
        if (!arguments(name.text, count) || !argument_count_fits(name.text, count, 1, 1))
          return false;
        QuillomatExpression::instruction call{opcode::call_function};
        call.callee = symbol;
        return emit(call, 0);
      }
    }
    return unexpected();
  }
};

bool QuillomatExpressionParser::compile(std::string_view text, QuillomatExpression& expression) {
  error_.clear();
  expression.code_.clear();
  expression.stack_size_ = 0;
  expression.compiled_ = false;
  expression.max_steps_ = limits_.max_steps;
  std::vector<QuillomatExpressionToken> tokens;
  // Beyond this no text compiles within the operation limit.
  if (!lex_expression(text, tokens, error_, 4 * limits_.max_nodes + 16)) return false;
  if (tokens.size() == 1) {
    error_ = "ERR000 - Empty expression";
    return false;
  }
  expression_compiler compiler{tokens, expression.symbol_table(), limits_, expression, error_};
  if (!compiler.ternary()) return false;
  if (compiler.peek().kind != expression_token_kind::end) {
    compiler.unexpected();
    return false;
  }
  expression.compiled_ = true;
  return true;
}

}  // namespace quillomat::internal
