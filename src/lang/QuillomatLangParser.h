#pragma once
// The marker parser: template text into a node tree, and the scanning helpers that the
// function nodes use on their arguments. Parsing never fails: what it does not recognise
// stays literal text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "lang/QuillomatLangNodesBase.h"

namespace quillomat::internal {

// Views into the text that was split; they never copy it.
using lang_token_list = boost::container::small_vector<std::string_view, 4>;

inline constexpr std::size_t lang_npos = std::string_view::npos;

// Markers nested deeper than this stay literal text, so that no template can exhaust the
// stack of the parser or of the recursive node operations.
inline constexpr std::size_t max_lang_nesting_depth = 64;

// Counts the markers being parsed on this thread, one level per scope. Function nodes that
// parse their argument while they evaluate hold one too, so that the bound covers the chain
// of parse and evaluation.
class lang_nesting_scope {
 public:
  lang_nesting_scope() noexcept;
  ~lang_nesting_scope();
  lang_nesting_scope(const lang_nesting_scope&) = delete;
  lang_nesting_scope& operator=(const lang_nesting_scope&) = delete;
  bool exceeded() const noexcept;
};

// The byte length of the marker that begins the text, 0 when the text begins with none.
std::size_t marker_length_at(std::string_view text);

// marker_length_at for every position of one text, in time linear in the text however many
// braces never close: a nesting scan that runs off the end builds a table of the brace pairs,
// and the search for a closing brace remembers its last answer.
class lang_marker_scanner {
 public:
  explicit lang_marker_scanner(std::string_view text) : text_(text) {}
  // marker_length_at(text.substr(position)).
  std::size_t length_at(std::size_t position);

 private:
  void build_pairs();

  std::string_view text_;
  std::vector<std::size_t> pair_length_;  // by opening position, 0 when it never closes
  bool pairs_built_ = false;
  std::size_t close_search_from_ = lang_npos;
  std::size_t close_found_at_ = lang_npos;
};

// Plain-text runs and whole markers, in order; return arrows (with a line break after them)
// and escape dots are dropped.
lang_token_list split_lang_text(std::string_view text);
// One token into one node; never empty.
lang_node_ptr parse_lang_marker(std::string_view token);
// A literal for text without tokens, the token's node for one token, else a sequence.
lang_node_ptr parse_lang_text(std::string_view text);
// As parse_lang_text, but the whole text becomes one literal when any of its markers is not
// valid for the platform.
lang_node_ptr parse_lang_input(std::string_view text, std::uint8_t platform);

// True when the text holds "{" or the return arrow U+21A9.
bool contains_lang_markers(std::string_view text);
// True when every token of the text is valid for the platform.
bool is_lang_text_supported(std::string_view text, std::uint8_t platform);

// The parts of an input-field marker "{{name=?label //#lines (options) <default>}}".
struct lang_input_field_parts {
  std::string_view variable_name;  // empty when absent
  std::string_view label;
  std::string_view line_count;  // "//#" and digits
  std::string_view options;     // with its parentheses
  std::string_view default_text;  // with its angle brackets
  bool has_line_count = false;
  bool has_options = false;
  bool has_default = false;
  friend bool operator==(const lang_input_field_parts&, const lang_input_field_parts&) = default;
};
// The input-field form matched with its regular expression, and the same match found by a
// linear scan. The parser takes the scan: the expression backtracks far too much on some
// markers and gives up on them.
std::optional<lang_input_field_parts> match_input_field_regex(std::string_view token);
std::optional<lang_input_field_parts> match_input_field_scan(std::string_view token);

// Argument helpers. Each steps over whole markers: a separator inside one never counts.
// The first position at or after start where needle begins outside markers.
std::size_t find_outside_markers(std::string_view text, std::string_view needle,
                                 std::size_t start = 0);
// Where the separator occurs twice in a row outside markers: the first such pair, or with
// last set the start of the last pair (pairs overlap, so three in a row give the second).
std::size_t find_doubled_separator(std::string_view text, std::string_view separator, bool last);
// The pieces between separators outside markers; empty pieces only with keep_empty.
lang_token_list split_outside_markers(std::string_view text, std::string_view separator,
                                      bool keep_empty);

struct lang_delimited_argument {
  std::string_view separator;
  lang_token_list pieces;
  std::optional<std::string_view> rest;
};
// "/a/b/rest": the separator is the last code point, then up to max_pieces pieces, then the
// rest; see the helper's comment in the source for the details.
lang_delimited_argument split_delimited_argument(std::string_view text, std::size_t max_pieces);

std::string_view first_code_point(std::string_view text);
std::string_view last_code_point(std::string_view text);
// ASCII white space: the bytes 9 to 13 and 32.
constexpr bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
std::size_t count_leading_ascii_space(std::string_view text);

// Option pieces of an input field: "a|b\|c" gives "a" and "b\|c" (backslashes kept).
lang_token_list split_unescaped_bars(std::string_view text);
// Key and value of one trimmed piece, split at its first unescaped ":" and unescaped;
// without a ":" both are the piece.
std::pair<std::string, std::string> parse_option_piece(std::string_view piece);
// Undoes escape_marker_separators: "\\", "\|" and "\:" give their second byte.
std::string unescape_marker_separators(std::string_view text);

}  // namespace quillomat::internal
