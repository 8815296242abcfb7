#pragma once
// Byte-level text helpers: splitting, joining, replacing, the marker-separator escape,
// quoted-printable decoding, the visible-space mark and a locale-free number parser.
// Every byte they look at is ASCII (or the two bytes of U+02FD), so UTF-8 passes through.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillomat {

// The non-empty pieces between CR and LF bytes, in text order. The views point into the text.
std::vector<std::string_view> split_lines(std::string_view text);

// Cuts at every byte that occurs in delimiters; empty pieces only when keep_empty is true.
// An empty delimiter set gives the whole (non-empty) text. The views point into the text.
std::vector<std::string_view> split(std::string_view text, std::string_view delimiters,
                                    bool keep_empty);

std::string join(std::span<const std::string_view> pieces, std::string_view separator);

// Left to right, without overlap; inserted text is not searched again.
std::string replace_all(std::string text, std::string_view pattern, std::string_view replacement);
void replace_all_in_place(std::string& text, std::string_view pattern,
                          std::string_view replacement);

// A backslash before every backslash, "|" and ":", for literal text inside a marker.
std::string escape_marker_separators(std::string_view text);

// Lenient: "=XX" gives one byte, soft line breaks go, any other "=" stays as written.
std::string decode_quoted_printable(std::string_view text);

// Every U+02FD becomes a blank.
std::string replace_visible_space_marks(std::string text);

// The whole text as a double ("." decimal point, no leading blank or "+", inf and nan
// accepted) whatever the current locale; empty on any error or trailing character.
std::optional<double> parse_double(std::string_view text);

}  // namespace quillomat
