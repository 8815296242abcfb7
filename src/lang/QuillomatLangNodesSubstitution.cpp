// Evaluation of the functions that rewrite a subject text: "|items||subject".

#include <cstddef>
#include <string_view>

#include <fmt/format.h>
#include <unicode/utypes.h>

#include "foundation/Logger.h"
#include "foundation/StringUtils.h"
#include "lang/QuillomatLangContext.h"
#include "lang/QuillomatLangNodesFunctions.h"
#include "lang/QuillomatLangNodesPattern.h"

namespace quillomat::internal {

namespace {

// Rewrites a subject text by literal replacement, by regular expressions, or by cutting out the
// stretch between delimiters. An evaluation opens a frame, takes the argument's text, splits it
// into items and a subject, evaluates those pieces through the frame and hands the result to
// frame.finish, on its failure paths too. The split subject is a view into the argument string, so
// that string has to outlive the parts. Replace and Regex read the items as pairs and apply them
// one after another, while Extract reads them as delimiters.
struct lang_substitution_argument {
  lang_token_list items;
  std::string_view subject;
};

// The separator is the first code point; the items run to the doubled separator (the first
// one, or with last the last one), the subject after it without a leading and a final
// separator. Nothing when there is no doubled separator.
std::optional<lang_substitution_argument> split_substitution_argument(std::string_view argument,
                                                                      bool last,
                                                                      bool keep_empty_items) {
  // Leading spaces go first, or a space would be taken as the separator. For "|a|b||text|" the
  // first doubled separator is at 4, so the items are "a|b" and the subject is "text".
  argument.remove_prefix(count_leading_ascii_space(argument));
  const std::string_view s = first_code_point(argument);
  if (s.empty()) return std::nullopt;
  const std::size_t doubled = find_doubled_separator(argument, s, last);
  if (doubled == lang_npos) return std::nullopt;
  lang_substitution_argument result;
  // A doubled separator at the very start leaves no items.
  if (doubled >= s.size())
    result.items = split_outside_markers(argument.substr(s.size(), doubled - s.size()), s,
                                         keep_empty_items);
  // At most one separator comes off at either end, so a remaining "|text||" becomes "text|".
  std::string_view subject = argument.substr(doubled + 2 * s.size());
  if (subject.starts_with(s)) subject.remove_prefix(s.size());
  if (!subject.empty() && subject.ends_with(s)) subject.remove_suffix(s.size());
  result.subject = subject;
  return result;
}

// The size of the text after replacing every occurrence, counted before anything is built.
std::size_t replaced_size(std::string_view text, std::string_view search, std::string_view replacement) {
  // An empty search has to return here: the loop below would find it at the same place again and
  // never advance.
  if (search.empty() || search == replacement || search.size() > text.size()) return text.size();
  std::size_t size = text.size();
  // The search resumes after the whole match, so matches do not overlap. Replacing "aa" by "b" in
  // "aaaa" takes the size from 4 to 3 to 2. Subtracting first cannot wrap, because the match is
  // still counted in size.
  for (std::size_t at = text.find(search); at != std::string_view::npos; at = text.find(search, at + search.size()))
    size = size - search.size() + replacement.size();
  return size;
}

}  // namespace

QuillomatLangEvaluationResult QuillomatReplace::evaluate(
    QuillomatLangEvaluationContext& context) const {
  lang_function_frame frame(context);
  const std::string argument = lang_argument_text(this->argument);
  const auto parts = split_substitution_argument(argument, false, true);
  if (!parts) return frame.finish({});
  std::vector<std::pair<std::string, std::string>> pairs;  // search, replacement
  // Items are taken two at a time. A last item without a partner keeps an empty replacement, which
  // deletes what it finds.
  for (std::size_t i = 0; i < parts->items.size(); i += 2) {
    std::string replacement;
    // The replacement is evaluated before its search text, the reverse of the order in
    // QuillomatRegex. Swapping the two changes the order in which the pieces reach the frame.
    if (i + 1 < parts->items.size()) replacement = frame.evaluate(parts->items[i + 1]);
    std::string search = frame.evaluate(parts->items[i]);
    pairs.emplace_back(std::move(search), std::move(replacement));
  }
  std::string subject = frame.evaluate(parts->subject);
  // A pair works on the result of the pairs before it: with "|a|b|b|c||a" the subject goes from
  // "a" to "b" to "c".
  for (const auto& [search, replacement] : pairs) {
    // Each pair can multiply the text: a few of them would build gigabytes.
    const std::size_t size = replaced_size(subject, search, replacement);
    if (size > max_lang_text_size) {
      stop_lang_evaluation(fmt::format("a replacement gives a text above the limit of {} bytes", max_lang_text_size));
      return frame.finish({});
    }
    // The charge covers the text read and the text about to be built, and comes before replace_all
    // allocates anything.
    if (!charge_lang_evaluation(subject.size() + size)) return frame.finish({});
    subject = replace_all(std::move(subject), search, replacement);
  }
  return frame.finish(std::move(subject));
}

QuillomatLangEvaluationResult QuillomatRegex::evaluate(QuillomatLangEvaluationContext& context) const {
  lang_function_frame frame(context);
  const std::string argument = lang_argument_text(this->argument);
  // Splitting at the last doubled separator lets an item be empty: "|a||b|c||text" gives the pairs
  // a to nothing and b to c. Dropping empty items here would shift the pairs.
  const auto parts = split_substitution_argument(argument, true, true);
  if (!parts) return frame.finish({});
  std::vector<std::pair<std::string, std::string>> pairs;  // pattern, replacement
  for (std::size_t i = 0; i < parts->items.size(); i += 2) {
    std::string pattern = frame.evaluate(parts->items[i]);
    std::string replacement;
    if (i + 1 < parts->items.size()) {
      // An empty pattern ends the function with an empty result only if a value follows it; a lone
      // last item skips this test.
      if (pattern.empty()) {
        QLOG_WARN("empty regex key for a value of {} bytes", parts->items[i + 1].size());
        QLOG_DEBUG("value '{}'", parts->items[i + 1]);
        return frame.finish({});
      }
      replacement = frame.evaluate(parts->items[i + 1]);
    }
    pairs.emplace_back(std::move(pattern), std::move(replacement));
  }
  icu::UnicodeString current = to_utf16(frame.evaluate(parts->subject));
  for (const auto& [pattern, replacement] : pairs) {
    const auto compiled = compile_lang_regex(pattern);
    if (!compiled) return frame.finish({});
    // The matcher reads current in place, so current may change only once the matcher has done its
    // last step.
    const auto matcher = make_lang_matcher(*compiled, current);
    if (!matcher) return frame.finish({});
    // replaceAll step by step: its own search would drop a bound's failure unseen.
    const icu::UnicodeString with = to_utf16(replacement);
    icu::UnicodeString replaced;
    bool failed = false;
    while (find_lang_match(*matcher, failed)) {
      UErrorCode status = U_ZERO_ERROR;
      // This appends the text since the previous match and then the replacement, in which ICU
      // expands group references such as $1.
      matcher->appendReplacement(replaced, with, status);
      if (U_FAILURE(status)) {
        QLOG_WARN("replacement failed: {}", u_errorName(status));
        return frame.finish({});
      }
      // The length counts UTF-16 units and is tested at each match, so growth stops early. The
      // size in bytes is left to frame.finish.
      if (static_cast<std::size_t>(replaced.length()) > max_lang_text_size) {
        stop_lang_evaluation(
            fmt::format("a regex replacement gives a text above the limit of {} bytes", max_lang_text_size));
        return frame.finish({});
      }
    }
    // A failed search also ends the loop, so this test keeps a half-replaced text from passing as
    // a complete one.
    if (failed) return frame.finish({});
    matcher->appendTail(replaced);
    current = std::move(replaced);
  }
  return frame.finish(to_utf8(current));
}

QuillomatLangEvaluationResult QuillomatExtract::evaluate(
    QuillomatLangEvaluationContext& context) const {
  lang_function_frame frame(context);
  const std::string argument = lang_argument_text(this->argument);
  const auto parts = split_substitution_argument(argument, true, false);
  if (!parts) return frame.finish({});
  std::string subject = frame.evaluate(parts->subject);
  std::vector<std::string> delimiters;
  delimiters.reserve(parts->items.size());
  for (const auto item : parts->items) delimiters.push_back(frame.evaluate(item));
  // Without delimiters the subject comes back unchanged.
  if (subject.empty() || delimiters.empty()) return frame.finish(std::move(subject));
  // A single delimiter gives what follows its first occurrence: "=" on "a=b=c" gives "b=c". If it
  // is not found, the whole subject stays.
  if (delimiters.size() == 1) {
    const std::size_t found = subject.find(delimiters.front());
    if (found == std::string::npos) return frame.finish(std::move(subject));
    return frame.finish(subject.substr(found + delimiters.front().size()));
  }
  std::size_t position = 0;
  // All delimiters but the last move the start forward, and one that is not found is skipped. With
  // "<b>" and "</b>" on "x<b>y</b>z" the start becomes 4, the end is found at 5, and the result is
  // "y".
  for (std::size_t i = 0; i + 1 < delimiters.size(); ++i) {
    const std::size_t found = subject.find(delimiters[i], position);
    if (found != std::string::npos) position = found + delimiters[i].size();
  }
  const std::size_t end = subject.find(delimiters.back(), position);
  if (end == std::string::npos) return frame.finish(subject.substr(position));
  return frame.finish(subject.substr(position, end - position));
}

QuillomatLangEvaluationResult QuillomatReplace::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  return lang_function_unevaluated_text(context, "{/Replace ", argument);
}

QuillomatLangEvaluationResult QuillomatRegex::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  return lang_function_unevaluated_text(context, "{/Regex ", argument);
}

QuillomatLangEvaluationResult QuillomatExtract::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  return lang_function_unevaluated_text(context, "{/Extract ", argument);
}

}  // namespace quillomat::internal
