#pragma once
// Tokens of the expression language and the scanners that the normalisation shares.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillomat::internal {

inline constexpr bool is_expression_digit(char c) { return c >= '0' && c <= '9'; }
inline constexpr bool is_expression_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
inline constexpr bool is_expression_name_char(char c) {
  return is_expression_name_start(c) || is_expression_digit(c);
}
inline constexpr bool is_expression_hex_digit(char c) {
  return is_expression_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
inline constexpr bool is_expression_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Bytes of the decimal number at pos (digits, a point, digits, an exponent with digits); 0
// when none starts there.
std::size_t scan_expression_number(std::string_view text, std::size_t pos);
// Bytes of the name at pos; 0 when none starts there.
std::size_t scan_expression_name(std::string_view text, std::size_t pos);
// Bytes of the hexadecimal literal ("0x" or "$" and hex digits) at pos; 0 when none starts
// there.
std::size_t scan_expression_hex_literal(std::string_view text, std::size_t pos);

enum class expression_token_kind : std::uint8_t {
  number,
  name,
  op,
  open,   // ( [ {
  close,  // ) ] }
  comma,
  end,
};

// Operators after joining; the word operators stay names.
enum class expression_op : std::uint8_t {
  add,
  sub,
  mul,
  div,
  mod,
  pow,
  lt,
  le,
  gt,
  ge,
  eq,
  ne,
  bit_and,  // &
  bit_or,   // |
  question,
  colon,
  assign,  // := += -= *= /= %=
  bang,    // a lone !
};

struct QuillomatExpressionToken {
  expression_token_kind kind;
  expression_op op = expression_op::add;
  char bracket = 0;
  double number = 0.0;
  std::string_view text;  // into the source
  std::size_t position = 0;
};

// Splits, joins operator pairs ("> =" is ">=", "+-" is "-", "--" is "+") and inserts the
// implicit multiplications. The last token is an end token. False with an "ERRnnn - " text,
// also when there would be more than max_tokens.
bool lex_expression(std::string_view text, std::vector<QuillomatExpressionToken>& tokens,
                    std::string& error, std::size_t max_tokens);

bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace quillomat::internal
