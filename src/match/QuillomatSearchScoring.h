#pragma once
// The scorers with the search text folded once per search.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "match/QuillomatSearch.h"

namespace quillomat::internal {

// Empty or only blanks, tabs, line feeds, vertical tabs, form feeds and returns.
bool is_blank_text(std::string_view text);
// The rule's effective abbreviation, built from its set when the model has not stored it.
std::string rule_search_abbreviation(const QuillomatModel& model, const QuillomatRule& rule);

// What the rule walk needs of a rule's set, looked up once per set and search.
struct search_set_facts {
  bool deleted = false;
  bool scores_abbreviation = true;
  bool scores_expansion = true;
  std::string_view name;  // interned in the context's pool
};

class search_set_table {
 public:
  search_set_table(const QuillomatModel& model, QuillomatSearchContext& context);
  // The facts of a missing set: not deleted, both texts scored, no name.
  const search_set_facts& of(const interned_uuid& set_uuid) const;

 private:
  boost::unordered_flat_map<interned_uuid, search_set_facts, interned_uuid_hash> sets_;
  search_set_facts missing_;
};

// Interns the texts of rule hits, each expansion type once.
class search_hit_builder {
 public:
  explicit search_hit_builder(QuillomatSearchContext& context) : context_(context) {}
  QuillomatSearchResult make(const QuillomatRule& rule, std::string_view abbreviation, const search_set_facts& set,
                             const std::string* expansion, double score);

 private:
  QuillomatSearchContext& context_;
  boost::unordered_flat_map<std::string_view, std::string_view> types_;
};

// The full case foldings of the context's phrases and tokens, when the search ignores case:
// a token that is not in a text's folding cannot be found in the text, which is quicker to
// tell than the caseless search itself.
struct folded_tokens {
  explicit folded_tokens(const QuillomatSearchContext& context);
  std::vector<std::string> phrases;
  std::vector<std::string> tokens;
};

// The code points of the folded query by count, for a cheap upper bound on how well a text
// can align with it: no alignment shares more code points than the two texts have in common.
struct query_letters {
  explicit query_letters(std::string_view folded_query);
  std::size_t length = 0;         // code points of the folded query
  std::uint32_t ascii[128] = {};  // how often each ASCII code point occurs in it
};

// With `letters`, a rule that cannot score `floor` or more is not aligned and scores 0 (so is
// no hit); its bound reads only the letters of its short texts.
double score_rule(const QuillomatSearchContext& context, const folded_tokens& folded, std::string_view folded_query,
                  const QuillomatRule& rule, std::string_view abbreviation, const search_set_facts& set,
                  const search_expansion_source::texts& expansion, const query_letters* letters = nullptr,
                  double floor = 0.0);

double score_texts(const QuillomatSearchContext& context, std::string_view folded_query,
                   const std::vector<std::string_view>& texts);

}  // namespace quillomat::internal
