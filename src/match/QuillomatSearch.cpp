/*
 * Runs one search over a shared, unchanging model, keeps the outcome in a context and later turns
 * it into JSON. create_search_context checks its input, fills a fresh context and hands it to the
 * owner's keep; get_search_result fetches it again through find. Options of kind 1 tokenize the
 * text and collect scored hits, other kinds reduce the model to the matching rules. The scored
 * walk numbers its hits in one running order, which settles ties in best_hits.
 */
#include "match/QuillomatSearch.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <queue>

#include <boost/json.hpp>

#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "foundation/StringUtilsUtf8.h"
#include "lang/QuillomatExpression.h"
#include "match/QuillomatSearchJSON.h"
#include "match/QuillomatSearchScoring.h"
#include "model/QuillomatJSONCommands.h"
#include "model/QuillomatModelMerge.h"

namespace quillomat {

namespace internal {

namespace {

constexpr std::string_view quicksearch_scope = "quicksearch";

// A non-zero include_deleted settles the answer before the model is looked at.
bool skipped_as_deleted(const QuillomatSearchContext& context, const QuillomatModel& model, const QuillomatRule& rule) {
  return context.options.include_deleted == 0 && rule_or_set_deleted(model, rule);
}

// The result holds views, so the texts passed in must outlive it.
std::vector<std::string_view> without_blanks(std::initializer_list<std::string_view> texts) {
  std::vector<std::string_view> kept;
  for (const std::string_view text : texts)
    if (!is_blank_text(text)) kept.push_back(text);
  return kept;
}

std::string joined_keywords(const QuillomatSet& set) {
  std::string text;
  for (const std::string_view keyword : set.keywords) {
    if (!text.empty()) text.push_back(' ');
    text.append(keyword);
  }
  return text;
}

std::string joined_non_blank(std::initializer_list<std::string_view> texts) {
  std::string text;
  for (const std::string_view part : texts) {
    // Blank parts are skipped before the separator is added, so a blank first part followed by
    // "north" gives "north" without a leading blank.
    if (is_blank_text(part)) continue;
    if (!text.empty()) text.push_back(' ');
    text.append(part);
  }
  return text;
}

// Title and text may be views of the model or of a caller's local string, so both are interned in
// the context's pool, which must exist by now. The hit is only returned; the caller decides
// whether it is kept.
QuillomatSearchResult record_hit(QuillomatSearchContext& context, search_result_kind kind, const interned_uuid& uuid,
                                 time_point timestamp, std::string_view title, std::string_view text, double score) {
  QuillomatSearchResult hit;
  hit.kind = kind;
  hit.uuid = uuid;
  hit.timestamp = timestamp;
  hit.title = context.string_pool->intern(title);
  hit.text = context.string_pool->intern(text);
  hit.score = score;
  return hit;
}

// The search text's value as a calculation, NaN when it is none. A text that names anything
// the calculator does not know (most searches) is not handed to it, so it logs nothing.
double calculation_value(const QuillomatModel& model, std::string_view search_text) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  if (search_text.empty()) return nan;
  variable_map variables;
  for (const auto& [uuid, variable] : model.variables) {
    // Deleted variables and those of other scopes stay out of the map, so an expression that names
    // one is treated as naming something unknown.
    if (variable.deleted || variable.scope != quicksearch_scope) continue;
    variables[variable_key(std::string(variable.scope), std::string(variable.name))] = std::string(variable.value);
  }
  // Normalizing changes its argument in place, so it works on a copy that serves only to collect
  // the names.
  std::string text(search_text);
  normalize_expression(text);
  const auto symbols = make_expression_symbol_table();
  // A single unknown name ends the attempt: with one quicksearch variable called rate, "rate * 2"
  // goes on to the evaluator while "rate * other" gives NaN.
  for (const auto& [name, value] : collect_expression_variables(text, *symbols))
    if (!variables.contains(variable_key_view(quicksearch_scope, name))) return nan;
  return evaluate_expression(variables, search_text);
}

// One value gives up to ten hits, one for each format from 1 to 10 that yields a text. They carry
// a fixed score of 100 and are not held to the score threshold that the other kinds must pass.
void add_calculation_results(const QuillomatModel& model, QuillomatSearchContext& context,
                             std::vector<QuillomatSearchResult>& hits) {
  const double value = calculation_value(model, context.search_text);
  // Text that is no calculation and a result that is infinite both end without hits.
  if (std::isnan(value) || std::isinf(value)) return;
  for (std::uint8_t f = 1; f <= 10; ++f) {
    const auto format = static_cast<calculation_format>(f);
    const std::string text = format_calculation_result(value, format);
    if (text.empty()) continue;
    hits.push_back(record_hit(context, search_result_kind::calculation_result, nil_uuid(), time_point{},
                              calculation_format_name(format), text, 100.0));
    hits.back().uuid = nil_uuid();
  }
}

// The hits shown: the best `limit` by score, the earlier in the walk first among equal scores
// (calculation results, hosts, sets, rules in the model's order, variables). Knowing the
// weakest of them tells the rule walk which rules need no alignment.
class best_hits {
 public:
  explicit best_hits(std::size_t limit) : limit_(limit) {}

