// Normalisation of expression texts and the precision suffix.

#include <array>
#include <charconv>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "foundation/Logger.h"
#include "lang/QuillomatExpression.h"
#include "lang/QuillomatExpressionLexer.h"

namespace quillomat::internal {

namespace {

// A custom precision beyond this would only make huge texts.
constexpr int max_precision = 100;

// Unicode operators and constants, in UTF-8. A name that would run into a neighbouring name
// or number gets a blank, so "2πr" reads as 2*pi*r.
void replace_unicode_operators(std::string& text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> table = {{
      {"\u2260", "!="},
      {"\u2264", "<="},
      {"\u2265", ">="},
      {";", ","},
      {"\u03C0", "pi"},
      {"\u221E", "inf"},
  }};
  for (const auto& [from, to] : table) {
    const bool is_name = is_expression_name_start(to.front());
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
      std::string replacement(to);
      if (is_name && pos > 0 && is_expression_name_char(text[pos - 1]) &&
          !is_expression_digit(text[pos - 1]))
        replacement.insert(0, " ");
      const std::size_t after = pos + from.size();
      if (is_name && after < text.size() && is_expression_name_char(text[after]))
        replacement.push_back(' ');
      text.replace(pos, from.size(), replacement);
      pos += replacement.size();
    }
  }
}

std::string_view alias_of(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> aliases = {{
      {"log", "log10"},
      {"ld", "log2"},
      {"ln", "log"},
      {"arcsin", "asin"},
      {"arccos", "acos"},
      {"arctan", "atan"},
      {"arccot", "acot"},
      {"arcsinh", "asinh"},
      {"arccosh", "acosh"},
      {"arctanh", "atanh"},
      {"arccoth", "acoth"},
  }};
  for (const auto& [from, to] : aliases)
    if (iequals_ascii(name, from)) return to;
  return {};
}

// Whether the bracket at pos (after blanks) holds a comma at its own level: round(x, n).
bool has_two_arguments(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_expression_space(text[pos])) ++pos;
  if (pos >= text.size() || text[pos] != '(') return false;
  int depth = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) return false;
    } else if (c == ',' && depth == 1) {
      return true;
    }
  }
  return false;
}

// "0x1F" or "$1F" as "31.000000"; false when the literal is too large for a double.
bool append_hex_literal(std::string& out, std::string_view literal) {
  const std::string_view digits = literal.substr(literal.front() == '$' ? 1 : 2);
  double value = 0.0;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::hex);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  fmt::format_to(std::back_inserter(out), "{:.6f}", value);
  return true;
}

}  // namespace

void normalize_expression(std::string& text) {
  replace_unicode_operators(text);
  std::string out;
  out.reserve(text.size() + 16);
  const std::string_view view(text);
  std::size_t pos = 0;
  while (pos < view.size()) {
    // Numbers and names are taken whole, so the passes never change part of a token.
    if (const std::size_t hex = scan_expression_hex_literal(view, pos); hex > 0) {
      const std::string_view literal = view.substr(pos, hex);
      const bool bounded = pos + hex == view.size() ||
                           (!is_expression_name_char(view[pos + hex]) && view[pos + hex] != '.');
      if (!bounded || !append_hex_literal(out, literal)) out += literal;
      pos += hex;
    } else if (const std::size_t number = scan_expression_number(view, pos); number > 0) {
      out += view.substr(pos, number);
      pos += number;
    } else if (const std::size_t length = scan_expression_name(view, pos); length > 0) {
      const std::string_view name = view.substr(pos, length);
      if (const std::string_view alias = alias_of(name); !alias.empty())
        out += alias;
      else if (iequals_ascii(name, "round") && has_two_arguments(view, pos + length))
        out += "roundn";
      else
        out += name;
      pos += length;
    } else {
      out += view[pos++];
    }
  }
  text = std::move(out);
}

std::string extract_format_string(std::string& text) {
  // The first colon that closes no "?" and is followed by a number.
  std::size_t open_conditionals = 0;
  std::size_t colon = std::string::npos;
  std::size_t digits_end = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (text[pos] == '?') {
      ++open_conditionals;
    } else if (text[pos] == ':') {
      if (open_conditionals > 0) {
        --open_conditionals;
        continue;
      }
      std::size_t end = pos + 1;
      if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
      const std::size_t first_digit = end;
      while (end < text.size() && is_expression_digit(text[end])) ++end;
      if (end > first_digit) {
        colon = pos;
        digits_end = end;
        break;
      }
    }
  }
  if (colon == std::string::npos) return {};
  const std::string group = text.substr(colon + 1, digits_end - colon - 1);
  text.erase(colon);
  int precision = 0;
  const auto [end, ec] = std::from_chars(group.data(), group.data() + group.size(), precision);
  if (ec != std::errc() || end != group.data() + group.size()) {
    const std::errc reason = ec != std::errc() ? ec : std::errc::invalid_argument;
    QLOG_WARN("extract '{}' as integer error: {}", group, std::make_error_code(reason).message());
    return {};
  }
  if (precision < 1) {
    QLOG_WARN("using default precision count: {}", 0);
    return "{:.0f}";
  }
  if (precision > max_precision) {
    QLOG_WARN("using maximum precision count: {}", max_precision);
    precision = max_precision;
  }
  return fmt::format("{{:.{}f}}", precision);
}

}  // namespace quillomat::internal
