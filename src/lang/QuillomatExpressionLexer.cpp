/*
 * Splits the text of an expression into tokens for the parser and offers the name and number
 * scanners that other code can use alone. The main loop tries, at each position, a blank, a
 * hexadecimal literal, a number, a name, an operator and finally a bracket or comma; this order
 * decides how ambiguous text is read. Two-character operators arise by merging a character into
 * the operator token before it, and a missing multiplication sign is inserted while tokens are
 * appended. The list of a successful run closes with an end token.
 */
#include "lang/QuillomatExpressionLexer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "foundation/StringUtilsUtf8.h"

namespace quillomat::internal {

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Keeps "x and y" from being read as a product of three names.
bool is_word_operator(std::string_view name) {
  for (std::string_view word : {"and", "or", "nand", "nor", "xor", "xnor"})
    if (iequals_ascii(name, word)) return true;
  return false;
}

// Leaves op untouched when it returns false. Operators of two characters are not known here;
// join_operator forms them.
bool single_char_op(char c, expression_op& op) {
  switch (c) {
    case '+': op = expression_op::add; return true;
    case '-': op = expression_op::sub; return true;
    case '*': op = expression_op::mul; return true;
    case '/': op = expression_op::div; return true;
    case '%': op = expression_op::mod; return true;
    case '^': op = expression_op::pow; return true;
    case '<': op = expression_op::lt; return true;
    case '>': op = expression_op::gt; return true;
    case '=': op = expression_op::eq; return true;
    case '!': op = expression_op::bang; return true;
    case '&': op = expression_op::bit_and; return true;
    case '|': op = expression_op::bit_or; return true;
    case '?': op = expression_op::question; return true;
    case ':': op = expression_op::colon; return true;
    default: return false;
  }
}

// Joins the operator c with the operator token before it, as the language reads such pairs
// whatever blank stands between them. False when they stay two tokens.
bool join_operator(QuillomatExpressionToken& back, char c) {
  // A token already joined has two characters, so a further "=" after "<=" stays a token of its
  // own.
  const bool back_single = back.text.size() == 1;
  if (c == '=' && back_single) {
    switch (back.op) {
      case expression_op::lt: back.op = expression_op::le; back.text = "<="; break;
      case expression_op::gt: back.op = expression_op::ge; back.text = ">="; break;
      // The operator is the same for "=" and "=="; the longer text marks the pair as complete.
      case expression_op::eq: back.op = expression_op::eq; back.text = "=="; break;
      case expression_op::bang: back.op = expression_op::ne; back.text = "!="; break;
      case expression_op::colon:
      case expression_op::add:
      case expression_op::sub:
      case expression_op::mul:
      case expression_op::div:
      // Marks the pair as an assignment, which the caller turns into an error. The text is left as
      // it was.
      case expression_op::mod: back.op = expression_op::assign; break;
      default: return false;
    }
    return true;
  }
  if (c == '>' && back_single && back.op == expression_op::lt) {
    back.op = expression_op::ne;
    back.text = "<>";
    return true;
  }
  if ((c == '+' || c == '-') &&
      (back.op == expression_op::add || back.op == expression_op::sub)) {
    // Runs of signs fold into one: "1 - - 2" meets sub and '-', which are both negative, and
    // becomes 1 + 2, while "- +" stays a minus. After "*" or "^" a sign is not folded.
    const bool negative = (back.op == expression_op::sub) != (c == '-');
    back.op = negative ? expression_op::sub : expression_op::add;
    back.text = negative ? "-" : "+";
    return true;
  }
  return false;
}

bool is_operand_end(const QuillomatExpressionToken& t) {
  return t.kind == expression_token_kind::number || t.kind == expression_token_kind::name ||
         t.kind == expression_token_kind::close;
}

// "2x", "3(x+1)", "(a)(b)", "x y": a multiplication is meant.
bool implicit_multiplication(const QuillomatExpressionToken& t0,
                             const QuillomatExpressionToken& t1) {
  if (t0.kind == expression_token_kind::name && is_word_operator(t0.text)) return false;
  if (t1.kind == expression_token_kind::name && is_word_operator(t1.text)) return false;
  switch (t0.kind) {
    case expression_token_kind::number:
      return t1.kind == expression_token_kind::name || t1.kind == expression_token_kind::open;
    // A name before an opening bracket is left alone, as that is the form of a function call. Two
    // numbers in a row get no multiplication either.
    case expression_token_kind::name:
      return t1.kind == expression_token_kind::number || t1.kind == expression_token_kind::name;
    case expression_token_kind::close:
      return t1.kind == expression_token_kind::number || t1.kind == expression_token_kind::name ||
             t1.kind == expression_token_kind::open;
    default: return false;
  }
}

// The character at pos for a message: its UTF-8 sequence when it is well-formed, else the
// byte in hexadecimal, so that the message stays valid UTF-8.
std::string quoted_character(std::string_view text, std::size_t pos) {
  const std::size_t length = utf8_sequence_length(static_cast<unsigned char>(text[pos]));
  // At the end of the text, substr returns fewer bytes than the sequence needs, and the size test
  // then selects the hexadecimal form.
  const std::string_view sequence = text.substr(pos, length);
  if (sequence.size() == length && is_valid_utf8(sequence)) return std::string(sequence);
  return fmt::format("\\x{:02X}", static_cast<unsigned char>(text[pos]));
}

}  // namespace

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

