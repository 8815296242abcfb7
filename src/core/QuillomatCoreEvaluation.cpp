/*
 * Evaluates template text and expands abbreviations against the published state, and keeps the
 * contexts these runs leave behind. A call checks initialisation and its input, takes one snapshot
 * and works on that without core_mutex. Results that are not previews then flow back: expansions
 * are counted, changed variables go into a new model under core_mutex, and the context enters a
 * ring where get_evaluation_context finds it by UUID. install_expansion_model supplies the
 * matching tables, without which expansion gives the typed text back.
 */
#include "core/QuillomatCoreEvaluation.h"

#include <boost/json/serialize.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "foundation/StringUtilsUtf8.h"
#include "lang/QuillomatLang.h"
#include "lang/QuillomatLangContext.h"
#include "lang/QuillomatLangNestedRules.h"
#include "match/QuillomatExpansion.h"
#include "match/QuillomatExpansionNested.h"
#include "model/QuillomatJSONEvaluationContext.h"
#include "model/QuillomatModelVariables.h"

namespace quillomat::internal {
namespace {

// A UUID in a log line, written out only when the line is formatted: the debug lines of
// every expansion cost no text of their own.
struct logged_uuid {
  plain_uuid uuid;
};

}  // namespace
}  // namespace quillomat::internal

template <>
struct fmt::formatter<quillomat::internal::logged_uuid> : fmt::formatter<std::string_view> {
  // The buffer takes exactly the 36 characters of a UUID and no terminator, so the view must be
  // given its length. Formatting through the base class keeps width and alignment options working.
  auto format(const quillomat::internal::logged_uuid& u, fmt::format_context& ctx) const {
    char text[36];
    boost::uuids::to_chars(u.uuid.get(), text);
    return fmt::formatter<std::string_view>::format(std::string_view(text, sizeof text), ctx);
  }
};

