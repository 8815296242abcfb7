#pragma once
// What the pattern, choice, substitution and extraction functions share: evaluating the pieces
// of an argument, and ICU regular expressions that a template cannot make run away.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "lang/QuillomatLangNodesBase.h"
#include "lang/QuillomatLangParser.h"

namespace quillomat::internal {

// Bounds of one match operation: the engine's steps (a quarter of a millisecond each on this
// kind of machine, so about a quarter of a second) and the bytes of its backtracking stack. A
// pattern that would backtrack without end fails with U_REGEX_TIME_OUT or
// U_REGEX_STACK_OVERFLOW instead of holding the host.
inline constexpr std::int32_t lang_regex_time_limit = 1000;
inline constexpr std::int32_t lang_regex_stack_limit = 4 << 20;

// The frame of a function's evaluation: every piece starts at the output position the node
// began at, and the node's output advances it once at the end. The markers a piece leaves for
// the host are held back until the output is known: only those the output still holds are
// recorded, where they stand in it (a selector's or a pattern's never reach the output).
class lang_function_frame {
 public:
  explicit lang_function_frame(QuillomatLangEvaluationContext& context);
  // The piece parsed and evaluated from the node's start; the empty piece gives "", and so
  // does every piece once the pieces together went above max_lang_text_size.
  std::string evaluate(std::string_view piece);
  // Sets the output position after the output, records the pieces' markers found in it, and
  // returns the node's result; an output above max_lang_text_size gives nothing.
  QuillomatLangEvaluationResult finish(std::string output);

 private:
  QuillomatLangEvaluationContext& context_;
  std::uint64_t start_;
  std::vector<std::string> held_markers_;  // the marker texts of the pieces, in order
  std::size_t evaluated_size_ = 0;         // bytes of the pieces so far
  lang_nesting_scope scope_;  // pieces parsed while evaluating count as nested markers
};

// The marker text of the argument, empty without one.
std::string lang_argument_text(const lang_node_ptr& argument);

// "{/Name " + the argument's unevaluated text + "}".
QuillomatLangEvaluationResult lang_function_unevaluated_text(
    QuillomatLangEvaluationContext& context, std::string_view head, const lang_node_ptr& argument);

inline icu::UnicodeString to_utf16(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}
inline std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// A compiled pattern (flags 0); logs "pattern compilation failed: {}" and gives nothing on
// failure.
std::unique_ptr<icu::RegexPattern> compile_lang_regex(std::string_view pattern);
// A matcher on the text with the time and stack bounds; logs "matcher creation failed: {}"
// and gives nothing on failure. The text must outlive the matcher.
std::unique_ptr<icu::RegexMatcher> make_lang_matcher(icu::RegexPattern& pattern,
                                                     const icu::UnicodeString& text);
// One find; a failure (a bound reached) is logged with "pattern match failed: {}" and set
// in failed.
bool find_lang_match(icu::RegexMatcher& matcher, bool& failed);
// Every match of the pattern in the text, in order; nothing when a step failed (logged).
std::optional<std::vector<icu::UnicodeString>> find_all_lang_matches(std::string_view pattern,
                                                                    std::string_view text);

}  // namespace quillomat::internal
