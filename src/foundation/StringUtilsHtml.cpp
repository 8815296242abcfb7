#include "foundation/StringUtilsHtml.h"

#include <algorithm>
#include <cstdint>

#include "foundation/StringUtilsUtf8.h"

namespace quillomat {

constexpr std::array<html_named_reference, html_named_reference_count> html_named_references{{
#include "foundation/StringUtilsHtmlEntities.inc"
}};
// Also catches a table shorter than the count: the empty names left at its end break the order.
static_assert(std::ranges::is_sorted(html_named_references, {}, &html_named_reference::name));

std::optional<std::u32string_view> find_html_named_reference(std::u32string_view name) {
  const auto it = std::ranges::lower_bound(html_named_references, name, {},
                                           &html_named_reference::name);
  if (it == html_named_references.end() || it->name != name) return std::nullopt;
  return it->replacement;
}

namespace {

constexpr char32_t replacement_character = 0xFFFD;

int digit_value(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'a' && c <= 'z') {
    value = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'Z') {
    value = c - 'A' + 10;
  }
  return value < base ? value : -1;
}

// The code point of a numeric reference body ("#65", "#x41"), or nothing when the body is
// anything but the number sign, an optional "x" or "X" and at least one digit of that base.
// A number that names no character (U+0000, a surrogate, beyond U+10FFFF) gives U+FFFD.
std::optional<char32_t> numeric_reference_value(std::string_view body) {
  const bool hex = body.size() >= 2 && (body[1] == 'x' || body[1] == 'X');
  const int base = hex ? 16 : 10;
  std::size_t i = hex ? 2 : 1;
  if (i == body.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (; i < body.size(); ++i) {
    const int digit = digit_value(body[i], base);
    if (digit < 0) return std::nullopt;
    // Saturates above the Unicode range, so that long runs of digits cannot overflow.
    value = std::min<std::uint32_t>(value * static_cast<std::uint32_t>(base) +
                                        static_cast<std::uint32_t>(digit),
                                    0x110000);
  }
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return replacement_character;
  return static_cast<char32_t>(value);
}

// Names of the table are ASCII and at most this long, so longer bodies need no lookup.
std::size_t longest_named_reference() {
  static const std::size_t longest = [] {
    std::size_t n = 0;
    for (const auto& entry : html_named_references) n = std::max(n, entry.name.size());
    return n;
  }();
  return longest;
}

std::optional<std::u32string_view> named_reference_value(std::string_view body) {
  if (body.empty() || body.size() > longest_named_reference()) return std::nullopt;
  std::u32string name;
  name.reserve(body.size());
  for (const char c : body) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    name.push_back(static_cast<char32_t>(c));
  }
  return find_html_named_reference(name);
}

}  // namespace

std::string decode_html_entities(std::string_view text) {
  // Works on the bytes: references are ASCII, and every other byte, well-formed or not, is
  // copied as it stands.
  std::string out;
  std::size_t copied = 0;  // input before this is in out
  std::size_t semicolon = 0;
  std::size_t amp = text.find('&');
  while (amp != std::string_view::npos) {
    // The first ";" after this "&"; the one found for an earlier "&" still holds when it lies
    // beyond this one, which keeps runs of unclosed "&" linear.
    if (semicolon <= amp) {
      semicolon = text.find(';', amp);
      if (semicolon == std::string_view::npos) break;  // no reference can close after here
    }
    const std::string_view body = text.substr(amp + 1, semicolon - amp - 1);
    std::string replacement;
    bool decoded = false;
    if (!body.empty() && body[0] == '#') {
      if (const auto number = numeric_reference_value(body)) {
        replacement = utf32_to_utf8(std::u32string_view(&*number, 1));
        decoded = true;
      }
    } else if (const auto named = named_reference_value(body)) {
      replacement = utf32_to_utf8(*named);
      decoded = true;
    }
    if (!decoded) {
      // Not a reference: it stays as written and the next "&" may start one.
      amp = text.find('&', amp + 1);
      continue;
    }
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(copied, amp - copied));
    out.append(replacement);
    copied = semicolon + 1;
    // Decoded text is not decoded again.
    amp = text.find('&', copied);
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace quillomat
