#pragma once
// HTML character references: the named-reference table and the decoder.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillomat {

struct html_named_reference {
  std::u32string_view name;         // without "&" and ";"
  std::u32string_view replacement;  // one or two code points
};

inline constexpr std::size_t html_named_reference_count = 2125;

// The named references that end in ";", ordered by code point of their names; built at
// compile time, so it can be read from any thread and from other static initialisers.
extern const std::array<html_named_reference, html_named_reference_count> html_named_references;

// Exact, case-sensitive lookup of a name without "&" and ";".
std::optional<std::u32string_view> find_html_named_reference(std::u32string_view name);

// Decodes "&name;", "&#65;" and "&#x41;" in UTF-8 text. A numeric reference is exactly "&#",
// decimal digits and ";", or "&#x" (or "&#X"), hexadecimal digits and ";"; one that names no
// character (U+0000, a surrogate, beyond U+10FFFF) gives U+FFFD. Anything else, unknown names
// and ill-formed UTF-8 included, stays as written. Never throws on any input.
std::string decode_html_entities(std::string_view text);

}  // namespace quillomat
