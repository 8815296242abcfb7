#include "lang/QuillomatLangParser.h"

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>
#include <stdexcept>

#include <boost/regex.hpp>

#include "foundation/Logger.h"
#include "foundation/StringUtilsUnicode.h"
#include "lang/QuillomatLangNodes.h"

namespace quillomat::internal {

namespace {

thread_local std::size_t lang_nesting_depth = 0;

// The return arrow U+21A9 in UTF-8.
constexpr unsigned char arrow0 = 0xE2, arrow1 = 0x86, arrow2 = 0xA9;

bool is_arrow_at(std::string_view text, std::size_t i) {
  return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == arrow0 &&
         static_cast<unsigned char>(text[i + 1]) == arrow1 &&
         static_cast<unsigned char>(text[i + 2]) == arrow2;
}

// The first "}" at or after from that is not preceded by "."; from must be at least 1.
std::size_t find_unescaped_closing_brace(std::string_view text, std::size_t from) {
  const char* data = text.data();
  while (from < text.size()) {
    const void* hit = std::memchr(data + from, '}', text.size() - from);
    if (!hit) return lang_npos;
    const std::size_t i = static_cast<const char*>(hit) - data;
    if (data[i - 1] != '.') return i;
    from = i + 1;
  }
  return lang_npos;
}

constexpr std::array<bool, 256> split_bytes = [] {
  std::array<bool, 256> table{};
  table['{'] = table['}'] = table[arrow0] = true;
  return table;
}();
inline bool is_split_byte(unsigned char c) { return split_bytes[c]; }

lang_node_ptr make_literal(std::string_view text) {
  return std::make_unique<QuillomatLangLiteral>(std::string(text));
}

struct lang_regexes {
  boost::regex key_stroke, delay, heading, description, input_field, calculation, assignment,
      variable, function, inline_script;

