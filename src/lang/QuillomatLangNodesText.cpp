// Evaluation of the functions that transform or measure one text.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/regex.hpp>
#include <fmt/format.h>

#include "foundation/Logger.h"
#include "foundation/StringUtils.h"
#include "foundation/StringUtilsCase.h"
#include "foundation/StringUtilsHtml.h"
#include "foundation/StringUtilsUnicode.h"
#include "foundation/StringUtilsUtf8.h"
#include "lang/QuillomatLangContext.h"
#include "lang/QuillomatLangNodesFunctions.h"
#include "lang/QuillomatLangNodesMarkers.h"

namespace quillomat::internal {

namespace {

// Computes the functions that turn one argument text into another: case mapping, HTML coding,
// length, cutting, repeating, code point lists and line sorting. The node classes pass a plain
// function to evaluate_function, which evaluates the argument, charges the shared evaluation
// budget for input and output, and sets the output position. The functions either transform the
// text between markers or build a whole output and pass it through moved_text, so that surviving
// markers are recorded. Left, Right, Mid and Repeat share the parser for leading counts and work
// on code points, not bytes.
constexpr char32_t replacement_character = 0xFFFD;

// What a function gives for its argument's text; the markers the argument recorded are the
// function's to keep in place.
using text_function = std::string (*)(QuillomatLangEvaluationContext& context,
                                      const argument_markers& markers, std::string_view text);

QuillomatLangEvaluationResult evaluate_function(const lang_node_ptr& argument,
                                                QuillomatLangEvaluationContext& context,
                                                text_function function) {
  // The start is read before the argument runs, because evaluating the argument moves the output
  // position. The final position is computed from this start and the size of the output alone.
  const std::uint64_t start = context.output_position;
  if (lang_evaluation_stopped()) return {context.uuid, {}};
  // This has to be built before the argument is evaluated, since that evaluation is what records
  // the markers it deals with.
  const argument_markers markers(context);
  const std::string text = argument ? argument->evaluate(context).text : std::string();
  std::string output;
  // If the budget does not cover the input, the function is not called and the output stays empty.
  if (charge_lang_evaluation(text.size())) output = function(context, markers, text);
  // The output is charged separately because it can be much longer than the input. Clearing it
  // before the position is set keeps position and text in step.
  if (!charge_lang_evaluation(output.size())) output.clear();
  context.output_position = start + output.size();
  return {context.uuid, std::move(output)};
}

QuillomatLangEvaluationResult unevaluated_function(std::string_view name,
                                                   const lang_node_ptr& argument,
                                                   QuillomatLangEvaluationContext& context) {
  std::string text = "{/";
  text += name;
  text += ' ';
  // The position moves past the head before the argument is written, so that the argument's text
  // starts at its true place. A name of three bytes gives a head of six: "{/", the name and a
  // space.
  context.output_position += text.size();
  if (argument) text += argument->to_unevaluated_text(context).text;
  text += '}';
  context.output_position += 1;
  return {context.uuid, std::move(text)};
}

// The output holds what it holds of the argument's markers.
std::string moved_text(QuillomatLangEvaluationContext& context, const argument_markers& markers,
                       std::string_view text, std::string output) {
  markers.record_in_output(context, text, output);
  return output;
}

std::string case_mapped(QuillomatLangEvaluationContext& context, const argument_markers& markers,
                        std::string_view text, case_mapping mode) {
  // Markers keep their spelling: "{tab}" in upper case would be no marker.
  return markers.transform_between(
      context, text, [mode](std::string_view piece) { return utf8_case_map(piece, mode); });
}

std::string encode_html(std::string_view piece) {
  std::string out(piece);
  // The ampersand must be replaced first. Done later, it would also hit the entities written by
  // the other steps and turn "&lt;" into "&amp;lt;".
  replace_all_in_place(out, "&", "&amp;");
  replace_all_in_place(out, "<", "&lt;");
  replace_all_in_place(out, ">", "&gt;");
  replace_all_in_place(out, "\"", "&quot;");
  replace_all_in_place(out, "'", "&apos;");
  return out;
}

std::string decode_html(std::string_view piece) {
  try {
    // The catch works per piece, so one undecodable stretch between markers does not keep the
    // others from being decoded.
    return decode_html_entities(piece);
  } catch (const std::exception& e) {
    // Clipboard text is outside input: a text it cannot decode stays as it is.
    QLOG_WARN("HTML decoding of {} bytes failed: {}", piece.size(), e.what());
    QLOG_DEBUG("undecoded text '{}'", piece);
    return std::string(piece);
  }
}

// Counts decoding steps rather than bytes, so a two-byte "é" counts once. The loop ends only
// because the decoder moves the position forward each time.
std::uint64_t code_point_count(std::string_view text) {
  std::uint64_t count = 0;
  for (const char *p = text.data(), *end = p + text.size(); p != end; ++count)
    p = utf8_decode_next(p, end).position;
  return count;
}

// A run of ASCII digits as an unsigned number; a run too large for `limit` gives 0.
std::uint64_t count_value(std::u32string_view digits, std::uint64_t limit) {
  std::uint64_t value = 0;
  for (const char32_t c : digits) {
    const std::uint64_t digit = c - U'0';
    // The test comes before the multiplication, so value cannot overflow. With a limit of 99,
    // "100" reaches 10 and fails against 99 / 10 = 9. The limit must be at least 9, or limit -
    // digit could wrap.
    if (value > (limit - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

std::size_t ascii_digit_run(std::u32string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size() && text[i] >= U'0' && text[i] <= U'9') ++i;
  return i - from;
}

// The subject after a count: a last code point equal to the separator is dropped.
std::u32string_view trimmed_subject(std::u32string_view subject, char32_t separator) {
  // Only one separator is dropped: "abc||" keeps "abc|".
  if (!subject.empty() && subject.back() == separator) subject.remove_suffix(1);
  return subject;
}

// The subject is a view into the caller's UTF-32 string, which has to stay alive while this is
// used.
struct counted_text {
  std::uint64_t count = 0;
  std::uint64_t second = 0;  // Mid's length
  std::u32string_view subject;
};

// "N|subject", where "|" is the first code point that is neither alphabetic nor numeric;
// with `two_counts` "N|M|subject" with the same separator twice.
std::optional<counted_text> parse_counted(std::u32string_view text, bool two_counts,
                                          std::uint64_t limit) {
  const std::size_t run = ascii_digit_run(text, 0);
  // There must be a digit and then a separator. "12a|x" is refused because a letter directly after
  // the digits cannot separate.
  if (run == 0 || run >= text.size() || is_alphanumeric_code_point(text[run])) return std::nullopt;
  const char32_t separator = text[run];
  counted_text result;
  result.count = count_value(text.substr(0, run), limit);
  std::size_t rest = run + 1;
  if (two_counts) {
    const std::size_t second = ascii_digit_run(text, rest);
    // The second count must end with the same separator as the first. "2|3|abcdef" gives 2, 3 and
    // "abcdef", while "2|3" has no second separator and is refused.
    if (second == 0 || rest + second >= text.size() || text[rest + second] != separator)
      return std::nullopt;
    result.second = count_value(text.substr(rest, second), limit);
    rest += second + 1;
  }
  result.subject = trimmed_subject(text.substr(rest), separator);
  return result;
}

constexpr std::uint64_t max_signed = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Repeat builds its output at once: above the limit it gives nothing.
constexpr std::uint64_t max_repeat_output = max_lang_text_size;

std::string left_right(QuillomatLangEvaluationContext& context, const argument_markers& markers,
                       std::string_view text, bool is_left) {
  // UTF-32 takes four bytes per code point, and there are no more code points than bytes, so four
  // times the size bounds the copy made next.
  if (!charge_lang_evaluation(4 * std::uint64_t{text.size()})) return {};
  const std::u32string code_points = utf8_to_utf32(text);
  const auto counted = parse_counted(code_points, false, max_signed);
  // Text that does not start with a count is returned whole, not treated as an error.
  if (!counted) return moved_text(context, markers, text, std::string(text));
  std::u32string_view subject = counted->subject;
  // From "2|hello" Left gives "he" and Right gives "lo". A subject no longer than the count stays
  // whole. A count above max_signed was read as 0 and gives an empty text.
  if (subject.size() > counted->count) {
    const std::size_t count = static_cast<std::size_t>(counted->count);
    subject = is_left ? subject.substr(0, count) : subject.substr(subject.size() - count);
  }
  return moved_text(context, markers, text, utf32_to_utf8(subject));
}

std::string mid(QuillomatLangEvaluationContext& context, const argument_markers& markers,
                std::string_view text) {
  if (!charge_lang_evaluation(4 * std::uint64_t{text.size()})) return {};
  const std::u32string code_points = utf8_to_utf32(text);
  const auto counted = parse_counted(code_points, true, max_signed);
  if (!counted) return moved_text(context, markers, text, std::string(text));
  const std::u32string_view subject = counted->subject;
  const std::uint64_t n = subject.size();
  // A start behind the last code point gives nothing. Past this test begin is at most n, so
  // neither the substr nor n - begin below can go out of range.
  if (counted->count > n) return moved_text(context, markers, text, {});
  // Positions count from 1, and 0 is treated like 1. "2|3|abcdef" starts at index 1 and gives
  // "bcd".
  const std::uint64_t begin = std::max<std::uint64_t>(counted->count, 1) - 1;
  const std::uint64_t length = counted->second;
  std::u32string_view range = subject.substr(static_cast<std::size_t>(begin));
  // A length of 0 means up to the end, as does one that reaches beyond it.
  if (length >= 1 && length < n - begin) range = range.substr(0, static_cast<std::size_t>(length));
  return moved_text(context, markers, text, utf32_to_utf8(range));
}

std::string repeat(QuillomatLangEvaluationContext& context, const argument_markers& markers,
                   std::string_view text) {
  const std::u32string code_points = utf8_to_utf32(text);
  const auto counted = parse_counted(code_points, false, std::numeric_limits<std::uint64_t>::max());
  // Unlike Left, Right and Mid, an argument without a count gives an empty text here.
  if (!counted) return moved_text(context, markers, text, {});
  const std::string subject = utf32_to_utf8(counted->subject);
  std::uint64_t size = 0;
  // The count may be as large as 64 bits allow, so the product itself can overflow; a wrapped size
  // could slip under the limit. "3|ab" gives a size of 6.
  if (__builtin_mul_overflow(counted->count, static_cast<std::uint64_t>(subject.size()), &size) ||
      size > max_repeat_output) {
    // What reads the repetition would compute from a text it never saw: the evaluation ends.
    stop_lang_evaluation(fmt::format("repeating {} bytes {} times is above the limit of {} bytes", subject.size(),
                                     counted->count, max_repeat_output));
    return {};
  }
  // The size is charged before the reserve, so a repetition the budget cannot pay for allocates no
  // output.
  if (!charge_lang_evaluation(size)) return {};
  // An empty subject gives nothing however large the count: no loop over the count.
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  for (std::uint64_t i = 0; !subject.empty() && i < counted->count; ++i) out += subject;
  return moved_text(context, markers, text, std::move(out));
}

const boost::regex& code_point_list_pattern() {
  // The static is compiled on the first call and then shared. It accepts decimal numbers and
  // hexadecimal ones after "0x" or "$", separated by runs of spaces, commas, semicolons or
  // slashes.
  static const boost::regex pattern(
      R"(^\s*((?:\d+|(?:0x|\$)[0-9a-fA-F]+)(?:[ ,;\/]+(?:\d+|(?:0x|\$)[0-9a-fA-F]+))*)\s*$)",
      boost::regex::perl);
  return pattern;
}

std::optional<char32_t> code_point_of_piece(std::string_view piece) {
  int base = 10;
  std::string_view digits = piece;
  // The "0x" test has to come before the one for a plain "0", which selects octal. "0x41", "$41",
  // "0101" and "65" all give 65.
  if (piece.starts_with("0x")) {
    base = 16;
    digits.remove_prefix(2);
  } else if (piece.starts_with("$")) {
    base = 16;
    digits.remove_prefix(1);
  } else if (piece.starts_with("0")) {
    base = 8;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  (void)end;
  // A number too large for 32 bits ends up here as well, since from_chars reports it as out of
  // range.
  if (error != std::errc{}) {
    QLOG_WARN("extract '{}' as integer base {} error: {}", piece, base,
              std::make_error_code(error).message());
    return std::nullopt;
  }
  return static_cast<char32_t>(value);
}

std::string unicode(QuillomatLangEvaluationContext& context, const argument_markers& markers,
                    std::string_view text) {
  bool matched = false;
  try {
    matched = boost::regex_match(text.begin(), text.end(), code_point_list_pattern());
  } catch (const std::runtime_error& e) {
    // The matcher gives up on texts too complex for it: such a text is no list of numbers.
    QLOG_WARN("code point list match failed: {}", e.what());
  }
  // A text that is not a list of numbers is returned as it came, also when the matcher gave up.
  if (!matched) return moved_text(context, markers, text, std::string(text));
  std::u32string code_points;
  for (const std::string_view piece : split(text, " ,;/", false)) {
    const auto code_point = code_point_of_piece(piece);
    // A piece that could not be read is left out and the rest of the list still counts, whereas a
    // surrogate or a value above 0x10FFFF empties the whole result.
    if (!code_point) continue;
    if (*code_point > 0x10FFFF || (*code_point >= 0xD800 && *code_point <= 0xDFFF))
      return moved_text(context, markers, text, {});
    // The output crosses the C interface as a NUL-terminated text.
    code_points.push_back(*code_point == 0 ? replacement_character : *code_point);
  }
  // "72, 105" arrives here as two code points and gives "Hi".
  return moved_text(context, markers, text, utf32_to_utf8(code_points));
}

std::string sort_lines(QuillomatLangEvaluationContext& context, const argument_markers& markers,
                       std::string_view text) {
  // The lines, the sort's buffer and the output, before anything is built.
  const std::uint64_t line_count = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  if (!charge_lang_evaluation(line_count * 4 * sizeof(std::string_view))) return {};
  // The lines are views into text, so sorting moves no characters; join makes the copy.
  std::vector<std::string_view> lines = split_lines(text);
  // The comparisons draw from the budget as they go: a sort ends when it runs out.
  struct budget_spent {};
  std::uint32_t compared = 0;
  try {
    // The sort is stable, so lines that compare equal keep their order. The counter is captured by
    // reference because the algorithm may copy the comparator, and the copies must count together.
    std::stable_sort(lines.begin(), lines.end(), [&compared](std::string_view a, std::string_view b) {
      if (++compared == 4096) {
        compared = 0;
        // Throwing is the way out of a running stable_sort. The lines may then be in any order, so
        // the handler drops them and returns an empty text.
        if (!charge_lang_evaluation(4096)) throw budget_spent{};
      }
      return compare_case_folded(a, b, true) < 0;
    });
  } catch (const budget_spent&) {
    return {};
  }
  return moved_text(context, markers, text, join(lines, "\n"));
}

}  // namespace

// Defines both methods of a class from one function. That argument must convert to text_function,
// so a lambda passed here cannot capture, and its commas must stay inside parentheses or the
// preprocessor would split it.
#define QUILLOMAT_LANG_TEXT_FUNCTION(Class, function)                                      \
  QuillomatLangEvaluationResult Class::evaluate(QuillomatLangEvaluationContext& context)   \
      const {                                                                              \
    return evaluate_function(argument, context, function);                                 \
  }                                                                                        \
  QuillomatLangEvaluationResult Class::to_unevaluated_text(                                \
      QuillomatLangEvaluationContext& context) const {                                     \
    return unevaluated_function(marker_name, argument, context);                           \
  }

QUILLOMAT_LANG_TEXT_FUNCTION(QuillomatLowercase,
                             [](QuillomatLangEvaluationContext& context, const argument_markers& markers,
                                std::string_view text) {
                               // Only the mode differs between the three case functions; it is
                               // fixed in a lambda because text_function has no parameter for it.
                               return case_mapped(context, markers, text, case_mapping::lower);
                             })
QUILLOMAT_LANG_TEXT_FUNCTION(QuillomatUppercase,
                             [](QuillomatLangEvaluationContext& context, const argument_markers& markers,
                                std::string_view text) {
                               return case_mapped(context, markers, text, case_mapping::upper);
                             })
QUILLOMAT_LANG_TEXT_FUNCTION(QuillomatCapital,
                             [](QuillomatLangEvaluationContext& context, const argument_markers& markers,
                                std::string_view text) {
                               return case_mapped(context, markers, text, case_mapping::title);
                             })
QUILLOMAT_LANG_TEXT_FUNCTION(QuillomatDecodeHtml,
                             [](QuillomatLangEvaluationContext& context, const argument_markers& markers,
                                std::string_view text) {
                               return markers.transform_between(context, text, &decode_html);
                             })
QUILLOMAT_LANG_TEXT_FUNCTION(QuillomatEncodeHtml,
                             [](QuillomatLangEvaluationContext& context, const argument_markers& markers,
                                std::string_view text) {
                               return markers.transform_between(context, text, &encode_html);
                             })
QUILLOMAT_LANG_TEXT_FUNCTION(QuillomatLength,
                             [](QuillomatLangEvaluationContext& context, const argument_markers& markers,
                                std::string_view text) {
                               // The number replaces the whole text, so the argument's markers
                               // count towards the length but are not kept as text.
                               return moved_text(context, markers, text,
                                                 fmt::format("{}", code_point_count(text)));
                             })
QUILLOMAT_LANG_TEXT_FUNCTION(QuillomatMid, &mid)
QUILLOMAT_LANG_TEXT_FUNCTION(QuillomatRepeat, &repeat)
QUILLOMAT_LANG_TEXT_FUNCTION(QuillomatUnicode, &unicode)
QUILLOMAT_LANG_TEXT_FUNCTION(QuillomatSort, &sort_lines)

#undef QUILLOMAT_LANG_TEXT_FUNCTION

QuillomatLangEvaluationResult QuillomatLeftRight::evaluate(
    QuillomatLangEvaluationContext& context) const {
  // The side is chosen outside the lambdas, as a lambda capturing is_left would not convert to
  // text_function. The unary plus turns both into function pointers, giving the conditional one
  // common type.
  return evaluate_function(argument, context,
                           is_left ? +[](QuillomatLangEvaluationContext& c, const argument_markers& m,
                                         std::string_view t) { return left_right(c, m, t, true); }
                                   : +[](QuillomatLangEvaluationContext& c, const argument_markers& m,
                                         std::string_view t) { return left_right(c, m, t, false); });
}
QuillomatLangEvaluationResult QuillomatLeftRight::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  // The name comes from a call here, while the macro reads marker_name as a plain member, so this
  // class is written out by hand.
  return unevaluated_function(marker_name(), argument, context);
}

}  // namespace quillomat::internal
