// Evaluation of the functions that pick, count or collect matches, and of the choices.

#include "lang/QuillomatLangNodesPattern.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <unicode/utypes.h>

#include "foundation/Logger.h"
#include "foundation/MemoryUtils.h"
#include "foundation/StringUtils.h"
#include "lang/QuillomatLangContext.h"
#include "lang/QuillomatLangNodesFunctions.h"

namespace quillomat::internal {

// Remembers where the function's output will begin, so the frame must be made before any piece is
// evaluated.
lang_function_frame::lang_function_frame(QuillomatLangEvaluationContext& context)
    : context_(context), start_(context.output_position) {}

// Parses and evaluates one piece of the argument as if it stood at the start of the function's
// output. Where its text will end up is not known yet, so the markers in it are kept as strings,
// in order of evaluation, until finish looks for them. The result is empty when the evaluation has
// stopped or a limit is passed.
std::string lang_function_frame::evaluate(std::string_view piece) {
  if (piece.empty() || evaluated_size_ > max_lang_text_size || lang_evaluation_stopped()) return {};
  const lang_node_ptr node = parse_lang_text(piece);
  // An earlier piece may have moved the position. Without the reset, this piece's records would
  // not count from start_ and the offsets below would be wrong.
  context_.output_position = start_;
  auto& records = context_.unevaluated_positions;
  const std::size_t first = records.size();
  std::string text = node->evaluate(context_).text;
  // The limit applies to the sum over all pieces of the function, not to each piece alone.
  evaluated_size_ += text.size();
  // A function of cut pieces would give a wrong answer: the evaluation ends instead.
  if (evaluated_size_ > max_lang_text_size) {
    stop_lang_evaluation(fmt::format("the pieces of a function are above the limit of {} bytes", max_lang_text_size));
    // The text is not returned, so the records that describe it must go too.
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(first), records.end());
    return {};
  }
  if (!charge_lang_evaluation(text.size())) return {};
  for (std::size_t i = first; i < records.size(); ++i) {
    // With start_ at 100, a record from 104 to 110 is bytes 4 to 10 of this piece. A range that
    // does not lie inside the text is skipped, which keeps substr within bounds.
    const auto [begin, end] = records[i];
    if (begin < start_ || end <= begin || end - start_ > text.size()) continue;
    held_markers_.push_back(text.substr(begin - start_, end - begin));
  }
  // These records point into an intermediate text that may never be output; finish records the
  // surviving markers anew.
  records.erase(records.begin() + static_cast<std::ptrdiff_t>(first), records.end());
  return text;
}

// Ends the function on every return path: it records the held markers that the output still
// contains, sets the output position and builds the result. Markers are searched from left to
// right, so one that the function moved in front of an earlier match is not recorded.
QuillomatLangEvaluationResult lang_function_frame::finish(std::string output) {
  if (output.size() > max_lang_text_size) {
    stop_lang_evaluation(
        fmt::format("a function output of {} bytes is above the limit of {} bytes", output.size(), max_lang_text_size));
    output.clear();
  }
  std::size_t searched = 0;
  for (const std::string& marker : held_markers_) {
    const std::size_t found = output.find(marker, searched);
    if (found == std::string::npos) continue;
    record_unevaluated_range(context_, start_ + found, start_ + found + marker.size());
    // For held markers "{x}" and "{x}" and the output "b{x}a{x}", the first is recorded at 1 to 4
    // and the second at 5 to 8, counted from start_.
    searched = found + marker.size();
  }
  held_markers_.clear();
  // Set from start_ and not added to, because evaluating the pieces has already changed the
  // position.
  context_.output_position = start_ + output.size();
  return {context_.uuid, std::move(output)};
}

std::string lang_argument_text(const lang_node_ptr& argument) {
  return argument ? argument->to_text() : std::string();
}