  // The score a hit must reach to be kept, 0 while fewer than `limit` are held.
  double floor() const { return limit_ != 0 && kept_.size() == limit_ ? kept_.top().score : 0.0; }
  // With a limit of 0 the first test fails, so the top of an empty queue is never read.
  bool admits(double score, std::size_t order) const {
    return limit_ != 0 && (kept_.size() < limit_ || better({score, order}, kept_.top()));
  }
  // Each hit needs its own order, or ties would be undecided. With a limit of 2, scores 50, 70 and
  // 50 at orders 0, 1 and 2 keep the first two, as the third ties with the weakest but comes
  // later. A 60 at order 3 then pushes out the 50 at order 0, and the floor rises from 50 to 60.
  void add(QuillomatSearchResult hit, std::size_t order) {
    if (!admits(hit.score, order)) return;
    kept_.push({hit.score, order});
    if (kept_.size() > limit_) kept_.pop();
    hits_.emplace_back(order, std::move(hit));
  }
  // The kept hits, best first.
  std::vector<QuillomatSearchResult> take() {
    // hits_ may hold more than the limit, since add drops pushed-out keys from kept_ only. Sorting
    // by the same rule brings the kept hits to the front, and the loop below stops at the limit.
    // The hits are moved out, so take is meant for one call at the end.
    std::sort(hits_.begin(), hits_.end(), [](const auto& a, const auto& b) {
      return better({a.second.score, a.first}, {b.second.score, b.first});
    });
    std::vector<QuillomatSearchResult> best;
    best.reserve(std::min(limit_, hits_.size()));
    for (auto& [order, hit] : hits_) {
      if (best.size() == limit_) break;
      best.push_back(std::move(hit));
    }
    return best;
  }

