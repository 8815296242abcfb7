#include "foundation/StringUtils.h"

#include <charconv>
#include <system_error>

namespace quillomat {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", begin);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    if (stop > begin) lines.push_back(text.substr(begin, stop - begin));
    begin = stop + 1;
  }
  return lines;
}

std::vector<std::string_view> split(std::string_view text, std::string_view delimiters,
                                    bool keep_empty) {
  std::vector<std::string_view> pieces;
  if (text.empty()) return pieces;
  if (delimiters.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find_first_of(delimiters, begin);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    if (keep_empty || stop > begin) pieces.push_back(text.substr(begin, stop - begin));
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return pieces;
}

std::string join(std::span<const std::string_view> pieces, std::string_view separator) {
  std::string result;
  if (pieces.empty()) return result;
  std::size_t size = 0;
  for (const auto piece : pieces) size += piece.size() + separator.size();
  result.reserve(size);
  for (const auto piece : pieces) {
    result.append(piece);
    result.append(separator);
  }
  result.resize(result.size() - separator.size());
  return result;
}

namespace {

// Appends text with every occurrence of pattern (non-empty) replaced; false when none occurs.
bool append_replaced(std::string& out, std::string_view text, std::string_view pattern,
                     std::string_view replacement) {
  std::size_t found = text.find(pattern);
  if (found == std::string_view::npos) return false;
  std::size_t begin = 0;
  if (replacement.size() > pattern.size()) {
    out.reserve(text.size() + replacement.size() - pattern.size());
  } else {
    out.reserve(text.size());
  }
  while (found != std::string_view::npos) {
    out.append(text.substr(begin, found - begin));
    out.append(replacement);
    begin = found + pattern.size();
    found = text.find(pattern, begin);
  }
  out.append(text.substr(begin));
  return true;
}

}  // namespace

std::string replace_all(std::string text, std::string_view pattern, std::string_view replacement) {
  if (pattern.empty() || pattern == replacement || pattern.size() > text.size()) return text;
  std::string out;
  if (!append_replaced(out, text, pattern, replacement)) return text;
  return out;
}

void replace_all_in_place(std::string& text, std::string_view pattern,
                          std::string_view replacement) {
  if (pattern.empty() || pattern == replacement || pattern.size() > text.size()) return;
  std::string out;
  if (append_replaced(out, text, pattern, replacement)) text = std::move(out);
}

std::string escape_marker_separators(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) {
    if (c == '\\' || c == '|' || c == ':') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

namespace {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string decode_quoted_printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c != '=' || i + 1 == n) {
      out.push_back(c);
      ++i;
      continue;
    }
    const char next = text[i + 1];
    if (i + 2 < n) {
      const int high = hex_digit_value(next);
      const int low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 3;
        continue;
      }
      if (next == '\r' && text[i + 2] == '\n') {
        i += 3;
        continue;
      }
    }
    if (next == '\r' || next == '\n') {
      i += 2;
      continue;
    }
    out.push_back(c);
    out.push_back(next);
    i += 2;
  }
  return out;
}

std::string replace_visible_space_marks(std::string text) {
  if (text.size() < 2) return text;
  return replace_all(std::move(text), "\xCB\xBD", " ");
}

std::optional<double> parse_double(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* const end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

}  // namespace quillomat