  lang_regexes() {
    const auto compile = [](boost::regex& re, const char* pattern) {
      re.imbue(std::locale::classic());
      re.assign(pattern, boost::regex::perl);
    };
    compile(key_stroke,
            R"(^\{(tab|return|enter|esc|left|right|up|down|key:(\d+\*)?.+|key#(\d+\*)?.+)\}$)");
    compile(delay, R"(^\{delay:.+\}$)");
    compile(heading, R"(^\{\{\?\*(.*?)\*\}\}$)");
    compile(description, R"(^\{\{\?_(.*?)_\}\}$)");
    compile(input_field,
            R"(^\{\{\s*(?:([A-Za-z_][A-Za-z_0-9]*)\s*=)?\?\s*(.*?)\s*(//#\d+)?\s*(\(.*?\))?\s*(<.*?>)?\s*\}\}$)");
    compile(calculation, R"(^\{\{\s*(?:([A-Za-z_][A-Za-z_0-9]*)\s*=)?#(.*)\}\}$)");
    compile(assignment, R"(^\{\{\s*([A-Za-z_][A-Za-z_0-9]*)\s*=(.*)\}\}$)");
    compile(variable, R"(^\{\{\s*([A-Za-z_][A-Za-z_0-9]*)\s*\}\}$)");
    compile(function,
            R"(^\{/(Lowercase|Uppercase|Capital|DecodeHTML|EncodeHTML|Length|Left|Right|Mid|Repeat|Case|Replace|Regex|Choose|Count|Index|Any|List|Extract|Unicode|Sort)(?:\s(.*))?\}$)");
    compile(inline_script,
            R"((?s)^\{/(Python|Swift|Ruby|AppleScript|JavaScript|Shell|Perl|PHP)(?:\s(.*))?\}$)");
  }
};

const lang_regexes& regexes() {
  static const lang_regexes compiled;
  return compiled;
}

using token_match = boost::match_results<std::string_view::const_iterator>;

// A whole-token match. A token too complex for the matcher's bounds is not that marker.
bool match_token(std::string_view token, const boost::regex& re, token_match& match) {
  try {
    return boost::regex_match(token.begin(), token.end(), match, re);
  } catch (const std::runtime_error& e) {
    QLOG_WARN("marker of {} bytes not matched: {}", token.size(), e.what());
    return false;
  }
}

std::string_view group(const token_match& match, int index) {
  const auto& sub = match[index];
  if (!sub.matched) return {};
  return {std::to_address(sub.first), static_cast<std::size_t>(sub.second - sub.first)};
}

enum class date_node_kind { ref_date, icu_ref_date, time_zone };

struct date_marker {
  std::string_view marker;
  date_node_kind kind;
  std::string_view format;  // time format or ICU skeleton
  bool has_no_prefixed_zeros;
  std::int32_t difference;
};

// Sized by its entries: a declared size larger than the list would add empty ones.
constexpr auto date_markers = std::to_array<date_marker>({
    {"{YYYY}", date_node_kind::ref_date, "%Y", false, 0},
    {"{YY}", date_node_kind::ref_date, "%y", false, 0},
    {"{MM}", date_node_kind::ref_date, "%m", false, 0},
    {"{M}", date_node_kind::ref_date, "%m", true, 0},
    {"{NN}", date_node_kind::icu_ref_date, "MMMM", false, 0},
    {"{N}", date_node_kind::icu_ref_date, "MMM", false, 0},
    {"{DD}", date_node_kind::ref_date, "%d", false, 0},
    {"{D}", date_node_kind::ref_date, "%e", false, 0},
    {"{JJ}", date_node_kind::ref_date, "%j", false, 0},
    {"{J}", date_node_kind::ref_date, "%j", true, 0},
    {"{WW}", date_node_kind::icu_ref_date, "EEEE", false, 0},
    {"{W}", date_node_kind::icu_ref_date, "E", false, 0},
    {"{DM0}", date_node_kind::ref_date, "%u", false, -1},
    {"{DM1}", date_node_kind::ref_date, "%u", false, 0},
    {"{DS0}", date_node_kind::ref_date, "%w", false, 0},
    {"{DS1}", date_node_kind::ref_date, "%w", false, 1},
    {"{W#ISO}", date_node_kind::ref_date, "%V", false, 0},
    {"{W#US}", date_node_kind::ref_date, "%U", false, 0},
    {"{h24}", date_node_kind::ref_date, "%H", true, 0},
    {"{h024}", date_node_kind::ref_date, "%H", false, 0},
    {"{h12}", date_node_kind::ref_date, "%I", true, 0},
    {"{h012}", date_node_kind::ref_date, "%I", false, 0},
    {"{m}", date_node_kind::ref_date, "%M", false, 0},
    {"{s}", date_node_kind::ref_date, "%S", false, 0},
    {"{A}", date_node_kind::ref_date, "%p", false, 0},
    {"{a}", date_node_kind::ref_date, "%p", false, 0},
    {"{z}", date_node_kind::ref_date, "%Ez", true, 0},
    {"{zn}", date_node_kind::ref_date, "%Ez", false, 0},
    {"{zh}", date_node_kind::ref_date, "%z", true, 0},
    {"{Z}", date_node_kind::time_zone, "", false, 0},
});
static_assert(date_markers.size() == 30);

lang_node_ptr parse_date_marker(std::string_view token) {
  if (token.size() > 7) return nullptr;
  for (const auto& d : date_markers) {
    if (d.marker != token) continue;
    switch (d.kind) {
      case date_node_kind::ref_date:
        return std::make_unique<QuillomatRefDate>(std::string(token), std::string(d.format),
                                                  d.has_no_prefixed_zeros, d.difference);
      case date_node_kind::icu_ref_date:
        return std::make_unique<QuillomatICURefDate>(std::string(token), std::string(d.format));
      case date_node_kind::time_zone:
        return std::make_unique<QuillomatTimeZone>(std::string(token));
    }
  }
  return nullptr;
}

lang_node_ptr parse_input_field(std::string_view token, const lang_input_field_parts& parts) {
  const std::string_view variable_name = parts.variable_name;
  const std::string_view label = parts.label;
  std::string_view line_count = parts.line_count;
  if (parts.has_line_count) line_count.remove_prefix(3);  // "//#"
  std::string_view options = parts.options;
  if (parts.has_options) options = options.substr(1, options.size() - 2);
  const bool has_default = parts.has_default;
  const auto default_node = [&]() -> lang_node_ptr {
    if (!has_default) return nullptr;
    return parse_lang_text(parts.default_text.substr(1, parts.default_text.size() - 2));
  };

  if (!label.empty() && !options.empty() && options.find('|') != lang_npos) {
    const auto pieces = split_unescaped_bars(options);
    if (pieces.size() == 2) {
      auto first = parse_option_piece(pieces[0]);
      auto second = parse_option_piece(pieces[1]);
      if (first.first == "0" && second.first == "1") std::swap(first, second);
      if (first.first == "1" && second.first == "0") {
        return std::make_unique<QuillomatInputFieldOption>(
            std::string(token), std::string(variable_name), std::string(label),
            std::move(first.second), std::move(second.second), has_default, default_node());
      }
    }
    std::vector<QuillomatInputFieldChoice> choices;
    choices.reserve(pieces.size());
    bool is_combobox = false;
    for (const auto piece : pieces) {
      if (is_ellipsis(piece)) {
        is_combobox = true;
        continue;
      }
      auto [key, value] = parse_option_piece(piece);
      choices.push_back({std::move(key), std::move(value)});
    }
    return std::make_unique<QuillomatInputFieldAlternatives>(
        std::string(token), std::string(variable_name), std::string(label), std::move(choices),
        is_combobox, ",", default_node(), has_default);
  }

  const std::size_t p1 = options.find("1:");
  const std::size_t p0 = options.find("0:");
  const std::size_t pb = options.find('|');
  if (p1 != lang_npos && p0 != lang_npos && pb != lang_npos) {
    // A run whose end lies before its start reaches to the end.
    const auto run = [&](std::size_t begin, std::size_t end) {
      if (end < begin) end = options.size();
      return std::string(options.substr(begin, end - begin));
    };
    std::string selected, unselected;
    if (p1 < p0) {
      selected = run(p1 + 2, pb);
      unselected = run(p0 + 2, options.size());
    } else {
      unselected = run(p0 + 2, pb);
      selected = run(p1 + 2, options.size());
    }
    return std::make_unique<QuillomatInputFieldOption>(
        std::string(token), std::string(variable_name), std::string(label), std::move(selected),
        std::move(unselected), has_default, default_node());
  }

  return std::make_unique<QuillomatInputFieldText>(
      std::string(token), std::string(variable_name), std::string(label), std::string(line_count),
      std::string(options), default_node());
}

lang_node_ptr make_function(std::string_view name, lang_node_ptr argument) {
  using factory = lang_node_ptr (*)(lang_node_ptr);
  struct entry {
    std::string_view name;
    factory make;
  };
#define QUILLOMAT_FUNCTION_ENTRY(Class) \
  {Class::marker_name, [](lang_node_ptr a) -> lang_node_ptr { return std::make_unique<Class>(std::move(a)); }}
  static constexpr entry entries[] = {
      QUILLOMAT_FUNCTION_ENTRY(QuillomatLowercase), QUILLOMAT_FUNCTION_ENTRY(QuillomatUppercase),
      QUILLOMAT_FUNCTION_ENTRY(QuillomatCapital),   QUILLOMAT_FUNCTION_ENTRY(QuillomatDecodeHtml),
      QUILLOMAT_FUNCTION_ENTRY(QuillomatEncodeHtml), QUILLOMAT_FUNCTION_ENTRY(QuillomatLength),
      QUILLOMAT_FUNCTION_ENTRY(QuillomatMid),       QUILLOMAT_FUNCTION_ENTRY(QuillomatRepeat),
      QUILLOMAT_FUNCTION_ENTRY(QuillomatSort),      QUILLOMAT_FUNCTION_ENTRY(QuillomatUnicode),
      QUILLOMAT_FUNCTION_ENTRY(QuillomatCase),      QUILLOMAT_FUNCTION_ENTRY(QuillomatReplace),
      QUILLOMAT_FUNCTION_ENTRY(QuillomatRegex),     QUILLOMAT_FUNCTION_ENTRY(QuillomatChoose),
      QUILLOMAT_FUNCTION_ENTRY(QuillomatCount),     QUILLOMAT_FUNCTION_ENTRY(QuillomatIndex),
      QUILLOMAT_FUNCTION_ENTRY(QuillomatAny),       QUILLOMAT_FUNCTION_ENTRY(QuillomatList),
      QUILLOMAT_FUNCTION_ENTRY(QuillomatExtract),
  };
#undef QUILLOMAT_FUNCTION_ENTRY
  if (name == "Left" || name == "Right")
    return std::make_unique<QuillomatLeftRight>(std::move(argument), name == "Left");
  for (const auto& e : entries)
    if (e.name == name) return e.make(std::move(argument));
  return nullptr;  // the pattern admits only the names above
}

// Forms 5 and later, tried in order on a token that begins with "{" and ends with "}".
lang_node_ptr parse_marker_form(std::string_view token) {
  const auto& re = regexes();
  token_match match;
  const char second = token[1];

  switch (second) {
    case 't': case 'r': case 'e': case 'l': case 'u': case 'd': case 'k':
      if (match_token(token, re.key_stroke, match))
        return std::make_unique<QuillomatKeyStroke>(std::string(token));
      if (token.starts_with("{delay:") && match_token(token, re.delay, match))
        return std::make_unique<QuillomatDelay>(std::string(token));
      break;
    default:
      break;
  }

  if (auto date = parse_date_marker(token)) return date;

  if (token.starts_with("{{")) {
    if (token == "{{?--}}") return std::make_unique<QuillomatInputFieldSeparator>();
    // Each expression is tried only when the token holds the byte it cannot match without.
    if (token.starts_with("{{?*") && match_token(token, re.heading, match))
      return std::make_unique<QuillomatInputFieldHeading>(std::string(group(match, 1)));
    if (token.starts_with("{{?_") && match_token(token, re.description, match))
      return std::make_unique<QuillomatInputFieldDescription>(std::string(group(match, 1)));
    // The scan, not the expression: on some markers the expression backtracks for every
    // split of the text, and past the matcher's state limit (under a hundred bytes for some)
    // it reports no match.
    if (token.find('?') != lang_npos)
      if (const auto field = match_input_field_scan(token)) return parse_input_field(token, *field);
    if (token.find('#') != lang_npos && match_token(token, re.calculation, match))
      return std::make_unique<QuillomatCalculation>(std::string(group(match, 1)),
                                                    parse_lang_text(group(match, 2)));
    if (token.find('=') != lang_npos && match_token(token, re.assignment, match))
      return std::make_unique<QuillomatVariableAssignment>(std::string(group(match, 1)),
                                                           parse_lang_text(group(match, 2)));
    if (match_token(token, re.variable, match))
      return std::make_unique<QuillomatVariableEvaluation>(std::string(group(match, 1)));
  }

  if (second == '/') {
    if (match_token(token, re.function, match))
      return make_function(group(match, 1), parse_lang_text(group(match, 2)));
    if (match_token(token, re.inline_script, match))
      return std::make_unique<QuillomatInlineScript>(std::string(group(match, 1)),
                                                     std::string(group(match, 2)));
  }

  if (token.starts_with("{(") && token.ends_with(")}"))
    return std::make_unique<QuillomatLangDateBundle>(
        std::string(token), parse_lang_text(token.substr(2, token.size() - 4)));
  if (token.starts_with("{[") && token.ends_with("]}"))
    return std::make_unique<QuillomatLangCodeBundle>(
        std::string(token), parse_lang_text(token.substr(2, token.size() - 4)));

  if (second != '\\') {
    const std::string_view inner = token.substr(1, token.size() - 2);
    if (inner.find('/') != lang_npos && inner.find_first_of("{}") == lang_npos)
      return std::make_unique<QuillomatAssetInclude>(std::string(inner));
  }

  return make_literal(token);
}

}  // namespace

std::optional<lang_input_field_parts> match_input_field_regex(std::string_view token) {
  token_match match;
  if (!match_token(token, regexes().input_field, match)) return std::nullopt;
  lang_input_field_parts parts;
  parts.variable_name = group(match, 1);
  parts.label = group(match, 2);
  parts.line_count = group(match, 3);
  parts.options = group(match, 4);
  parts.default_text = group(match, 5);
  parts.has_line_count = match[3].matched;
  parts.has_options = match[4].matched;
  parts.has_default = match[5].matched;
  return parts;
}

// The expression's leftmost match, found without backtracking. After "{{", blanks, an
// optional name with "=", "?" and blanks, the label is the shortest text after which the
// rest (before the closing "}}") is: blanks, optionally "//#" and digits, blanks, optionally
// "(" ... ")" ending at the first ")" that lets the rest match, blanks, optionally "<" ... ">"
// ending at the last non-blank byte, blanks.
std::optional<lang_input_field_parts> match_input_field_scan(std::string_view t) {
  if (t.size() < 5 || !t.starts_with("{{") || !t.ends_with("}}")) return std::nullopt;
  const std::size_t end = t.size() - 2;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto is_name_start = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  const auto skip_space = [&](std::size_t i) {
    while (i < end && is_ascii_space(t[i])) ++i;
    return i;
  };

  lang_input_field_parts parts;
  std::size_t i = skip_space(2);
  if (i < end && is_name_start(t[i])) {
    std::size_t j = i + 1;
    while (j < end && (is_name_start(t[j]) || is_digit(t[j]))) ++j;
    const std::size_t name_end = j;
    j = skip_space(j);
    if (j >= end || t[j] != '=') return std::nullopt;
    parts.variable_name = t.substr(i, name_end - i);
    i = j + 1;
  }
  if (i >= end || t[i] != '?') return std::nullopt;
  const std::size_t label_begin = skip_space(i + 1);

  std::size_t last = end;  // one past the last non-blank byte of the rest
  while (last > label_begin && is_ascii_space(t[last - 1])) --last;
  // A default runs from a "<" at q to the last non-blank byte, which must be ">".
  const auto default_fits = [&](std::size_t q) {
    return q < end && t[q] == '<' && q + 1 < last && t[last - 1] == '>';
  };
  // The ")" at p can close the options when only blanks or a fitting default follow.
  std::vector<std::size_t> next_close(end + 1, lang_npos);
  for (std::size_t p = end; p-- > label_begin;) {
    next_close[p] = next_close[p + 1];
    if (t[p] == ')') {
      const std::size_t q = skip_space(p + 1);
      if (q == end || default_fits(q)) next_close[p] = p;
    }
  }

  std::size_t label_end = label_begin;  // one past the label's last non-blank byte
  for (std::size_t a = label_begin; a <= end; a = skip_space(a + 1)) {
    std::size_t c = a;
    bool has_line_count = false;
    std::size_t line_end = a;
    if (t.compare(a, 3, "//#") == 0 && a + 3 < end && is_digit(t[a + 3])) {
      line_end = a + 3;
      while (line_end < end && is_digit(t[line_end])) ++line_end;
      has_line_count = true;
      c = skip_space(line_end);
    }
    std::size_t close = lang_npos;
    std::size_t default_begin = lang_npos;
    bool fits = false;
    if (c < end && t[c] == '(' && next_close[c + 1] != lang_npos) {
      close = next_close[c + 1];
      const std::size_t q = skip_space(close + 1);
      if (q < end) default_begin = q;
      fits = true;
    } else if (c == end) {
      fits = true;
    } else if (default_fits(c)) {
      default_begin = c;
      fits = true;
    }
    if (fits) {
      parts.label = t.substr(label_begin, label_end - label_begin);
      if (has_line_count) {
        parts.has_line_count = true;
        parts.line_count = t.substr(a, line_end - a);
      }
      if (close != lang_npos) {
        parts.has_options = true;
        parts.options = t.substr(c, close + 1 - c);
      }
      if (default_begin != lang_npos) {
        parts.has_default = true;
        parts.default_text = t.substr(default_begin, last - default_begin);
      }
      return parts;
    }
    if (a == end) break;
    label_end = a + 1;
  }
  return std::nullopt;
}

lang_nesting_scope::lang_nesting_scope() noexcept { ++lang_nesting_depth; }
lang_nesting_scope::~lang_nesting_scope() { --lang_nesting_depth; }
bool lang_nesting_scope::exceeded() const noexcept {
  return lang_nesting_depth > max_lang_nesting_depth;
}

namespace {

bool is_nesting_marker_start(std::string_view text) {
  if (text.size() == 1) return true;
  const char second = text[1];
  return second == '{' || second == '(' || second == '/' || second == '[' || second == '\\';
}

// Where the search for the closing brace starts: 0 when the marker cannot end.
std::size_t closing_search_start(std::string_view text) {
  const std::size_t n = text.size();
  if (n >= 5 && text.starts_with("{key") && (text[4] == ':' || text[4] == '#'))
    return n < 7 ? 0 : 6;  // the byte at index 5 always belongs to the key, so a key can be "}"
  if (text.starts_with("{delay:")) return n < 9 ? 0 : 8;
  return 1;
}

}  // namespace

std::size_t marker_length_at(std::string_view text) {
  if (text.empty() || text[0] != '{') return 0;
  const std::size_t n = text.size();
  if (is_nesting_marker_start(text)) {
    std::size_t depth = 1;
    for (std::size_t i = 1; i < n; ++i) {
      const char c = text[i];
      if (c == '{') {
        if (i + 1 < n && text[i + 1] != '.') ++depth;
      } else if (c == '}' && text[i - 1] != '.') {
        if (--depth == 0) return i + 1;
      }
    }
    return 0;
  }
  const std::size_t from = closing_search_start(text);
  if (from == 0) return 0;
  const std::size_t end = find_unescaped_closing_brace(text, from);
  return end == lang_npos ? 0 : end + 1;
}

std::size_t lang_marker_scanner::length_at(std::size_t position) {
  if (position >= text_.size() || text_[position] != '{') return 0;
  const std::string_view rest = text_.substr(position);
  if (is_nesting_marker_start(rest)) {
    if (pairs_built_) return pair_length_[position];
    const std::size_t length = marker_length_at(rest);
    if (length == 0) build_pairs();  // later openings answer from the table
    return length;
  }
  const std::size_t from = closing_search_start(rest);
  if (from == 0) return 0;
  const std::size_t search_from = position + from;
  const bool remembered = close_search_from_ != lang_npos && search_from >= close_search_from_ &&
                          (close_found_at_ == lang_npos || close_found_at_ >= search_from);
  if (!remembered) {
    close_search_from_ = search_from;
    close_found_at_ = find_unescaped_closing_brace(text_, search_from);
  }
  return close_found_at_ == lang_npos ? 0 : close_found_at_ + 1 - position;
}

// An opening brace that raises the depth pairs with the first lowering closing brace that
// brings the depth back, as the nesting scan from it finds.
void lang_marker_scanner::build_pairs() {
  pairs_built_ = true;
  const std::size_t n = text_.size();
  pair_length_.assign(n, 0);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text_[i];
    if (c == '{') {
      if (i + 1 < n && text_[i + 1] != '.') open.push_back(i);
    } else if (c == '}' && i > 0 && text_[i - 1] != '.' && !open.empty()) {
      pair_length_[open.back()] = i + 1 - open.back();
      open.pop_back();
    }
  }
}

