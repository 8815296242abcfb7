#include <algorithm>
#include <atomic>
#include <numeric>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "foundation/Logger.h"
#include "foundation/StringUtilsBytes.h"
#include "foundation/StringUtilsCase.h"
#include "foundation/StringUtilsUnicode.h"
#include "foundation/StringUtilsUtf8.h"
#include "lang/QuillomatLangContext.h"
#include "lang/QuillomatLangParser.h"
#include "match/QuillomatExpansion.h"
#include "db/QuillomatDB.h"

namespace quillomat {

namespace internal {

namespace {

// Typed text can hold a password: it goes to debug lines only, which no sink takes by default.
void log_typed_input(std::string_view input) { QLOG_DEBUG("typed input '{}'", input); }

std::size_t last_code_point_start(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t pos = text.size() - 1;
  while (pos > 0 && utf8_is_continuation(static_cast<unsigned char>(text[pos]))) --pos;
  return pos;
}

std::string lower_case(std::string_view text) { return utf8_case_map(text, case_mapping::lower); }

// True when no non-ASCII text lies just before the last n bytes either, so no longer typed
// text could lower-case to the abbreviation.
bool begin_is_ascii_boundary(std::string_view head, std::size_t n) {
  return head.size() == n || static_cast<unsigned char>(head[head.size() - n - 1]) < 0x80;
}

struct abbreviation_span {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool found = false;
};

// Where the typed abbreviation sits: at the end of the input, or before one final break
// character. Caseless unless the case must match; the shortest typed text that maps to it.
abbreviation_span locate_abbreviation(std::string_view input, std::string_view abbreviation, bool case_match) {
  std::size_t ends[2] = {input.size(), std::string_view::npos};
  if (ends_with_word_break(input)) ends[1] = last_code_point_start(input);
  for (std::size_t end : ends) {
    if (end == std::string_view::npos) continue;
    const std::string_view head = input.substr(0, end);
    if (case_match) {
      if (!abbreviation.empty() && head.ends_with(abbreviation))
        return {end - abbreviation.size(), end, true};
      continue;
    }
    if (head.size() >= abbreviation.size() && is_ascii(abbreviation) &&
        is_ascii(head.substr(head.size() - abbreviation.size()))) {
      // ASCII on both sides: the lengths agree and a byte comparison decides.
      const std::string_view typed = head.substr(head.size() - abbreviation.size());
      if (std::equal(typed.begin(), typed.end(), abbreviation.begin(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
          }))
        return {end - abbreviation.size(), end, true};
      if (begin_is_ascii_boundary(head, abbreviation.size())) continue;
    }
    const std::size_t reach = std::min(head.size(), abbreviation.size() * 3 + 4);
    for (std::size_t begin = end; begin-- > end - reach;) {
      if (utf8_is_continuation(static_cast<unsigned char>(head[begin]))) continue;
      if (lower_case(head.substr(begin)) == abbreviation) return {begin, end, true};
    }
  }
  return {input.size(), input.size(), false};
}

void fill_counts(QuillomatExpansionResult& result, std::string_view before, std::string_view after) {
  result.prefix_bytes = before.size();
  result.suffix_bytes = after.size();
  const character_counts b = count_characters_without_modifier_symbols(before);
  const character_counts a = count_characters_without_modifier_symbols(after);
  const character_counts t = count_characters_without_modifier_symbols(result.text);
  result.prefix_code_points = b.code_points;
  result.prefix_graphemes = b.graphemes;
  result.suffix_code_points = a.code_points;
  result.suffix_graphemes = a.graphemes;
  result.text_code_points = t.code_points;
  result.text_graphemes = t.graphemes;
}

expansion_outcome unchanged(std::string_view input, const QuillomatLangEvaluationContext& context) {
  expansion_outcome outcome;
  outcome.result.context_uuid = context.uuid;
  outcome.result.text = std::string(input);
  outcome.result.expansion_type = "text/plain";
  fill_counts(outcome.result, input, {});
  return outcome;
}

icu::UnicodeString to_unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Evaluates a template outside the expansion model's lock.
std::string evaluate_expansion(const QuillomatLangNode& tree, QuillomatLangEvaluationContext& context) {
  return evaluate_lang_root(tree, context).text;
}

}  // namespace

std::optional<std::string> load_expansion_data(const QuillomatModel& model, const QuillomatRule& rule) {
  // The model's preloaded copy first, else the rule's database.
  db_result<std::string> frame = load_compressed_expansion_data_from_database(rule, model);
  if (!frame) return std::nullopt;
  std::string data = zstd_decompress(*frame);
  // An empty text decompresses to nothing as well; only a frame that states content and
  // gives none failed.
  if (data.empty() && zstd_decompressed_size(*frame) != 0) return std::nullopt;
  if (data.empty() && frame->empty()) return std::nullopt;
  return data;
}

compiled_expansion_ptr get_compiled_expansion(QuillomatExpansionModel& em, const QuillomatModel& model,
                                              const QuillomatRule& rule) {
  const QuillomatCompiledExpansionKey key{rule.uuid, rule.expansion_sha};
  {
    std::lock_guard lock(em.mutex);
    if (auto it = em.compiled.find(key); it != em.compiled.end()) return it->second;
  }
  const auto data = load_expansion_data(model, rule);
  if (!data) {
    QLOG_WARN("QuillomatRule {} {} has no expansion data", to_string(rule.uuid), rule.abbreviation);
    return nullptr;
  }
  compiled_expansion_ptr tree(parse_lang_input(strip_return_arrows(*data), lang_platform_library).release());
  std::lock_guard lock(em.mutex);
  // Another thread may have compiled it meanwhile.
  if (auto it = em.compiled.find(key); it != em.compiled.end()) return it->second;
  if (em.compiled_ring.full()) {
    const QuillomatCompiledExpansionKey oldest = em.compiled_ring.front();
    QLOG_DEBUG("compiled expansion cache full, evicting QuillomatRule {}", to_string(oldest.rule));
    em.compiled.erase(oldest);
  }
  em.compiled_ring.push_back(key);
  em.compiled.emplace(key, tree);
  return tree;
}

std::string case_map_outside_ranges(std::string_view text, case_mapping mode, lang_output_ranges& ranges) {
  std::vector<std::size_t> order(ranges.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ranges[a].first < ranges[b].first; });
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t pos = 0;
  for (std::size_t i : order) {
    auto& [begin, end] = ranges[i];
    // Ranges outside the text or inside an earlier one are left as they are.
    if (begin < pos || end > text.size() || end < begin) continue;
    out += utf8_case_map(text.substr(pos, begin - pos), mode);
    const std::size_t new_begin = out.size();
    out += text.substr(begin, end - begin);
    pos = end;
    begin = new_begin;
    end = out.size();
  }
  out += utf8_case_map(text.substr(pos), mode);
  return out;
}

}  // namespace internal

