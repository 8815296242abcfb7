/*
 * Leaves URL grammar to Boost.URL and escapes text separately, one byte at a time, without parsing
 * it.
 */
#include "foundation/StringUtilsUrl.h"

#include <stdexcept>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

namespace quillomat {

bool is_valid_url(std::string_view text) { return boost::urls::parse_uri(text).has_value(); }

boost::urls::url parse_url(std::string_view text) {
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed) throw std::invalid_argument(fmt::format("invalid URL {}", text));
  // The parse result only views the caller's text, so an owning url is built before returning.
  return boost::urls::url(*parsed);
}

namespace {

bool is_unreserved_path_byte(unsigned char c) {
  // '/' passes so paths keep their separators; '%' does not, so "%20" becomes "%2520".
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, so bytes from 0x80 give digit indexes 0 to 15: 0xC3 becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved_path_byte(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace quillomat
