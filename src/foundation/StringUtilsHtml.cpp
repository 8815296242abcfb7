#include "foundation/StringUtilsHtml.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

#include "foundation/StringUtilsUtf8.h"

namespace quillomat {

std::optional<std::u32string_view> find_html_named_reference(std::u32string_view name) {
  const auto it = std::ranges::lower_bound(html_named_references, name, {},
                                           &html_named_reference::name);
  if (it == html_named_references.end() || it->name != name) return std::nullopt;
  return it->replacement;
}

namespace {

constexpr std::size_t max_shown_body = 32;

// The reference as written, for error messages; long bodies are cut.
std::string shown_reference(std::u32string_view body) {
  std::u32string shown = U"&";
  if (body.size() > max_shown_body) {
    shown.append(body.substr(0, max_shown_body));
    shown.append(U"...");
  } else {
    shown.append(body);
  }
  shown.push_back(U';');
  return utf32_to_utf8(shown);
}

int digit_value(char32_t c, int base) {
  int value = -1;
  if (c >= U'0' && c <= U'9') {
    value = static_cast<int>(c - U'0');
  } else if (c >= U'a' && c <= U'z') {
    value = static_cast<int>(c - U'a') + 10;
  } else if (c >= U'A' && c <= U'Z') {
    value = static_cast<int>(c - U'A') + 10;
  }
  return value < base ? value : -1;
}

bool is_c_space(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r';
}

// The value of a numeric reference body ("#65", "#x41") as a 32-bit unsigned number,
// stopping at the first character that is no digit. Hexadecimal digits must follow the "x"
// directly; decimal ones may follow blanks and a sign, a minus giving the 32-bit two's
// complement. The numeric type is fixed at 32 bits whatever the width of unsigned long.
char32_t numeric_reference_value(std::u32string_view body) {
  const bool hex = body[1] == U'x' || body[1] == U'X';
  const int base = hex ? 16 : 10;
  std::size_t i = hex ? 2 : 1;
  bool negative = false;
  if (!hex) {
    while (i < body.size() && is_c_space(body[i])) ++i;
    if (i < body.size() && (body[i] == U'+' || body[i] == U'-')) {
      negative = body[i] == U'-';
      ++i;
    }
  }
  if (i == body.size() || digit_value(body[i], base) < 0) {
    throw std::invalid_argument(
        fmt::format("HTML character reference {} has no digits", shown_reference(body)));
  }
  std::uint64_t value = 0;
  for (; i < body.size(); ++i) {
    const int digit = digit_value(body[i], base);
    if (digit < 0) break;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    if (value > UINT32_MAX) {
      throw std::out_of_range(
          fmt::format("HTML character reference {} is out of range", shown_reference(body)));
    }
  }
  if (negative) value = (std::uint64_t{1} << 32) - value;
  return static_cast<char32_t>(value & UINT32_MAX);
}

}  // namespace

std::string decode_html_entities(std::string_view text) {
  const std::u32string input = utf8_to_utf32(text);
  if (input.empty()) return {};  // empty or ill-formed
  const std::u32string_view in = input;
  std::u32string out;
  std::size_t copied = 0;  // input before this is in out
  std::size_t semicolon = 0;
  std::size_t amp = in.find(U'&');
  while (amp != std::u32string_view::npos) {
    // The first ";" after this "&"; the one found for an earlier "&" still holds when it lies
    // beyond this one, which keeps runs of unclosed "&" linear.
    if (semicolon <= amp) {
      semicolon = in.find(U';', amp);
      if (semicolon == std::u32string_view::npos) break;  // no reference can close after here
    }
    const std::u32string_view body = in.substr(amp + 1, semicolon - amp - 1);
    char32_t number = 0;
    std::optional<std::u32string_view> replacement;
    if (body.size() >= 2 && body[0] == U'#') {
      number = numeric_reference_value(body);
      replacement = number == 0 ? std::u32string_view{} : std::u32string_view(&number, 1);
    } else if (!body.empty()) {
      replacement = find_html_named_reference(body);
    }
    if (!replacement) {
      // Not a reference we know: it stays as written and the next "&" may start one.
      amp = in.find(U'&', amp + 1);
      continue;
    }
    if (out.empty()) out.reserve(in.size());
    out.append(in.substr(copied, amp - copied));
    out.append(*replacement);
    copied = semicolon + 1;
    // Decoded text is not decoded again; what follows the reference is searched whole, also
    // when the reference decoded to nothing.
    amp = in.find(U'&', copied);
  }
  if (copied == 0) return std::string(text);
  out.append(in.substr(copied));
  return utf32_to_utf8(out);
}

}  // namespace quillomat