using namespace internal;

expansion_outcome perform_expansion(QuillomatExpansionModel& em, const QuillomatModel& model, std::string_view input,
                                    std::string_view application_id, const interned_uuid& rule_uuid,
                                    QuillomatLangEvaluationContext& context) {
  const QuillomatRule* rule = find_rule(model, rule_uuid);
  if (!rule) {
    QLOG_WARN("QuillomatRule {} does not exist, return unmodified input", to_string(rule_uuid));
    log_typed_input(input);
    return unchanged(input, context);
  }
  QuillomatExpansionRuleInfo info;
  std::shared_ptr<QuillomatCompiledRegex> regex;
  {
    std::lock_guard lock(em.mutex);
    const QuillomatExpansionCache* cache = find_expansion_cache(em, application_id);
    if (!cache) {
      QLOG_WARN("no expansion cache for application '{}', return unmodified input", application_id);
      log_typed_input(input);
      return unchanged(input, context);
    }
    auto it = em.rules.find(rule_uuid);
    if (it == em.rules.end()) {
      QLOG_WARN("QuillomatRule {} does not exist in the expansion cache for application '{}', return unmodified input",
                to_string(rule_uuid), application_id);
      log_typed_input(input);
      return unchanged(input, context);
    }
    info = it->second;
    if (rule->is_regex) {
      auto r = std::find_if(cache->regexes.begin(), cache->regexes.end(),
                            [&](const QuillomatRegexAbbreviation& e) { return e.rule == rule_uuid; });
      if (r == cache->regexes.end() || !r->matcher) {
        QLOG_WARN("QuillomatRule {} does not exist in the expansion cache for application '{}', return unmodified input",
                  to_string(rule_uuid), application_id);
        log_typed_input(input);
        return unchanged(input, context);
      }
      regex = r->matcher;
    }
  }

  expansion_outcome outcome;
  QuillomatExpansionResult& result = outcome.result;
  result.rule_uuid = rule->uuid;
  result.rule_timestamp = rule->timestamp;
  result.context_uuid = context.uuid;
  result.expansion_type = std::string(rule->expansion_type);

  if (!rule->is_regex) {
    const abbreviation_span span =
        locate_abbreviation(input, info.effective_abbreviation, info.letter_case == case_mode::match);
    if (!span.found)
      QLOG_DEBUG("QuillomatRule {} abbreviation '{}' not typed at the end of '{}'", to_string(rule->uuid),
                 info.effective_abbreviation, input);
    if (expansion_type_is_text(*rule)) {
      const compiled_expansion_ptr tree = get_compiled_expansion(em, model, *rule);
      if (!tree) return unchanged(input, context);
      result.text = evaluate_expansion(*tree, context);
      // A stopped evaluation has no answer: the typed text stays, and nothing is counted.
      if (context.stopped) return unchanged(input, context);
      if (info.letter_case == case_mode::apply && span.found) {
        const std::string_view typed = input.substr(span.begin, span.end - span.begin);
        std::optional<case_mapping> mode;
        if (is_all_uppercase(typed)) {
          mode = case_mapping::upper;
        } else if (starts_with_uppercase(typed) && contains_lowercase(typed)) {
          mode = case_mapping::title;
        }
        if (mode) {
          result.text = case_map_outside_ranges(result.text, *mode, context.unevaluated_positions);
          auto& graphemes = context.unevaluated_grapheme_positions;
          graphemes.clear();
          for (const auto& [begin, end] : context.unevaluated_positions) {
            if (end <= begin || begin > result.text.size()) continue;
            const grapheme_positions g = grapheme_range_from_byte_range(result.text, {begin, end});
            if (g.last > g.first)
              graphemes.emplace_back(static_cast<std::uint64_t>(g.first), static_cast<std::uint64_t>(g.last));
          }
        }
      }
    } else {
      auto data = load_expansion_data(model, *rule);
      if (!data) {
        QLOG_WARN("cannot load data for QuillomatRule {} {} {}", to_string(rule->uuid), rule->abbreviation,
                  rule->expansion_type);
        return unchanged(input, context);
      }
      result.text = std::move(*data);
    }
    fill_counts(result, input.substr(0, span.begin), input.substr(span.end));
    outcome.expanded = true;
    return outcome;
  }

  // Regex path: the match that ends the typed text (or ends before its final break
  // character) is replaced by the expansion, with ICU's group references.
  const std::string_view uuid_text = rule->abbreviation;
  std::size_t tail_start = input.size() > max_regex_input_bytes ? input.size() - max_regex_input_bytes : 0;
  while (tail_start < input.size() && utf8_is_continuation(static_cast<unsigned char>(input[tail_start]))) ++tail_start;
  const std::string_view tail = input.substr(tail_start);
  const icu::UnicodeString text = to_unicode(tail);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(regex->pattern->matcher(status));
  if (U_SUCCESS(status)) matcher->setTimeLimit(regex_time_limit, status);
  if (U_SUCCESS(status)) matcher->setStackLimit(regex_stack_limit, status);
  if (U_FAILURE(status)) {
    QLOG_WARN("QuillomatRule {} {} {} ICU regex find error code {}", to_string(rule->uuid), uuid_text,
              application_id, u_errorName(status));
    log_typed_input(tail);
    return unchanged(input, context);
  }
  std::int32_t ends[2] = {text.length(), -1};
  if (ends_with_word_break(tail)) ends[1] = text.length() - to_unicode(tail.substr(last_code_point_start(tail))).length();
  std::optional<std::pair<std::int32_t, std::int32_t>> match;
  for (std::int32_t end : ends) {
    if (end < 0) continue;
    matcher->reset(text);
    std::int64_t from = 0;
    while (!match && from <= end) {
      if (!matcher->find(from, status)) break;
      const std::int32_t s = matcher->start(status);
      const std::int32_t e = matcher->end(status);
      if (U_FAILURE(status)) break;
      if (e == end && e > s) match = std::make_pair(s, e);
      if (s >= end) break;
      from = s + 1;
    }
    if (match || U_FAILURE(status)) break;
  }
  if (U_FAILURE(status)) {
    QLOG_WARN("QuillomatRule {} {} {} ICU regex find error code {}", to_string(rule->uuid), uuid_text,
              application_id, u_errorName(status));
    log_typed_input(tail);
    return unchanged(input, context);
  }
  if (!match) {
    QLOG_WARN("QuillomatRule {} {} {} ICU regex does not match", to_string(rule->uuid), uuid_text, application_id);
    log_typed_input(tail);
    return unchanged(input, context);
  }
  const compiled_expansion_ptr tree = get_compiled_expansion(em, model, *rule);
  if (!tree) return unchanged(input, context);
  const std::string replacement = evaluate_expansion(*tree, context);
  if (context.stopped) return unchanged(input, context);
  // The matcher still holds the match found last; append from the start drops nothing.
  matcher->reset(text);
  if (!matcher->find(match->first, status) || U_FAILURE(status)) {
    QLOG_WARN("QuillomatRule {} {} {} ICU regex find start error code {}", to_string(rule->uuid), uuid_text,
              application_id, u_errorName(status));
    log_typed_input(tail);
    return unchanged(input, context);
  }
  icu::UnicodeString replaced;
  if (matcher->end(status) != match->second) {
    // The same start may match differently without the end condition; replace exactly the
    // range found, with the groups of a match limited to it.
    matcher->region(match->first, match->second, status);
    if (U_SUCCESS(status)) matcher->matches(status);
  }
  if (U_FAILURE(status)) {
    QLOG_WARN("QuillomatRule {} {} {} ICU regex find end error code {}", to_string(rule->uuid), uuid_text,
              application_id, u_errorName(status));
    log_typed_input(tail);
    return unchanged(input, context);
  }
  matcher->appendReplacement(replaced, to_unicode(replacement), status);
  if (U_FAILURE(status)) {
    QLOG_WARN("QuillomatRule {} {} {} ICU regex replace error code {}", to_string(rule->uuid), uuid_text,
              application_id, u_errorName(status));
    log_typed_input(tail);
    return unchanged(input, context);
  }
  const std::string before = to_utf8(text.tempSubString(0, match->first));
  result.text = to_utf8(replaced.tempSubString(match->first));
  const std::size_t begin = tail_start + before.size();
  const std::size_t end = begin + to_utf8(text.tempSubString(match->first, match->second - match->first)).size();
  fill_counts(result, input.substr(0, begin), input.substr(end));
  outcome.expanded = true;
  return outcome;
}

}  // namespace quillomat