// Writes the function back as marker text: head, the argument's own unevaluated text, and the
// closing brace.
QuillomatLangEvaluationResult lang_function_unevaluated_text(
    QuillomatLangEvaluationContext& context, std::string_view head, const lang_node_ptr& argument) {
  QuillomatLangEvaluationResult result{context.uuid, std::string(head)};
  // Must come before the argument is written, so that ranges recorded in it are placed behind the
  // head: with the position at 20 and the 6 bytes of "{/Any ", the argument begins at 26.
  context.output_position += head.size();
  if (argument) result.text += argument->to_unevaluated_text(context).text;
  result.text += '}';
  context.output_position += 1;
  return result;
}

// Returns null for a pattern that does not compile. Callers treat that as a function without a
// result, and the evaluation goes on.
std::unique_ptr<icu::RegexPattern> compile_lang_regex(std::string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(to_utf16(pattern), 0, parse_error, status));
  if (U_FAILURE(status)) {
    QLOG_WARN("pattern compilation failed: {}", u_errorName(status));
    return nullptr;
  }
  return compiled;
}

// An ICU matcher refers to its pattern and its text without copying them, so both must outlive it.
// Callers therefore hold the compiled pattern and the subject in named locals.
std::unique_ptr<icu::RegexMatcher> make_lang_matcher(icu::RegexPattern& pattern,
                                                     const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  // The time limit is what is left for the evaluation, not a fresh allowance for each matcher. If
  // any step fails, status skips the later ones and null is returned.
  if (U_SUCCESS(status)) matcher->setTimeLimit(lang_regex_time_left(lang_regex_time_limit), status);
  if (U_SUCCESS(status)) matcher->setStackLimit(lang_regex_stack_limit, status);
  if (U_FAILURE(status)) {
    QLOG_WARN("matcher creation failed: {}", u_errorName(status));
    return nullptr;
  }
  return matcher;
}

// False alone means that there are no more matches; false with failed set means that the search
// broke off. failed is only ever set, never cleared, so the caller must start it as false.
bool find_lang_match(icu::RegexMatcher& matcher, bool& failed) {
  // Each find draws from the evaluation's budget, so many short finds end in time too.
  if (!charge_lang_evaluation(1)) {
    failed = true;
    return false;
  }
  UErrorCode status = U_ZERO_ERROR;
  const bool found = matcher.find(status);
  // Running out of time or stack ends the whole evaluation, while other ICU errors below only fail
  // this function.
  if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW) {
    // A match cut short tells nothing of the text: no value may be made from it.
    stop_lang_evaluation(fmt::format("a pattern match ran past its limit ({})", u_errorName(status)));
    failed = true;
    return false;
  }
  if (U_FAILURE(status)) {
    QLOG_WARN("pattern match failed: {}", u_errorName(status));
    failed = true;
    return false;
  }
  return found;
}

// Gives nullopt when the pattern, the matcher or a search fails, and an empty vector when the
// search ran to its end without a match. Matches found before a failure are thrown away, so a
// caller never sees a partial list.
std::optional<std::vector<icu::UnicodeString>> find_all_lang_matches(std::string_view pattern,
                                                                    std::string_view text) {
  const auto compiled = compile_lang_regex(pattern);
  if (!compiled) return std::nullopt;
  const icu::UnicodeString subject = to_utf16(text);
  const auto matcher = make_lang_matcher(*compiled, subject);
  if (!matcher) return std::nullopt;
  std::vector<icu::UnicodeString> matches;
  bool failed = false;
  while (find_lang_match(*matcher, failed)) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t begin = matcher->start(status);
    if (U_FAILURE(status)) {
      QLOG_WARN("retrieving start index failed: {}", u_errorName(status));
      return std::nullopt;
    }
    const int32_t end = matcher->end(status);
    if (U_FAILURE(status)) {
      QLOG_WARN("retrieving end index failed: {}", u_errorName(status));
      return std::nullopt;
    }
    icu::UnicodeString match;
    // start and end count UTF-16 units, so the match is cut from subject and not from the UTF-8
    // text.
    subject.extractBetween(begin, end, match);
    matches.push_back(std::move(match));
  }
  // The loop ends in the same way for "no more matches" and for a failure; only this flag tells
  // them apart.
  if (failed) return std::nullopt;
  return matches;
}

