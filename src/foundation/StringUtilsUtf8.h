#pragma once
// UTF-8 validation, decoding (forwards and backwards), code-point iteration and conversions.
// Ill-formed bytes decode to U+FFFD by maximal subparts; nothing here throws for bad text.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillomat {

inline constexpr char32_t replacement_code_point = 0xFFFD;

struct utf8_decoded {
  const char* position;  // forwards: after the sequence; backwards: where it begins
  char32_t code_point;
};

// Requires pos != end.
utf8_decoded utf8_decode_next(const char* pos, const char* end,
                              char32_t replacement = replacement_code_point);
// Requires pos != start; the code point ending at pos.
utf8_decoded utf8_decode_prev(const char* start, const char* pos);

// 1, 2, 3 or 4 from the lead byte alone (continuation and invalid lead bytes give 1).
std::size_t utf8_sequence_length(unsigned char lead);

bool is_valid_utf8(std::string_view text);
// Every byte at most 0x7E.
bool is_ascii(std::string_view text);

std::u16string utf8_to_utf16(std::string_view text);
std::u32string utf8_to_utf32(std::string_view text);
std::string utf32_to_utf8(std::u32string_view text);
std::string utf16_to_utf8(std::u16string_view text);

// A text file of undeclared encoding as UTF-8 (BOMs, UTF-16 with a mark, else ISO 8859-1).
std::string read_text_file_as_utf8(const std::filesystem::path& path);

}  // namespace quillomat