lang_token_list split_lang_text(std::string_view text) {
  lang_token_list tokens;
  const std::size_t n = text.size();
  lang_marker_scanner scanner(text);
  std::size_t start = 0;  // of the pending plain text
  std::size_t dropped_dot = lang_npos;  // a "." taken as the escape of an opening brace
  const auto flush = [&](std::size_t end) {
    if (end > start) tokens.push_back(text.substr(start, end - start));
  };
  // Only "{", "}" and the arrow's lead byte need a look; a byte scan finds the same code points
  // as a code-point walk, since none of them can hide inside an ill-formed sequence.
  std::size_t i = 0;
  while (i < n) {
    while (i < n && !is_split_byte(static_cast<unsigned char>(text[i]))) ++i;
    if (i == n) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == arrow0 && is_arrow_at(text, i)) {
      flush(i);
      std::size_t next = i + 3;
      if (next < n && text[next] == '\n')
        next += 1;
      else if (next + 1 < n && text[next] == '\r' && text[next + 1] == '\n')
        next += 2;
      start = i = next;
    } else if (c == '{') {
      if (i + 1 < n && text[i + 1] == '.') {
        flush(i + 1);
        dropped_dot = i + 1;
        start = i = i + 2;
        continue;
      }
      const std::size_t length = scanner.length_at(i);
      if (length == 0) {
        ++i;
        continue;
      }
      flush(i);
      tokens.push_back(text.substr(i, length));
      start = i = i + length;
    } else if (c == '}' && i > 0 && text[i - 1] == '.' && dropped_dot != i - 1) {
      flush(i - 1);
      start = i;
      ++i;
    } else {
      ++i;
    }
  }
  flush(n);
  return tokens;
}