namespace {

// A whole unsigned decimal number of 64 bits: digits only.
std::optional<std::uint64_t> parse_index(std::string_view text) {
  // "007" gives 7, while "", "+1", " 1" and "18446744073709551616", which is one above the largest
  // value, give none.
  if (text.empty()) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The separator S and the rest after the piece that follows it: "|value|rest|" gives
// "value" and "rest" (a final S dropped). Without a piece both are empty.
struct lang_leading_piece {
  // The three fields are views into the argument and are valid only as long as its string is.
  std::string_view separator;
  std::string_view piece;
  std::string_view rest;
};

lang_leading_piece split_leading_piece(std::string_view argument) {
  lang_leading_piece result;
  argument.remove_prefix(count_leading_ascii_space(argument));
  result.separator = first_code_point(argument);
  if (result.separator.empty()) return result;
  const std::string_view s = result.separator;
  // The search begins behind the first separator, which would otherwise find itself. Separators
  // inside markers do not count.
  const std::size_t second = find_outside_markers(argument, s, s.size());
  if (second == lang_npos) {
    result.piece = argument.substr(s.size());
    return result;
  }
  result.piece = argument.substr(s.size(), second - s.size());
  std::string_view from_second = argument.substr(second);
  // A trailing separator is one of its own: in ill-formed text a separator's bytes can overlap
  // the second one's, and cutting both left less than a separator.
  if (from_second.size() >= 2 * s.size() && from_second.ends_with(s))
    from_second.remove_suffix(s.size());
  // For "|a|b|" from_second is "|b|", is cut to "|b" and leaves "b". For "|a|" it is a single "|",
  // which is too short to be cut, and the rest is empty.
  result.rest = from_second.substr(s.size());
  return result;
}

// toUTF8String appends to out, so three matches a, b, c with the joiner "-" give "a-b-c". No
// matches give an empty string.
std::string join_matches(const std::vector<icu::UnicodeString>& matches,
                         std::string_view joiner) {
  std::string out;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    if (i > 0) out += joiner;
    matches[i].toUTF8String(out);
  }
  return out;
}

}  // namespace

// Outputs one match of the pattern in the text, picked at random. A malformed argument, a failed
// search and a text without matches all give empty output.
QuillomatLangEvaluationResult QuillomatAny::evaluate(QuillomatLangEvaluationContext& context) const {
  lang_function_frame frame(context);
  const std::string argument = lang_argument_text(this->argument);
  const auto parts = split_delimited_argument(argument, 1);
  if (parts.pieces.size() != 1 || !parts.rest) return frame.finish({});
  const std::string pattern = frame.evaluate(parts.pieces[0]);
  const std::string text = frame.evaluate(*parts.rest);
  const auto matches = find_all_lang_matches(pattern, text);
  if (!matches || matches->empty()) return frame.finish({});
  // The emptiness test above keeps the upper bound from becoming -1.
  const auto pick = random_int(0, static_cast<std::int64_t>(matches->size()) - 1);
  return frame.finish(to_utf8((*matches)[static_cast<std::size_t>(pick)]));
}

// Picks a match by its number, counted from 1: with matches a, b, c the number 2 gives "b", while
// 0 and 4 give empty output. The number is evaluated first, and if it is not valid, neither the
// pattern nor the text is evaluated.
QuillomatLangEvaluationResult QuillomatIndex::evaluate(QuillomatLangEvaluationContext& context) const {
  lang_function_frame frame(context);
  const std::string argument = lang_argument_text(this->argument);
  const auto parts = split_delimited_argument(argument, 2);
  if (parts.pieces.size() != 2 || !parts.rest) return frame.finish({});
  const auto number = parse_index(frame.evaluate(parts.pieces[0]));
  if (!number) return frame.finish({});
  const std::string pattern = frame.evaluate(parts.pieces[1]);
  const std::string text = frame.evaluate(*parts.rest);
  const auto matches = find_all_lang_matches(pattern, text);
  if (!matches || *number == 0 || *number > matches->size()) return frame.finish({});
  return frame.finish(to_utf8((*matches)[*number - 1]));
}

