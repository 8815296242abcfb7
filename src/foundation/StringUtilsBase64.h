#pragma once
// Standard base64 with padding. Decoding never throws: bad input gives the empty string, or an
// empty optional from the checked form.

#include <optional>
#include <string>
#include <string_view>

namespace quillomat {

// prefix + standard base64 with "=" padding and no line breaks + suffix.
std::string base64_encode(std::string_view bytes, std::string_view prefix = {},
                          std::string_view suffix = {});
// Standard alphabet; blanks, tabs, line feeds, form feeds and carriage returns are skipped
// anywhere; padding is optional, but when present it must complete the last group of four.
// A lone character in the last group, a character outside the alphabet or bad padding gives
// the empty string (indistinguishable from empty data: check with is_base64_str first).
std::string base64_decode(std::string_view text);
// True exactly for the texts base64_decode decodes (including empty and blank texts).
bool is_base64_str(std::string_view text);

namespace internal {
// base64_decode that tells a decoding failure (empty optional) from empty data.
std::optional<std::string> base64_decode_checked(std::string_view text);
}  // namespace internal

}  // namespace quillomat