// Returns the length of the number at pos, or 0 when there is none. A sign is not part of it, as
// signs are operator tokens.
std::size_t scan_expression_number(std::string_view text, std::size_t pos) {
  std::size_t i = pos;
  const std::size_t n = text.size();
  while (i < n && is_expression_digit(text[i])) ++i;
  const bool integer_digits = i > pos;
  if (i < n && text[i] == '.') {
    const std::size_t after_point = i + 1;
    std::size_t j = after_point;
    while (j < n && is_expression_digit(text[j])) ++j;
    // Digits on one side of the point are enough: ".5" and "5." both have length 2, but a lone "."
    // is no number.
    if (!integer_digits && j == after_point) return 0;
    i = j;
  } else if (!integer_digits) {
    return 0;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
    // The exponent counts only when a digit follows. Otherwise the number ends before the "e":
    // "2e+x" yields 2, then the name e, and so 2 * e + x.
    if (j < n && is_expression_digit(text[j])) {
      while (j < n && is_expression_digit(text[j])) ++j;
      i = j;
    }
  }
  return i - pos;
}

// Returns 0 when no name starts at pos, including at the end of the text.
std::size_t scan_expression_name(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || !is_expression_name_start(text[pos])) return 0;
  std::size_t i = pos + 1;
  while (i < text.size() && is_expression_name_char(text[i])) ++i;
  return i - pos;
}

std::size_t scan_expression_hex_literal(std::string_view text, std::size_t pos) {
  std::size_t i = pos;
  // pos may equal the text size, where substr gives an empty view; beyond it, substr throws.
  if (text.substr(pos, 1) == "$") {
    i = pos + 1;
  } else if (text.size() > pos + 1 && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
    i = pos + 2;
  } else {
    return 0;
  }
  const std::size_t digits = i;
  while (i < text.size() && is_expression_hex_digit(text[i])) ++i;
  // A prefix without digits is no literal, so "0x" falls to the other scanners and reads as 0 * x.
  return i > digits ? i - pos : 0;
}

