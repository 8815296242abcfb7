#pragma once
// The prefilter of a cache's regex abbreviations: one Hyperscan scan of the typed text tells
// which regexes may have a match that ends where the text ends. ICU stays the matcher of
// record and confirms each one; a regex the filter does not hold is always tried.
//
// Each ICU pattern is translated into a Hyperscan expression that matches a superset of what
// ICU matches: assertions are dropped, back references match anything, classes whose meaning
// differs between the two grow to take in every non-ASCII code point. Syntax outside the
// translated subset, and case-ignoring patterns with non-ASCII literals, stay out of the
// database.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct hs_database;

namespace quillomat {

struct QuillomatExpansionModel;
struct QuillomatExpansionCache;

namespace internal {

struct regex_filter_pattern {
  // The Hyperscan expression, anchored at the end; empty when the filter cannot hold it.
  std::string expression;
  // Its matches may depend on where the candidate starts (^, \b, look-behind, ...), or its
  // syntax is not understood: every candidate is tried in turn.
  bool start_sensitive = true;
};
regex_filter_pattern translate_regex_for_filter(std::string_view pattern, bool caseless);

struct QuillomatRegexPrefilter {
  struct database_deleter {
    void operator()(hs_database* db) const noexcept;
  };
  // Case-matching patterns scan the text; case-ignoring ones its ASCII folding (see
  // fold_to_ascii). Null when no such pattern is held.
  std::unique_ptr<hs_database, database_deleter> database;
  std::unique_ptr<hs_database, database_deleter> caseless_database;
  std::uint64_t serial = 0;  // tells scratch spaces apart
  // Per regex of the cache, in its order.
  std::vector<std::uint8_t> held;             // 1 when the database holds it
  std::vector<std::uint8_t> caseless;         // 1 when it ignores case
  std::vector<std::uint8_t> start_sensitive;  // see regex_filter_pattern
  std::vector<std::uint32_t> always;          // indices of the regexes not held
  // What the database was built from: patterns with their case flag, for reuse.
  std::vector<std::string> sources;
};
using regex_prefilter_ptr = std::shared_ptr<const QuillomatRegexPrefilter>;

// The prefilter of the cache's regex list as it stands (sorted). One with the same patterns in
// the model being built or in `previous` is shared instead of compiled again.
regex_prefilter_ptr build_regex_prefilter(const QuillomatExpansionModel& expansion_model,
                                          const QuillomatExpansionCache& cache,
                                          const QuillomatExpansionModel* previous = nullptr);

// Regexes that may match ending at the end of `text`, as indices into the cache's list, added
// to `out` (unsorted). Regexes not held are not added: callers try those anyway. False when
// the text cannot be scanned (not UTF-8, a scan error): every regex may match then.
bool scan_regex_prefilter(const QuillomatRegexPrefilter& prefilter, std::string_view text,
                          std::vector<std::uint32_t>& out);

// The text with every character whose full case folding holds ASCII (ß, ẞ, the Kelvin sign,
// long s, ligatures, ...) replaced by that folding, in `buffer`; the text itself when it has
// none. A case-ignoring ICU pattern of ASCII literals matches such a character as its folding.
std::string_view fold_to_ascii(std::string_view text, std::string& buffer);

}  // namespace internal
}  // namespace quillomat