namespace quillomat {

namespace internal {

namespace {

constexpr std::string_view not_initialized = "QuillomatCore not initialized";

// Tables and model are taken from the same snapshot, so a nested expansion does not pair tables
// with a model published at another moment. The shared pointers keep both alive while it runs.
nested_expansion_tables published_tables() {
  const auto snapshot = current_snapshot();
  return {snapshot->expansion_model, snapshot->model};
}

// Also the answer when nothing matched or no tables exist: the callers then pass the typed text,
// so the user's input comes back unchanged with no rule set in the result.
QuillomatExpansionResult failure(std::string text) {
  QuillomatExpansionResult result;
  result.text = std::move(text);
  result.expansion_type = "text/plain";
  return result;
}

// Values in the predefined and clipboard scopes are not stored. A map that holds nothing else
// gives false, which spares the caller a copy of the model.
bool has_persistent_changes(const variable_map& variables) {
  for (const auto& [key, value] : variables)
    if (key.first != predefined_scope && key.first != clipboard_scope) return true;
  return false;
}

// Updated variables into a new version of the model, under the core mutex: syncs and saves
// replace the model under it too.
void save_updated_variables(QuillomatCoreContext& context, const QuillomatLangEvaluationContext& evaluation) {
  variable_map updated = get_updated_variables(evaluation);
  // Checked before locking, so an evaluation that changed nothing lasting does not wait for a
  // running sync or save. The caller must not hold core_mutex, which cannot be locked twice by one
  // thread.
  if (!has_persistent_changes(updated)) return;
  std::lock_guard lock(context.core_mutex);
  // Asked again under the lock, because a reset may have run since the caller's check.
  if (!is_initialized()) return;
  keep_within_stored_limit(context, updated);
  if (!has_persistent_changes(updated)) return;
  // Copied from the context's current model and not from the snapshot the evaluation used;
  // otherwise changes published in the meantime would be lost. The copy is needed because readers
  // may hold the published model.
  QuillomatModel model = *context.model;
  upsert_persistent_variables(model, updated, now_ms(), context.host_uuid);
  replace_context_model(context, std::move(model));
}

// The seed of new contexts, made again only when another model is published: variables
// change rarely, expansions are frequent.
struct context_seed_cache {
  // Building the UUID table first makes it outlive this static cache, as static objects are
  // destroyed in reverse order of their construction.
  context_seed_cache() { ensure_uuid_table(); }
  std::mutex mutex;
  std::weak_ptr<const QuillomatModel> model;
  std::shared_ptr<const QuillomatLangContextSeed> seed;
};

std::shared_ptr<const QuillomatLangContextSeed> context_seed(const std::shared_ptr<const QuillomatModel>& model) {
  static context_seed_cache cache;
  // Compares ownership, not addresses. The weak pointer keeps the control block of a released
  // model in being, so a new model that happens to lie at the old address is not taken for it.
  auto same_model = [&] { return !cache.model.owner_before(model) && !model.owner_before(cache.model); };
  {
    std::lock_guard lock(cache.mutex);
    if (cache.seed && same_model()) return cache.seed;
  }
  // Made outside the lock, so a slow build does not hold up other threads. Two threads may build
  // at once; each returns the seed of its own model, and the one that stores last stays in the
  // cache, at worst costing another build.
  auto seed = std::make_shared<const QuillomatLangContextSeed>(make_evaluation_context_seed(*model));
  std::lock_guard lock(cache.mutex);
  cache.model = model;
  cache.seed = seed;
  return seed;
}

QuillomatLangEvaluationContext new_evaluation_context(const QuillomatCoreSnapshot& snapshot, const interned_uuid& rule,
                                                      std::string_view application_id) {
  return make_evaluation_context(*context_seed(snapshot.model), rule, application_id);
}

// The bytes of a kept context's own variables (the stored ones it shares are the model's).
std::size_t kept_variable_bytes(const QuillomatLangEvaluationContext& evaluation) {
  // Counts names as well as values: scope "a", name "bc" and value "def" make 6 bytes. A key
  // present in both maps is counted in both.
  std::size_t bytes = 0;
  for (const variable_map* map : {&evaluation.initial_variables, &evaluation.updated_variables})
    for (const auto& [key, value] : *map) bytes += key.first.size() + key.second.size() + value.size();
  return bytes;
}

// Kept contexts may each hold up to the scope limit of variables: together they hold at most
// twice that, the newest one always kept.
constexpr std::size_t max_kept_variable_bytes = 2 * max_scope_variable_bytes;

void keep_context(QuillomatCoreContext& context, QuillomatLangEvaluationContext evaluation) {
  context.evaluation_contexts.add(std::make_shared<QuillomatLangEvaluationContext>(std::move(evaluation)),
                                  &kept_variable_bytes, max_kept_variable_bytes);
}

QuillomatExpansionResult expand_rule_with_context(QuillomatCoreContext& context, const QuillomatCoreSnapshot& snapshot,
                                                  std::string_view typed_input, std::string_view application_id,
                                                  const interned_uuid& rule, bool preview) {
  QuillomatLangEvaluationContext evaluation = new_evaluation_context(snapshot, rule, application_id);
  evaluation.preview = preview;
  QLOG_DEBUG("evaluation context {} created for rule {}", logged_uuid{evaluation.uuid}, logged_uuid{rule});
  // No tables exist before the first build and after a reset. The typed text is returned, and the
  // new context is neither kept nor stored.
  if (!snapshot.expansion_model) return failure(std::string(typed_input));
  expansion_outcome outcome =
      perform_expansion(*snapshot.expansion_model, *snapshot.model, typed_input, application_id, rule, evaluation);
  // Only what reached the user counts: previews and unchanged input do not.
  if (outcome.expanded && !preview) {
    // Statistics are recorded by rule and rule timestamp, so a result that lacks either is left
    // out of the count but still reaches the user.
    if (is_nil(outcome.result.rule_uuid) || outcome.result.rule_timestamp == time_point{}) {
      QLOG_WARN("ignoring invalid rule UUID {}, unable to update expansion stats", to_string(outcome.result.rule_uuid));
    } else {
      update_expansion_stats(context, snapshot.host_uuid, outcome.result);
    }
  }
  // A stopped evaluation gave nothing: what it set is not stored.
  if (!preview) {
    // Saving comes first because keep_context moves the evaluation away. A stopped one is still
    // kept, so its context can be looked up afterwards.
    if (!evaluation.stopped) save_updated_variables(context, evaluation);
    keep_context(context, std::move(evaluation));
  }
  // A member of a local variable is not moved implicitly on return; without the move the whole
  // result would be copied.
  return std::move(outcome.result);
}

}  // namespace

// Drops the changes that would take a scope's stored values above the limit, with a warning:
// every context made over the model shares them, and every save writes them.
void keep_within_stored_limit(QuillomatCoreContext& context, variable_map& updated) {
  // Must run under core_mutex, as it reads the current model and changes the context's pool count.
  const QuillomatModel& model = *context.model;
  // The scopes of the changes, with the bytes of the stored values they keep: a few at most.
  std::vector<std::pair<std::string_view, std::size_t>> totals;
  auto total_of = [&totals](std::string_view scope) -> std::size_t* {
    for (auto& [name, total] : totals)
      if (name == scope) return &total;
    return nullptr;
  };
  // Gives each changed scope an entry, which is what allows the second loop to dereference
  // total_of without a null check.
  for (const auto& [key, value] : updated)
    if (!total_of(key.first)) totals.emplace_back(key.first, 0);
  for (const auto& [uuid, variable] : model.variables) {
    std::size_t* total = total_of(variable.scope);
    // A stored value that the update replaces is left out, since the new value is counted in its
    // place below.
    if (total == nullptr || updated.contains(variable_key_view(variable.scope, variable.name))) continue;
    *total += variable.value.size();
  }
  std::vector<variable_key> refused;
  std::size_t pooled = 0;
  for (const auto& [key, value] : updated) {
    std::size_t& total = *total_of(key.first);
    // Changes are taken in map order, and a refused one does not end the loop. With 10 bytes left,
    // values of 6, 5 and 4 bytes give: 6 stored, 5 refused as 11 exceeds 10, 4 stored as it fills
    // the limit exactly.
    if (total + value.size() > max_scope_variable_bytes) {
      QLOG_WARN("variable {}::{} not stored: the stored variables of the scope would hold more than {} bytes",
                key.first, key.second, max_scope_variable_bytes);
      refused.push_back(key);
      continue;
    }
    // The pool keeps every value it was given: new long values would grow the process with
    // each evaluation, however few of them are stored at a time.
    const bool grows_pool = value.size() > pooled_variable_threshold && key.first != predefined_scope &&
                            key.first != clipboard_scope && !(model.string_pool && model.string_pool->holds(value));
    // The sum includes what this same update has already been granted, so several long values
    // cannot each pass on their own and exceed the limit together.
    if (grows_pool && context.pooled_variable_bytes + pooled + value.size() > max_pooled_variable_bytes) {
      QLOG_WARN("variable {}::{} not stored: long variable values would take more than {} bytes of memory until "
                "the next start",
                key.first, key.second, max_pooled_variable_bytes);
      refused.push_back(key);
      continue;
    }
    // Reached after both checks, so a refused value uses up neither limit.
    total += value.size();
    if (grows_pool) pooled += value.size();
  }
  context.pooled_variable_bytes += pooled;
  // Erased after the loop, since erasing there would invalidate its iterator and the scope names
  // in totals are views into these keys.
  for (const variable_key& key : refused) updated.erase(key);
}

// Leaves the context with tables that belong to its current model: those prepared by a save, the
// present ones, or newly built ones. Call it with core_mutex held and publish afterwards, because
// it does not publish itself and readers, published_tables among them, see the tables only through
// a snapshot.
void install_expansion_model(QuillomatCoreContext& context) {
  // An expired weak pointer locks to null and so does not match the current model; prepared tables
  // whose model has been replaced are passed over.
  if (context.prepared_expansion_model && context.prepared_for.lock() == context.model) {
    context.expansion_model = std::move(context.prepared_expansion_model);
    QLOG_DEBUG("updated the expansion model for {} rules", context.model->rules.size());
  } else if (context.expansion_model && context.expansion_model_for.lock() == context.model) {
    // Made for this very model already.
  } else {
    // The rules of the new model keep their effective abbreviations and support for the JSON.
    QuillomatModel model = *context.model;
    expansion_model_ptr tables = make_expansion_model(model, context.expansion_model.get());
    context.model = std::make_shared<QuillomatModel>(std::move(model));
    context.expansion_model = std::move(tables);
  }
  // Dropped in all three cases, so that tables prepared for another model are not kept for a later
  // call.
  context.prepared_expansion_model.reset();
  context.prepared_for.reset();
  // Set after the branches because the last one replaces context.model; marking the earlier object
  // would force a rebuild on the next call.
  context.expansion_model_for = context.model;
  log_expansion_model_stats(*context.expansion_model);
  set_nested_expansion_source(&published_tables);
  set_lang_nested_rule_service(&expansion_nested_rule_service());
}

void update_expansion_stats(QuillomatCoreContext& context, const interned_uuid& host_uuid,
                            const QuillomatExpansionResult& result) {
  const time_point now = now_ms();
  QuillomatStats stats;
  stats.host_uuid = host_uuid;
  stats.rule_uuid = result.rule_uuid;
  stats.rule_timestamp = result.rule_timestamp;
  // A single expansion is a period without length: both ends carry the same moment and the count
  // is 1.
  stats.begin_timestamp = now;
  stats.end_timestamp = now;
  stats.expansion_count = 1;
  context.expansion_stats.count(stats);
}

}  // namespace internal

using namespace internal;

// Errors come back as the output's text with no context UUID set. An empty context JSON starts a
// first pass with a new context, any other text continues the context it describes.
held_evaluation_output evaluate_quillomat_lang(std::string_view input, std::string_view application_id,
                                               std::string_view evaluation_context_json, bool preview) {
  held_evaluation_output output;
  if (!is_initialized()) {
    QLOG_WARN("{}", not_initialized);
    output.text = std::string(not_initialized);
    return output;
  }
  if (!is_valid_utf8(input) || !is_valid_utf8(application_id) || !is_valid_utf8(evaluation_context_json)) {
    output.text = "invalid UTF8 input encoding";
    QLOG_WARN("invalid UTF8 input {}", output.text);
    return output;
  }
  QuillomatCoreContext& context = core_context();
  const auto snapshot = current_snapshot();
  QuillomatLangEvaluationContext evaluation;
  if (evaluation_context_json.empty()) {
    evaluation = new_evaluation_context(*snapshot, nil_uuid(), application_id);
  } else {
    // A byte order mark is valid UTF-8 and has passed the check above, so it needs its own test
    // before the parser sees it.
    if (evaluation_context_json.starts_with("\xEF\xBB\xBF")) {
      output.text = "evaluation context verification failed:\nUTF8 begins with BOM\n";
      QLOG_WARN("{}", output.text);
      return output;
    }
    const boost::json::value value = parse_evaluation_context_json_string(evaluation_context_json, {});
    std::string errors = verify_evaluation_context_json_value(value, "evaluation_context");
    std::optional<QuillomatLangEvaluationContext> read;
    // Conversion runs only on a verified value, yet it may still give nothing; the message then
    // says "unreadable" in place of the verifier's errors.
    if (errors.empty()) read = evaluation_context_from_json_value(value, *snapshot->string_pool);
    if (!errors.empty() || !read) {
      output.text = "evaluation context verification failed:\n" + (errors.empty() ? std::string("unreadable\n") : errors);
      QLOG_WARN("{}", output.text);
      return output;
    }
    evaluation = std::move(*read);
    // An application named in the context takes precedence over the argument, which only fills a
    // gap.
    if (evaluation.application_id.empty()) evaluation.application_id = std::string(application_id);
    // A second pass: what the first pass left for the host is answered now, and only this
    // pass's markers are the host's to fill.
    if (is_nil(evaluation.uuid)) evaluation.uuid = random_plain_uuid();
    evaluation.unevaluated_positions.clear();
    evaluation.unevaluated_grapheme_positions.clear();
    evaluation.unevaluated_interactive_count = 0;
    evaluation.first_pass = false;
  }
  // Set after the context has been read, so the argument overrides whatever preview state came
  // with the JSON.
  evaluation.preview = preview;
  const lang_node_ptr root = parse_lang_input(strip_return_arrows(input), lang_platform_library);
  output.text = evaluate_lang_root(*root, evaluation).text;
  // Read before keep_context moves the evaluation away. A preview is not added to the ring, so the
  // UUID of a new context made for one cannot be looked up later.
  output.context_uuid = evaluation.uuid;
  // A stopped evaluation gave nothing: what it set is not stored.
  if (!preview) {
    if (!evaluation.stopped) save_updated_variables(context, evaluation);
    QLOG_DEBUG("evaluation context {} updated for rule {}", logged_uuid{evaluation.uuid},
               logged_uuid{evaluation.rule_uuid});
    keep_context(context, std::move(evaluation));
  }
  return output;
}

QuillomatExpansionResult expand_abbreviation(std::string_view typed_input, std::string_view application_id,
                                             std::string_view rule_uuid, bool preview) {
  if (!is_initialized()) {
    QLOG_WARN("{}", not_initialized);
    return failure(std::string(not_initialized));
  }
  // Checked before uuid_from_str gets the text, so a malformed rule UUID ends in a message instead
  // of a lookup.
  if (!is_uuid_str(rule_uuid)) {
    QLOG_WARN("rule UUID {} is malformed", rule_uuid);
    return failure(fmt::format("rule UUID {} is malformed", rule_uuid));
  }
  if (!is_valid_utf8(typed_input) || !is_valid_utf8(application_id)) {
    QLOG_WARN("invalid UTF8 input {}", "encoding");
    return failure("invalid UTF8 input encoding");
  }
  const auto snapshot = current_snapshot();
  return expand_rule_with_context(core_context(), *snapshot, typed_input, application_id, uuid_from_str(rule_uuid),
                                  preview);
}

// Gives nil for failed checks and missing tables as well as for no match, and logs none of these,
// so the caller cannot tell them apart.
interned_uuid find_abbreviation(std::string_view typed_input, std::string_view application_id) {
  if (!is_initialized() || !is_valid_utf8(typed_input) || !is_valid_utf8(application_id)) return nil_uuid();
  const auto snapshot = current_snapshot();
  if (!snapshot->expansion_model) return nil_uuid();
  return find_expansion(*snapshot->expansion_model, typed_input, application_id);
}

QuillomatExpansionResult find_and_expand_abbreviation(std::string_view typed_input, std::string_view application_id) {
  if (!is_initialized()) {
    QLOG_WARN("{}", not_initialized);
    return failure(std::string(not_initialized));
  }
  if (!is_valid_utf8(typed_input) || !is_valid_utf8(application_id)) {
    QLOG_WARN("invalid UTF8 input {}", "encoding");
    return failure("invalid UTF8 input encoding");
  }
  // The same snapshot serves the search and the expansion, so a sync in between cannot remove the
  // rule just found.
  const auto snapshot = current_snapshot();
  if (!snapshot->expansion_model) return failure(std::string(typed_input));
  const interned_uuid rule = find_expansion(*snapshot->expansion_model, typed_input, application_id);
  if (is_nil(rule)) {
    QLOG_DEBUG("no rule found in context {} for input {}", application_id, typed_input);
    return failure(std::string(typed_input));
  }
  QuillomatExpansionResult result =
      expand_rule_with_context(core_context(), *snapshot, typed_input, application_id, rule, false);
  return result;
}

std::vector<interned_uuid> find_applicable_abbreviations(std::string_view typed_text, std::string_view application_id,
                                                         std::size_t max_count) {
  if (!is_initialized()) {
    QLOG_WARN("{}", not_initialized);
    return {};
  }
  if (!is_valid_utf8(typed_text) || !is_valid_utf8(application_id)) {
    QLOG_WARN("invalid UTF8 input {}", "encoding");
    return {};
  }
  // A reset after the check above leaves a snapshot without tables, which gives an empty list like
  // any text without matches.
  const auto snapshot = current_snapshot();
  if (!snapshot->expansion_model) return {};
  return find_applicable_expansions(*snapshot->expansion_model, typed_text, application_id, max_count);
}

std::string create_evaluation_context(std::string_view rule_uuid) {
  if (!is_initialized()) {
    QLOG_WARN("{}", not_initialized);
    return std::string(not_initialized);
  }
  if (!rule_uuid.empty() && !is_uuid_str(rule_uuid)) {
    QLOG_WARN("rule UUID {} is malformed", rule_uuid);
    return fmt::format("rule UUID {} is malformed", rule_uuid);
  }
  const auto snapshot = current_snapshot();
  // An empty argument asks for a context without a rule, marked by the nil UUID; malformed text
  // was turned away above.
  const interned_uuid rule = rule_uuid.empty() ? nil_uuid() : uuid_from_str(rule_uuid);
  auto evaluation = std::make_shared<QuillomatLangEvaluationContext>(new_evaluation_context(*snapshot, rule, ""));
  // Serialised before the context is handed to the ring, because the move leaves this pointer
  // null.
  std::string json = boost::json::serialize(evaluation_context_to_json_value(*evaluation, {}));
  core_context().evaluation_contexts.add(std::move(evaluation), &kept_variable_bytes, max_kept_variable_bytes);
  return json;
}

std::string get_evaluation_context(std::string_view evaluation_context_uuid) {
  if (!is_initialized()) {
    QLOG_WARN("{}", not_initialized);
    return std::string(not_initialized);
  }
  if (!is_uuid_str(evaluation_context_uuid)) return fmt::format("evaluation context {} not found", evaluation_context_uuid);
  // The shared pointer keeps the context alive while it is serialised, even if newer ones push it
  // out of the ring meanwhile.
  const auto found = core_context().evaluation_contexts.find(plain_uuid_from_str(evaluation_context_uuid));
  if (!found) {
    QLOG_WARN("evaluation context {} not found", evaluation_context_uuid);
    return fmt::format("evaluation context {} not found", evaluation_context_uuid);
  }
  return boost::json::serialize(evaluation_context_to_json_value(*found, {}));
}

}  // namespace quillomat