 private:
  struct key {
    double score;
    std::size_t order;
  };
  // A strict ordering, as both std::sort and the queue require: a key is not better than itself.
  static bool better(const key& a, const key& b) {
    return a.score > b.score || (a.score == b.score && a.order < b.order);
  }
  // The queue puts the element that sorts last on top. Passing "better" as its comparison
  // therefore brings the weakest kept hit there, where floor, admits and pop need it.
  struct worse_on_top {
    bool operator()(const key& a, const key& b) const { return better(a, b); }
  };
  std::size_t limit_;
  std::priority_queue<key, std::vector<key>, worse_on_top> kept_;
  // Every hit admitted so far, with its place in the walk; those pushed out are dropped last.
  std::vector<std::pair<std::size_t, QuillomatSearchResult>> hits_;
};

}  // namespace

// There are two ways to fail. Bad encoding, a byte-order mark or failed verification return
// nothing, and the caller gives up the search; a syntax error or an unreadable document logs a
// warning and the search runs with the defaults.
std::optional<QuillomatSearchOptions> read_search_options(std::string_view search_options_json) {
  if (!is_valid_utf8(search_options_json)) {
    QLOG_WARN("invalid search options input JSON: invalid UTF8 input encoding");
    return std::nullopt;
  }
  // Tested before parsing, so that a byte-order mark refuses the document instead of counting as a
  // syntax error, which would fall back to the defaults.
  if (search_options_json.starts_with("\xEF\xBB\xBF")) {
    QLOG_WARN("invalid search options input JSON: UTF8 begins with BOM");
    return std::nullopt;
  }
  QuillomatSearchOptions options;
  if (search_options_json.empty()) return options;
  unsigned char buffer[1024];
  // Small documents are parsed without a heap allocation. The resource and its buffer are declared
  // before the document that uses them, and so are destroyed after it.
  boost::json::monotonic_resource resource(buffer, sizeof buffer);
  boost::system::error_code ec;
  const boost::json::value document = boost::json::parse(search_options_json, ec, &resource);
  if (ec) {
    QLOG_WARN("unable to parse search options JSON using default");
    return options;
  }
  const std::string problems = verify_search_options_json_value(document);
  if (!problems.empty()) {
    QLOG_WARN("search options JSON verification failed:\n{}", problems);
    return std::nullopt;
  }
  string_pool words;
  if (std::optional<QuillomatSearchOptions> read = search_options_from_json_value(document, words)) return read;
  QLOG_WARN("unable to parse search options JSON using default");
  return options;
}

// Candidates hold pointers into the model's rule map; the shared pointer keeps them valid during
// the visit.
void filter_search_model(const std::shared_ptr<const QuillomatModel>& model, QuillomatSearchContext& context) {
  std::vector<search_candidate> candidates;
  candidates.reserve(model->rules.size());
  std::size_t position = 0;
  for (const auto& [uuid, rule] : model->rules) {
    if (!skipped_as_deleted(context, *model, rule)) candidates.push_back({&rule, position});
    // Skipped rules are counted too, because position means the place in the whole rule map, not
    // in the candidate list.
    ++position;
  }

  uuid_set matched;
  search_expansion_source source(model);
  source.visit(candidates, [&](std::size_t, const QuillomatRule& rule, const search_expansion_source::texts& forms) {
    // Null when the rule has no expansion text to offer; the test below takes the pointer as it
    // is.
    const std::string* expansion = forms.text;
    if (rule_contains_search_text(context, *model, rule, expansion)) matched.insert(rule.uuid);
  });
  QLOG_DEBUG("preloaded {} expansion blobs", source.loaded_count());
  // Without a match the context gets a model with no rules that keeps the host UUID and string
  // pool, and filter_model is not called.
  context.model = matched.empty() ? QuillomatModel(model->host_uuid, model->string_pool) : filter_model(*model, matched);
}

// The walk goes through calculations, hosts, sets, rules and variables, and that sequence decides
// ties. Sets must come before rules, because the rules shown depend on the sets collected on the
// way.
void collect_search_results(const std::shared_ptr<const QuillomatModel>& model_ptr, QuillomatSearchContext& context) {
  const QuillomatModel& model = *model_ptr;
  const bool include_deleted = context.options.include_deleted != 0;
  const std::string folded_query = search_fold(context.options, context.search_text);
  best_hits best(search_result_limit);
  std::size_t order = 0;

  std::vector<QuillomatSearchResult> calculations;
  add_calculation_results(model, context, calculations);
  for (QuillomatSearchResult& hit : calculations) best.add(std::move(hit), order++);

  for (const auto& [uuid, host] : model.hosts) {
    if (host.deleted && !include_deleted) continue;
    const double score = score_texts(context, folded_query, without_blanks({host.name, host.user_name, host.location}));
    // A score of exactly the threshold is dropped. Asking admits first means that a hit with no
    // chance interns no texts.
    if (score > search_score_threshold && best.admits(score, order))
      best.add(record_hit(context, search_result_kind::host, host.uuid, host.timestamp, host.name,
                          joined_non_blank({host.user_name, host.location}), score),
               order);
    // Every host that was scored takes a place, whether it was kept or not, so orders stay unique
    // and rising.
    ++order;
  }

  uuid_set shown_sets;
  for (const auto& [uuid, set] : model.sets) {
    if (set.deleted && !include_deleted) continue;
    // Entered before scoring: a set that is no hit itself still lets its rules be shown.
    shown_sets.insert(set.uuid);
    // Needs a name of its own, since without_blanks keeps only a view of it until scoring is done.
    const std::string keywords = joined_keywords(set);
    const double score = score_texts(
        context, folded_query,
        without_blanks({set.name, set.description, keywords, set.common_prefix, set.common_suffix}));
    if (score > search_score_threshold && best.admits(score, order))
      best.add(record_hit(context, search_result_kind::set, set.uuid, set.timestamp, set.name, set.description, score),
               order);
    ++order;
  }

  const search_set_table set_facts(model, context);
  std::vector<search_candidate> candidates;
  candidates.reserve(model.rules.size());
  std::size_t position = 0;
  for (const auto& [uuid, rule] : model.rules) {
    // Rules of sets the walk above left out (or of no set) are not shown.
    if ((include_deleted || !rule.deleted) && shown_sets.contains(rule.set_uuid))
      candidates.push_back({&rule, position});
    ++position;
  }
  // A rule's place among the hits is its place in the candidate list, whatever order the
  // texts come in.
  const std::size_t rules_order = order;
  search_hit_builder hits(context);
  search_expansion_source source(model_ptr);
  // Lives outside the visitor because abbreviation may be a view of it. Each rule without an
  // effective abbreviation overwrites it, so such a view is good for one visit only.
  std::string built_abbreviation;
  const folded_tokens folded(context);
  const query_letters letters(folded_query);
  source.visit(candidates, [&](std::size_t index, const QuillomatRule& rule,
                               const search_expansion_source::texts& forms) {
    const std::string* expansion = forms.text;
    const search_set_facts& set = set_facts.of(rule.set_uuid);
    std::string_view abbreviation = rule.effective_abbreviation;
    if (abbreviation.empty()) abbreviation = built_abbreviation = rule_search_abbreviation(model, rule);
    // The floor is read anew for each rule, as it rises while better hits come in.
    const double score =
        score_rule(context, folded, folded_query, rule, abbreviation, set, forms, &letters, best.floor());
    if (score > search_score_threshold && best.admits(score, rules_order + index))
      best.add(hits.make(rule, abbreviation, set, expansion, score), rules_order + index);
  });
  QLOG_DEBUG("preloaded {} expansion blobs", source.loaded_count());
  // Continues behind the places set aside for rules: with rules_order 12 and 30 candidates, rules
  // take 12 to 41 and variables start at 42.
  order = rules_order + candidates.size();

  for (const auto& [uuid, variable] : model.variables) {
    if (variable.deleted && !include_deleted) continue;
    const double score =
        score_texts(context, folded_query, without_blanks({variable.name, variable.value, variable.scope}));
    if (score > search_score_threshold && best.admits(score, order))
      best.add(record_hit(context, search_result_kind::variable, variable.uuid, variable.timestamp, variable.name,
                          variable.value, score),
               order);
    ++order;
  }

  std::vector<QuillomatSearchResult> shown = best.take();
  context.results.assign(std::make_move_iterator(shown.begin()), std::make_move_iterator(shown.end()));
  // The hits hold their own texts; the context keeps no model of the core.
  context.model = QuillomatModel(model.host_uuid, context.string_pool);
}

// The array lives in the local resource, which is declared first and so outlives it; serialize
// returns a string of its own.
std::string search_results_to_json_string(const QuillomatSearchContext& context, std::size_t limit) {
  boost::json::monotonic_resource resource(1024);
  boost::json::array array(&resource);
  const std::size_t count = std::min(limit, context.results.size());
  array.reserve(count);
  for (std::size_t i = 0; i < count; ++i) array.emplace_back(search_result_to_json_value(context.results[i], &resource));
  return boost::json::serialize(array);
}

}  // namespace internal

