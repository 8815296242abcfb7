#include "foundation/StringUtilsUtf8.h"
#include "lang/QuillomatLangParser.h"

namespace quillomat::internal {

namespace {
// TODO(merge): the foundation's utf8_sequence_length once it is built.
std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}
}  // namespace

std::size_t find_outside_markers(std::string_view text, std::string_view needle,
                                 std::size_t start) {
  if (needle.empty()) return lang_npos;
  for (std::size_t i = start; i < text.size();) {
    if (text[i] == '{') {
      const std::size_t length = marker_length_at(text.substr(i));
      if (length > 0) {
        i += length;
        continue;
      }
    }
    if (text.compare(i, needle.size(), needle) == 0) return i;
    ++i;
  }
  return lang_npos;
}

std::size_t find_doubled_separator(std::string_view text, std::string_view separator, bool last) {
  if (separator.empty() || text.empty()) return lang_npos;
  std::size_t found = lang_npos;
  std::size_t i = find_outside_markers(text, separator, 0);
  while (i != lang_npos) {
    const std::size_t next = i + separator.size();
    if (text.compare(next, separator.size(), separator) == 0) {
      if (!last) return i;
      found = i;
    }
    i = find_outside_markers(text, separator, next);
  }
  return found;
}

lang_token_list split_outside_markers(std::string_view text, std::string_view separator,
                                      bool keep_empty) {
  lang_token_list pieces;
  if (text.empty()) return pieces;
  if (separator.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  std::size_t start = 0;
  for (std::size_t i = find_outside_markers(text, separator, 0); i != lang_npos;
       i = find_outside_markers(text, separator, start)) {
    if (keep_empty || i > start) pieces.push_back(text.substr(start, i - start));
    start = i + separator.size();
  }
  if (keep_empty || start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

// Leading ASCII white space is skipped; the separator is the last code point of what remains.
// Scanning starts after a leading separator. Each piece ends at the next separator outside
// markers; a missing separator or an empty piece ends the scan without a rest. After
// max_pieces pieces the rest runs from the separator that ended the last piece to the end,
// without its first and last code point when they are equal and it is longer than one.
lang_delimited_argument split_delimited_argument(std::string_view text, std::size_t max_pieces) {
  lang_delimited_argument result;
  text.remove_prefix(count_leading_ascii_space(text));
  if (text.empty()) return result;
  const std::string_view separator = last_code_point(text);
  result.separator = separator;
  std::size_t position = text.starts_with(separator) ? separator.size() : 0;
  for (std::size_t taken = 0; taken < max_pieces; ++taken) {
    const std::size_t found = find_outside_markers(text, separator, position);
    if (found == lang_npos || found == position) return result;
    result.pieces.push_back(text.substr(position, found - position));
    position = found + separator.size();
    if (taken + 1 == max_pieces) {
      std::string_view rest = text.substr(found);
      const std::string_view first = first_code_point(rest);
      if (rest.size() > first.size() && rest.size() >= 2 * first.size() &&
          last_code_point(rest) == first)
        rest = rest.substr(first.size(), rest.size() - 2 * first.size());
      result.rest = rest;
    }
  }
  return result;
}

std::string_view first_code_point(std::string_view text) {
  if (text.empty()) return {};
  const std::size_t length = utf8_sequence_length(static_cast<unsigned char>(text.front()));
  return text.substr(0, length);
}

std::string_view last_code_point(std::string_view text) {
  if (text.empty()) return {};
  std::size_t i = text.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return text.substr(i);
}

std::size_t count_leading_ascii_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_ascii_space(text[i])) ++i;
  return i;
}

lang_token_list split_unescaped_bars(std::string_view text) {
  lang_token_list pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '|') {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::pair<std::string, std::string> parse_option_piece(std::string_view piece) {
  const auto is_blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!piece.empty() && is_blank(piece.front())) piece.remove_prefix(1);
  while (!piece.empty() && is_blank(piece.back())) piece.remove_suffix(1);
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] == '\\') {
      ++i;
    } else if (piece[i] == ':') {
      return {unescape_marker_separators(piece.substr(0, i)),
              unescape_marker_separators(piece.substr(i + 1))};
    }
  }
  std::string both = unescape_marker_separators(piece);
  return {both, both};
}

std::string unescape_marker_separators(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == '\\' || next == '|' || next == ':') {
        out.push_back(next);
        ++i;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace quillomat::internal
