#include "lang/QuillomatLangContext.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "foundation/Logger.h"
#include "foundation/StringUtilsUnicode.h"
#include "lang/QuillomatLangParser.h"

namespace quillomat {

namespace {

const std::string* find_variable(const variable_map& map, std::string_view scope,
                                 std::string_view name) {
  const auto it = map.find(variable_key_view{scope, name});
  return it == map.end() ? nullptr : &it->second;
}

// The context's own initial variables first: a key there overrides the shared stored ones.
std::optional<std::string_view> find_initial(const QuillomatLangEvaluationContext& context, std::string_view scope,
                                             std::string_view name) {
  if (const auto* value = find_variable(context.initial_variables, scope, name)) return *value;
  if (!context.stored_variables) return std::nullopt;
  const auto& stored = context.stored_variables->values;
  const auto it = stored.find(variable_key_view(scope, name));
  if (it == stored.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> find_updated(const QuillomatLangEvaluationContext& context,
                                        std::string_view scope, std::string_view name) {
  if (const auto* value = find_variable(context.updated_variables, scope, name)) return *value;
  return std::nullopt;
}

variable_map make_names_table(std::string_view scope,
                              std::initializer_list<std::string_view> names) {
  variable_map table;
  table.reserve(names.size());
  for (const auto name : names) table.emplace(variable_key(scope, name), std::string());
  return table;
}

}  // namespace

void upsert_variable_value(QuillomatLangEvaluationContext& context, std::string_view name,
                           std::string value) {
  const std::string_view scope =
      find_initial(context, internal::predefined_scope, name)
          ? internal::predefined_scope
          : internal::expansion_scope;
  // Every later context and the stored model would carry what a template sets here.
  std::size_t total = value.size();
  for (const auto& [key, held] : context.updated_variables)
    if (key.first == scope && key.second != name) total += held.size();
  if (total > internal::max_scope_variable_bytes) {
    QLOG_WARN("variable {}::{} refused: the variables of the scope would hold {} bytes, more than {}", scope, name,
              total, internal::max_scope_variable_bytes);
    return;
  }
  auto [it, inserted] =
      context.updated_variables.try_emplace(variable_key(scope, name), std::move(value));
  if (!inserted) it->second = std::move(value);
  QLOG_DEBUG("{} variable {}::{}={}", inserted ? "insert" : "assign", scope, name, it->second);
}

namespace internal {

const variable_map& predefined_variable_names() {
  static const variable_map table = make_names_table(
      predefined_scope, {"yearDelta", "monthDelta", "weeksDelta", "dayDelta", "hourDelta",
                         "minuteDelta", "secondDelta", "refDate", "refTime", "timeZone",
                         "dateLanguage"});
  return table;
}

const variable_map& clipboard_variable_names() {
  static const variable_map table = make_names_table(clipboard_scope, {"general", "find", "drag"});
  return table;
}

std::optional<std::string> lookup_clipboard_value(const QuillomatLangEvaluationContext& context,
                                                  std::string_view name) {
  return find_updated(context, clipboard_scope, name);
}

std::optional<std::string> lookup_input_field_value(
    const QuillomatLangEvaluationContext& context, std::string_view label) {
  return find_updated(context, placeholders_scope, label);
}

void register_input_field(QuillomatLangEvaluationContext& context, std::string_view label) {
  if (!find_initial(context, placeholders_scope, label))
    context.initial_variables.emplace(variable_key(placeholders_scope, label), std::string());
}

std::optional<std::string> lookup_lang_variable(const QuillomatLangEvaluationContext& context,
                                                std::string_view name) {
  for (const auto scope : {predefined_scope, expansion_scope}) {
    if (const auto* value = find_variable(context.updated_variables, scope, name)) return *value;
    if (const auto value = find_initial(context, scope, name)) return std::string(*value);
  }
  return std::nullopt;
}

std::string strip_return_arrows(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  // Remembers its searches, so that many key markers that never close cost linear time.
  lang_marker_scanner scanner(text);
  std::size_t i = 0;
  while (i < n) {
    // Copy up to the next byte that may begin an arrow or a key marker.
    std::size_t next = i;
    while (next < n && text[next] != '{' && static_cast<unsigned char>(text[next]) != 0xE2) ++next;
    out.append(text.substr(i, next - i));
    if (next == n) break;
    i = next;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0x86 &&
        static_cast<unsigned char>(text[i + 2]) == 0xA9) {
      i += 3;
      if (i < n && text[i] == '\n')
        i += 1;
      else if (i + 1 < n && text[i] == '\r' && text[i + 1] == '\n')
        i += 2;
      continue;
    }
    if (c == '{') {
      const std::string_view rest = text.substr(i);
      const bool key_marker =
          rest.size() >= 5 && rest.starts_with("{key") && (rest[4] == ':' || rest[4] == '#');
      if (key_marker || rest.starts_with("{delay:")) {
        if (const std::size_t length = scanner.length_at(i)) {
          out.append(rest.substr(0, length));
          i += length;
          continue;
        }
      }
    }
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

namespace {

// The clusters of the text cut at each position, counted by one walk over the text while the
// positions come in order, so that many ranges do not each count from the start. A cluster
// break depends only on what precedes it, so the clusters of the cut text are those of the
// whole text that begin before the cut; a cut inside a code point is counted directly.
class grapheme_prefix_counter {
 public:
  explicit grapheme_prefix_counter(std::string_view text)
      : text_(text), it_(grapheme_iterator::begin(text)), end_(grapheme_iterator::end(text)) {}

  std::uint64_t clusters_before(std::size_t position) {
    if (position < text_.size() && (static_cast<unsigned char>(text_[position]) & 0xC0) == 0x80)
      return count_graphemes(text_.substr(0, position));
    if (position < position_) {
      it_ = grapheme_iterator::begin(text_);
      count_ = 0;
    }
    position_ = position;
    for (; it_ != end_ && it_.cluster_begin() < position; ++it_) ++count_;
    return count_;
  }

 private:
  std::string_view text_;
  grapheme_iterator it_, end_;
  std::size_t position_ = 0;
  std::uint64_t count_ = 0;  // clusters that begin before position_
};

}  // namespace

namespace {

struct lang_evaluation_budget {
  std::uint64_t units_left = lang_evaluation_work_units;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + lang_evaluation_time;
  // Units spent since the clock was read last: an ordinary template's small steps need not
  // read it each.
  std::uint64_t since_clock = 0;
  std::uint32_t calls_since_clock = 0;
  bool stopped = false;
};

// The clock is read at least every 16th charge and after every 64 Ki units.
constexpr std::uint64_t units_between_clock_reads = 64 * 1024;
constexpr std::uint32_t charges_between_clock_reads = 16;

thread_local lang_evaluation_budget* current_budget = nullptr;

// The outermost root on the thread owns the budget; nested roots draw from it.
class lang_budget_scope {
 public:
  lang_budget_scope() : owner_(current_budget == nullptr) {
    if (owner_) current_budget = &budget_;
  }
  ~lang_budget_scope() {
    if (owner_) current_budget = nullptr;
  }
  lang_budget_scope(const lang_budget_scope&) = delete;
  lang_budget_scope& operator=(const lang_budget_scope&) = delete;
  bool owner() const { return owner_; }
  bool stopped() const { return budget_.stopped; }

 private:
  lang_evaluation_budget budget_;
  bool owner_;
};

}  // namespace

void stop_lang_evaluation(std::string_view reason) {
  lang_evaluation_budget* budget = current_budget;
  if (budget == nullptr) {
    // A node evaluated on its own: it gives nothing, and the reason is still worth a line.
    QLOG_WARN("template step gives no output: {}", reason);
    return;
  }
  if (budget->stopped) return;
  budget->stopped = true;
  QLOG_WARN("template evaluation stopped, it gives no output: {}", reason);
}

bool charge_lang_evaluation(std::uint64_t units) {
  lang_evaluation_budget* budget = current_budget;
  if (budget == nullptr) return true;
  if (budget->stopped) return false;
  if (units > budget->units_left) {
    stop_lang_evaluation(fmt::format("its steps need more than {} work units", lang_evaluation_work_units));
    return false;
  }
  budget->units_left -= units;
  budget->since_clock += units;
  if (budget->since_clock < units_between_clock_reads && ++budget->calls_since_clock < charges_between_clock_reads)
    return true;
  budget->since_clock = 0;
  budget->calls_since_clock = 0;
  if (std::chrono::steady_clock::now() > budget->deadline) {
    stop_lang_evaluation(fmt::format("it takes longer than {} ms", lang_evaluation_time.count()));
    return false;
  }
  return true;
}

bool lang_evaluation_stopped() {
  const lang_evaluation_budget* budget = current_budget;
  return budget != nullptr && budget->stopped;
}

std::int32_t lang_regex_time_left(std::int32_t limit) {
  const lang_evaluation_budget* budget = current_budget;
  if (budget == nullptr) return limit;
  // ICU's unit is about a quarter of a millisecond; at least one, as 0 means no limit.
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(budget->deadline -
                                                                          std::chrono::steady_clock::now());
  const std::int64_t units = std::max<std::int64_t>(1, left.count() / 250);
  return static_cast<std::int32_t>(std::min<std::int64_t>(units, limit));
}

QuillomatLangEvaluationResult evaluate_lang_root(const QuillomatLangNode& root,
                                                 QuillomatLangEvaluationContext& context) {
  // A root outside any nested expansion starts a new evaluation.
  if (context.nested_rule_uuids.empty()) context.nested_expansion_count = 0;
  const lang_budget_scope budget;
  if (budget.owner()) context.stopped = false;
  QuillomatLangEvaluationResult result =
      root.can_evaluate(context) ? root.evaluate(context) : root.to_unevaluated_text(context);
  if (budget.owner() && budget.stopped()) {
    // A part of an evaluation is a wrong answer: nothing is given, nothing left for the host.
    context.stopped = true;
    result.text.clear();
    context.output_position = 0;
    context.unevaluated_positions.clear();
    context.unevaluated_grapheme_positions.clear();
    context.unevaluated_interactive_count = 0;
    return result;
  }
  auto& graphemes = context.unevaluated_grapheme_positions;
  graphemes.clear();
  graphemes.reserve(context.unevaluated_positions.size());
  // As grapheme_range_from_byte_range for each range; the empty ones are left out.
  const std::string_view text = result.text;
  grapheme_prefix_counter prefix(text);
  for (const auto& [begin, end] : context.unevaluated_positions) {
    if (begin > text.size() || end <= begin) continue;
    const std::uint64_t count =
        count_graphemes(text.substr(begin, std::min<std::uint64_t>(text.size() - begin, end - begin)));
    if (count == 0) continue;
    const std::uint64_t first = prefix.clusters_before(begin);
    graphemes.emplace_back(first, first + count);
  }
  return result;
}

variable_map get_updated_variables(const QuillomatLangEvaluationContext& context) {
  if (is_nil(context.rule_uuid)) return context.updated_variables;
  const std::string rule_scope = to_string(context.rule_uuid);
  variable_map stored;
  stored.reserve(context.updated_variables.size());
  for (const auto& [key, value] : context.updated_variables) {
    if (key.first == placeholders_scope)
      stored.emplace(variable_key(rule_scope, key.second), value);
    else
      stored.emplace(key, value);
  }
  return stored;
}

}  // namespace internal
}  // namespace quillomat