// Each failure, an exception included, is logged and ends in the nil UUID. keep is called last, so
// a search that fails earlier stores no context.
interned_uuid create_search_context(const QuillomatSearchOwner& owner, std::string_view search_text,
                                    std::string_view search_options_json) {
  using namespace internal;
  if (!owner.model) {
    QLOG_WARN("QuillomatCore not initialized");
    return nil_uuid();
  }
  if (!is_valid_utf8(search_text)) {
    QLOG_WARN("invalid search text input: invalid UTF8 input encoding");
    return nil_uuid();
  }
  try {
    const std::optional<QuillomatSearchOptions> options = read_search_options(search_options_json);
    if (!options) return nil_uuid();
    auto context = std::make_shared<QuillomatSearchContext>();
    context->uuid = random_uuid();
    context->timestamp = now();
    // The pool has to be in place before the search text is interned and before any hit is
    // recorded.
    context->string_pool = std::make_shared<string_pool>();
    context->search_text = context->string_pool->intern(search_text);
    context->options = *options;
    if (options->kind == 1) {
      // Tokens come first, because scoring reads them from the context.
      tokenize_search_context(*context, *owner.model);
      collect_search_results(owner.model, *context);
    } else {
      filter_search_model(owner.model, *context);
    }
    // Copied out beforehand, as context is null once it has been moved into keep.
    const interned_uuid uuid = context->uuid;
    if (owner.keep) owner.keep(std::move(context));
    return uuid;
  } catch (const std::exception& e) {
    QLOG_ERROR("search failed: {}", e.what());
    return nil_uuid();
  }
}

// An empty string means there is no model, while "[]" stands for every other refusal, so a caller
// that parses the answer must handle the empty one apart.
std::string get_search_result(const QuillomatSearchOwner& owner, std::string_view search_context_uuid) {
  using namespace internal;
  if (!owner.model) {
    QLOG_WARN("QuillomatCore not initialized");
    return std::string();
  }
  const interned_uuid uuid = uuid_from_str(search_context_uuid);
  if (is_nil(uuid)) {
    QLOG_WARN("search context UUID {} is malformed", search_context_uuid);
    return "[]";
  }
  // An owner without a find function is treated like one that does not know the UUID.
  const std::shared_ptr<const QuillomatSearchContext> context = owner.find ? owner.find(uuid) : nullptr;
  if (!context) {
    QLOG_WARN("QuillomatSearchContext {} not found", to_string(uuid));
    return "[]";
  }
  // A regular search leaves its outcome in the context's model and fills no results, so there are
  // no hits to list.
  if (context->options.kind != 1) {
    QLOG_WARN("QuillomatSearchContext context {} is not a quicksearch", to_string(uuid));
    return "[]";
  }
  return search_results_to_json_string(*context, search_result_limit);
}

}  // namespace quillomat