lang_node_ptr parse_lang_marker(std::string_view token) {
  if (token.empty() || token.front() != '{' || token.back() != '}') return make_literal(token);

  const lang_nesting_scope scope;
  if (scope.exceeded()) {
    QLOG_WARN("marker nested deeper than {} levels kept as text", max_lang_nesting_depth);
    return make_literal(token);
  }

  if (token.size() >= 4 && token.starts_with("{{--") && token.ends_with("}}"))
    return make_literal({});  // a comment
  if (token == "{clip}") return std::make_unique<QuillomatClipboard>("general");
  if (token == "{paste}") return std::make_unique<QuillomatPasteClipboard>();
  if (token == "{^}") return std::make_unique<QuillomatCursorPosition>();
  if (token.starts_with("{\"") && token.ends_with("\"}")) {
    // "{"}" meets both ends with one quote; it names no abbreviation.
    const std::string_view abbreviation =
        token.size() >= 4 ? token.substr(2, token.size() - 4) : std::string_view{};
    return std::make_unique<QuillomatNestedAbbreviation>(std::string(abbreviation));
  }
  return parse_marker_form(token);
}

lang_node_ptr parse_lang_text(std::string_view text) {
  const auto tokens = split_lang_text(text);
  if (tokens.empty()) return make_literal(text);
  if (tokens.size() == 1) return parse_lang_marker(tokens.front());
  lang_node_list nodes;
  nodes.reserve(tokens.size());
  for (const auto token : tokens) nodes.push_back(parse_lang_marker(token));
  return std::make_unique<QuillomatLangSequence>(std::move(nodes));
}

lang_node_ptr parse_lang_input(std::string_view text, std::uint8_t platform) {
  const auto tokens = split_lang_text(text);
  if (tokens.empty()) return make_literal(text);
  lang_node_list nodes;
  nodes.reserve(tokens.size());
  for (const auto token : tokens) {
    auto node = parse_lang_marker(token);
    if (!node->is_valid_for(platform)) return make_literal(text);
    nodes.push_back(std::move(node));
  }
  if (nodes.size() == 1) return std::move(nodes.front());
  return std::make_unique<QuillomatLangSequence>(std::move(nodes));
}

bool contains_lang_markers(std::string_view text) {
  if (text.find('{') != lang_npos) return true;
  for (std::size_t i = text.find(static_cast<char>(arrow0)); i != lang_npos;
       i = text.find(static_cast<char>(arrow0), i + 1))
    if (is_arrow_at(text, i)) return true;
  return false;
}

bool is_lang_text_supported(std::string_view text, std::uint8_t platform) {
  if (!contains_lang_markers(text)) return true;
  for (const auto token : split_lang_text(text))
    if (!parse_lang_marker(token)->is_valid_for(platform)) return false;
  return true;
}

}  // namespace quillomat::internal
