#pragma once
// Searching the model as the user types: a regular search keeps the rules that contain the
// search text; a quick search scores hosts, sets, rules and variables against its tokens and
// adds calculation results. The owner (the core) supplies the model and keeps the contexts.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/BoostUtilsUuid.h"
#include "match/QuillomatSearchContext.h"
#include "match/QuillomatSearchOptions.h"
#include "model/QuillomatModel.h"

namespace quillomat {

// What a search reads and where its context goes.
struct QuillomatSearchOwner {
  // The model searched; null while the core is not initialised.
  std::shared_ptr<const QuillomatModel> model;
  // Stores a finished context (the ring of the newest four).
  std::function<void(std::shared_ptr<QuillomatSearchContext>)> keep;
  // The stored context of a UUID, oldest first; null when none has it.
  std::function<std::shared_ptr<const QuillomatSearchContext>(const interned_uuid&)> find;
};

// Runs a search and keeps its context; the context's UUID, nil on failure (logged).
interned_uuid create_search_context(const QuillomatSearchOwner& owner, std::string_view search_text,
                                    std::string_view search_options_json);

// At most 100 hits of a quick search context as a JSON array; "[]" for a malformed, unknown
// or regular context, "" when the core is not initialised.
std::string get_search_result(const QuillomatSearchOwner& owner, std::string_view search_context_uuid);

namespace internal {

// The hits get_search_result returns at most.
inline constexpr std::size_t search_result_limit = 100;
// A hit must score above this.
inline constexpr double search_score_threshold = 10.0;
// An expansion's fuzzy alignment reads the first this many bytes of its folded text (cut back
// to a code point); the exact tests (the query found whole, a shared token, each token
// present) still read all of it. Aligning a long text costs its length times the query's.
inline constexpr std::size_t default_search_fuzzy_text_limit = 1024;
// The limit in force; tests lift it to compare with whole-text scoring.
void set_search_fuzzy_text_limit(std::size_t bytes);
std::size_t search_fuzzy_text_limit();

// The search options document, or the defaults for an empty text; empty (with the error
// logged) for a document that is not UTF-8, begins with a byte-order mark or fails to verify.
std::optional<QuillomatSearchOptions> read_search_options(std::string_view search_options_json);

// Splits at blanks outside double quotes. A backslash escapes a backslash, a double quote, a
// blank or "n" (a line feed); any other backslash, a trailing one too, stands for itself.
// Quotes are dropped; empty tokens are left out.
std::vector<std::string> tokenize_search_text(std::string_view search_text);

// Interns the tokens of the search text and sorts them into phrases, keywords and tokens.
void tokenize_search_context(QuillomatSearchContext& context, const QuillomatModel& model);

// A rule to visit and its place in the model's rule map.
struct search_candidate {
  const QuillomatRule* rule = nullptr;
  std::size_t position = 0;
};

// The expansion texts of the model's text rules, read where scoring needs them: the model's
// own data first, then the model version's capped cache, then the rule's database
// (read-only, at most 1 MiB stored per blob). Texts beyond the cap are read in small batches
// and dropped after use.
class search_expansion_source {
 public:
  explicit search_expansion_source(std::shared_ptr<const QuillomatModel> model);
  ~search_expansion_source();

  // The forms of one expansion text; text is null when the rule is no text expansion or its
  // data cannot be had; the others, when not null, are its full case folding and its search
  // folding without case (search_fold).
  struct texts {
    const std::string* text = nullptr;
    const std::string* case_folded = nullptr;
    const std::string* search_folded = nullptr;
  };
  // Calls visit(index, rule, texts) once for every rule of the list, in the list's order for
  // those whose text is at hand and batch by batch for the others.
  using visitor = std::function<void(std::size_t, const QuillomatRule&, const texts&)>;
  void visit(const std::vector<search_candidate>& rules, const visitor& visit);
  // How many texts came from the cache or a database during this search.
  std::size_t loaded_count() const { return loaded_; }

 private:
  std::shared_ptr<const QuillomatModel> model_;
  std::shared_ptr<void> cache_;  // the model version's cache, kept while the search runs
  std::size_t loaded_ = 0;
};

// The cache of expansion texts of one model version; a new model version empties it.
void set_search_expansion_cache_limit(std::size_t bytes);
std::size_t search_expansion_cache_limit();
std::size_t search_expansion_cache_bytes();
void clear_search_expansion_cache();

// The regular search: the context's model becomes the model reduced to the rules that
// contain the search text.
void filter_search_model(const std::shared_ptr<const QuillomatModel>& model, QuillomatSearchContext& context);
// The quick search: the best search_result_limit scored hits, best first, calculation results
// first among equal scores; a hit that cannot be among them is neither kept nor fully scored.
void collect_search_results(const std::shared_ptr<const QuillomatModel>& model, QuillomatSearchContext& context);

double score_rule(const QuillomatSearchContext& context, const QuillomatModel& model, const QuillomatRule& rule,
                  const std::string* expansion);
double score_texts(const QuillomatSearchContext& context, const std::vector<std::string_view>& texts);
double score_text_tokens(const QuillomatSearchOptions& options, std::string_view folded_query, std::string_view text,
                         bool as_abbreviation, bool as_expansion);
bool all_tokens_found(const QuillomatSearchOptions& options, const boost::container::small_vector<std::string_view, 4>& tokens,
                      std::span<const std::string_view> texts);
bool rule_contains_search_text(const QuillomatSearchContext& context, const QuillomatModel& model,
                               const QuillomatRule& rule, const std::string* expansion);
// A rule hit; every text is interned in the context's pool.
QuillomatSearchResult to_result(QuillomatSearchContext& context, const QuillomatModel& model, const QuillomatRule& rule,
                                const std::string* expansion, double score);

// Which rule texts a set's quick-search mode lets take part: 1 neither, 2 the abbreviation,
// 3 the expansion, 0 and 4 both. A rule whose set is missing keeps both.
bool quicksearch_scores_abbreviation(const QuillomatModel& model, const QuillomatRule& rule);
bool quicksearch_scores_expansion(const QuillomatModel& model, const QuillomatRule& rule);

// The hits of a context as a JSON array, the first `limit` of them.
std::string search_results_to_json_string(const QuillomatSearchContext& context, std::size_t limit);

}  // namespace internal
}  // namespace quillomat