bool lex_expression(std::string_view text, std::vector<QuillomatExpressionToken>& tokens,
                    std::string& error, std::size_t max_tokens) {
  // The caller's list is reused. After a failure it holds the tokens read so far, without an end
  // token.
  tokens.clear();
  tokens.reserve(std::min<std::size_t>(text.size() / 2 + 2, 256));
  auto push = [&](QuillomatExpressionToken token) {
    // The inserted sign takes the position of the token after it, so "2x" becomes the number, "*"
    // at position 1 and the name.
    if (!tokens.empty() && is_operand_end(tokens.back()) &&
        implicit_multiplication(tokens.back(), token))
      tokens.push_back({expression_token_kind::op, expression_op::mul, 0, 0.0, "*", token.position});
    tokens.push_back(token);
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Tested before each character, so the final list can exceed the limit by a few: an inserted
    // "*", its operand and the end token.
    if (tokens.size() > max_tokens) {
      error = fmt::format("ERR031 - Expression longer than {} tokens", max_tokens);
      return false;
    }
    const char c = text[pos];
    if (is_expression_space(c)) {
      ++pos;
      continue;
    }
    // This must come before the number scan, which would take the 0 of "0x1F" and leave x1F as a
    // name.
    if (const std::size_t hex = scan_expression_hex_literal(text, pos);
        hex > 0 && (c == '$' || (pos == 0 || !is_expression_name_char(text[pos - 1])))) {
      // Readable literals were rewritten in decimal before: this one is out of range.
      error = fmt::format("ERR003 - Invalid hexadecimal literal '{}' at position {}",
                          text.substr(pos, hex), pos);
      return false;
    }
    if (const std::size_t length = scan_expression_number(text, pos); length > 0) {
      QuillomatExpressionToken token{expression_token_kind::number, expression_op::add, 0, 0.0,
                                     text.substr(pos, length), pos};
      const char* begin = text.data() + pos;
      const auto [end, ec] = std::from_chars(begin, begin + length, token.number);
      if (ec == std::errc::result_out_of_range) {
        // Too large for a double: infinity, as the standard reading gives; too small: 0.
        const bool tiny = token.text.find("e-") != std::string_view::npos ||
                          token.text.find("E-") != std::string_view::npos;
        // from_chars leaves the number unset when it is out of range, so the value is chosen from
        // the sign of the exponent: "1e999" gives infinity, "1e-999" gives 0.
        token.number = tiny ? 0.0 : HUGE_VAL;
      } else if (ec != std::errc() || end != begin + length) {
        error = fmt::format("ERR002 - Invalid number '{}' at position {}", token.text, pos);
        return false;
      }
      push(token);
      pos += length;
      continue;
    }
    if (const std::size_t length = scan_expression_name(text, pos); length > 0) {
      push({expression_token_kind::name, expression_op::add, 0, 0.0, text.substr(pos, length), pos});
      pos += length;
      continue;
    }
    expression_op op;
    if (single_char_op(c, op)) {
      // Taken before the join, which may rewrite the text of that token; the message needs the
      // first character, as in "+=".
      const char before =
          !tokens.empty() && !tokens.back().text.empty() ? tokens.back().text.front() : 0;
      if (!tokens.empty() && tokens.back().kind == expression_token_kind::op &&
          join_operator(tokens.back(), c)) {
        if (tokens.back().op == expression_op::assign) {
          error = fmt::format("ERR010 - Assignment operator '{}{}' is not allowed at position {}",
                              before, c, tokens.back().position);
          return false;
        }
        // A joined character adds no token, and the merged token keeps the position of its first
        // character.
        ++pos;
        continue;
      }
      push({expression_token_kind::op, op, 0, 0.0, text.substr(pos, 1), pos});
      ++pos;
      continue;
    }
    switch (c) {
      case '(':
      case '[':
      case '{':
        // The bracket character goes into the token, so that the three kinds can still be told
        // apart.
        push({expression_token_kind::open, expression_op::add, c, 0.0, text.substr(pos, 1), pos});
        break;
      case ')':
      case ']':
      case '}':
        push({expression_token_kind::close, expression_op::add, c, 0.0, text.substr(pos, 1), pos});
        break;
      case ',':
        push({expression_token_kind::comma, expression_op::add, 0, 0.0, text.substr(pos, 1), pos});
        break;
      default:
        // Positions in messages count bytes from 0, not characters.
        error = fmt::format("ERR001 - Invalid character '{}' at position {}",
                            quoted_character(text, pos), pos);
        return false;
    }
    ++pos;
  }
  // The end token sits just past the last byte.
  tokens.push_back({expression_token_kind::end, expression_op::add, 0, 0.0, {}, text.size()});
  return true;
}

}  // namespace quillomat::internal