// Joins all matches with the joiner. The joiner is evaluated too, so it may be the output of
// another function.
QuillomatLangEvaluationResult QuillomatList::evaluate(QuillomatLangEvaluationContext& context) const {
  lang_function_frame frame(context);
  const std::string argument = lang_argument_text(this->argument);
  const auto parts = split_delimited_argument(argument, 2);
  if (parts.pieces.size() != 2 || !parts.rest) return frame.finish({});
  const std::string pattern = frame.evaluate(parts.pieces[0]);
  const std::string joiner = frame.evaluate(parts.pieces[1]);
  const std::string text = frame.evaluate(*parts.rest);
  const auto matches = find_all_lang_matches(pattern, text);
  if (!matches) return frame.finish({});
  return frame.finish(join_matches(*matches, joiner));
}

// Differs from the other functions here in that a missing pattern or a failure gives "0" and not
// empty output, so that a calculation around it still gets a number.
QuillomatLangEvaluationResult QuillomatCount::evaluate(QuillomatLangEvaluationContext& context) const {
  lang_function_frame frame(context);
  const std::string argument = lang_argument_text(this->argument);
  const auto parts = split_leading_piece(argument);
  if (parts.piece.empty()) return frame.finish("0");
  const std::string pattern = frame.evaluate(parts.piece);
  const std::string text = frame.evaluate(parts.rest);
  const auto compiled = compile_lang_regex(pattern);
  if (!compiled) return frame.finish("0");
  const icu::UnicodeString subject = to_utf16(text);
  const auto matcher = make_lang_matcher(*compiled, subject);
  if (!matcher) return frame.finish("0");
  std::uint64_t count = 0;
  bool failed = false;
  while (find_lang_match(*matcher, failed)) ++count;
  // A count cut short is dropped instead of being output as if it were complete.
  if (failed) return frame.finish("0");
  return frame.finish(std::to_string(count));
}

// The last character of the argument is the separator. In "2|a|b|" it is "|", the selector is "2"
// and the output is "b". The selector can be a number, "*" for a random choice, or a pattern that
// picks the first choice it is found in.
QuillomatLangEvaluationResult QuillomatChoose::evaluate(
    QuillomatLangEvaluationContext& context) const {
  lang_function_frame frame(context);
  const std::string argument = lang_argument_text(this->argument);
  const std::string_view a = argument;
  const std::string_view s = last_code_point(a);
  const std::size_t begin = count_leading_ascii_space(a);
  const std::size_t end = s.empty() ? lang_npos : find_outside_markers(a, s, begin);
  // No separator at all, or only the closing one as in "2|", means that there are no choices.
  if (end == lang_npos || end + s.size() == a.size()) return frame.finish({});
  const auto choices = split_outside_markers(a.substr(end + s.size()), s, false);
  const std::string selector = frame.evaluate(a.substr(begin, end - begin));

  if (const auto number = parse_double(selector)) {
    // Only a whole number names a choice; any other number (2.5, 1e30, inf) names none.
    const double n = *number;
    // The finite, whole and range checks also protect the cast below, which is undefined for a
    // double that does not fit the integer type.
    if (!std::isfinite(n) || n != std::trunc(n) || n < 1 ||
        n > static_cast<double>(choices.size()))
      return frame.finish({});
    // Only the chosen text is evaluated, so functions in the other choices do not run.
    return frame.finish(frame.evaluate(choices[static_cast<std::size_t>(n) - 1]));
  }
  if (selector == "*") {
    if (choices.empty()) return frame.finish({});
    const auto pick = random_int(0, static_cast<std::int64_t>(choices.size()) - 1);
    return frame.finish(frame.evaluate(choices[static_cast<std::size_t>(pick)]));
  }
  // An empty pattern is found in any text and would always pick the first choice.
  if (selector.empty()) return frame.finish({});
  const auto compiled = compile_lang_regex(selector);
  if (!compiled) return frame.finish({});
  // Choices are evaluated one by one until the pattern is found, and later ones are not evaluated.
  // The output is the whole evaluated choice, not just the part that matched. Markers held from
  // rejected choices matter only if finish finds the same text in the output.
  for (const auto choice : choices) {
    std::string text = frame.evaluate(choice);
    const icu::UnicodeString subject = to_utf16(text);
    const auto matcher = make_lang_matcher(*compiled, subject);
    if (!matcher) return frame.finish({});
    bool failed = false;
    if (find_lang_match(*matcher, failed)) return frame.finish(std::move(text));
    if (failed) return frame.finish({});
  }
  return frame.finish({});
}

// With the argument "|b|a|1|b|2|other|" the value is "b" and the pieces are a, 1, b, 2, other: two
// pairs and a default. The output is "2"; a value of "z" would give "other".
QuillomatLangEvaluationResult QuillomatCase::evaluate(QuillomatLangEvaluationContext& context) const {
  lang_function_frame frame(context);
  const std::string argument = lang_argument_text(this->argument);
  const auto parts = split_leading_piece(argument);
  if (parts.piece.empty()) return frame.finish({});
  const auto pieces = split_outside_markers(parts.rest, parts.separator, true);
  const std::size_t pairs = pieces.size() / 2;
  // All keys are checked before anything is evaluated, so one empty key empties the output even if
  // another key would match. The warning gives only the size of the value; its text goes to the
  // debug log.
  for (std::size_t i = 0; i < pairs; ++i) {
    if (pieces[2 * i].empty()) {
      QLOG_WARN("empty case key for a value of {} bytes", pieces[2 * i + 1].size());
      QLOG_DEBUG("value '{}'", pieces[2 * i + 1]);
      return frame.finish({});
    }
  }
  const std::string value = frame.evaluate(parts.piece);
  for (std::size_t i = 0; i < pairs; ++i) {
    // The key is compared as written, without evaluation, against the evaluated value, and must be
    // equal in full. With duplicate keys the first one decides.
    if (pieces[2 * i] != value) continue;
    // A matching key with an empty value ends the search and falls through to the default, if
    // there is one.
    if (!pieces[2 * i + 1].empty()) return frame.finish(frame.evaluate(pieces[2 * i + 1]));
    break;
  }
  // An odd number of pieces leaves one without a partner, and that last piece is the default.
  if (pieces.size() % 2 == 1) return frame.finish(frame.evaluate(pieces.back()));
  return frame.finish({});
}

// The head must be the function's opening text including its final space, since the argument is
// appended directly behind it.
#define QUILLOMAT_LANG_FUNCTION_UNEVALUATED(Class, head)                               \
  QuillomatLangEvaluationResult Class::to_unevaluated_text(                            \
      QuillomatLangEvaluationContext& context) const {                                 \
    return lang_function_unevaluated_text(context, head, argument);                    \
  }

QUILLOMAT_LANG_FUNCTION_UNEVALUATED(QuillomatAny, "{/Any ")
QUILLOMAT_LANG_FUNCTION_UNEVALUATED(QuillomatIndex, "{/Index ")
QUILLOMAT_LANG_FUNCTION_UNEVALUATED(QuillomatList, "{/List ")
QUILLOMAT_LANG_FUNCTION_UNEVALUATED(QuillomatCount, "{/Count ")
QUILLOMAT_LANG_FUNCTION_UNEVALUATED(QuillomatChoose, "{/Choose ")
QUILLOMAT_LANG_FUNCTION_UNEVALUATED(QuillomatCase, "{/Case ")

#undef QUILLOMAT_LANG_FUNCTION_UNEVALUATED

}  // namespace quillomat::internal
