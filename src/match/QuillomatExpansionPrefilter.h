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

#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct hs_database;

namespace quillomat {

struct QuillomatExpansionModel;
struct QuillomatExpansionCache;

namespace internal {

using byte_set = std::bitset<256>;

struct regex_filter_pattern {
  // The Hyperscan expression, anchored at the end; empty when the filter cannot hold it.
  std::string expression;
  // Its matches may depend on where the candidate starts (^, \b, look-behind, ...), or its
  // syntax is not understood: every candidate is tried in turn.
  bool start_sensitive = true;
  // The bytes a match may end with (of the text scanned: folded, for a case-ignoring one).
  byte_set last_bytes;
};
regex_filter_pattern translate_regex_for_filter(std::string_view pattern, bool caseless);

struct QuillomatRegexPrefilterDatabases {
  struct database_deleter {
    void operator()(hs_database* db) const noexcept;
  };
  // Case-matching patterns scan the text; case-ignoring ones its ASCII folding (see
  // fold_to_ascii). Null when no such pattern is held.
  std::unique_ptr<hs_database, database_deleter> database;
  std::unique_ptr<hs_database, database_deleter> caseless_database;
  // Per regex of the cache, in its order: 1 when a database holds it.
  std::vector<std::uint8_t> held;
  std::vector<std::uint32_t> always;  // indices of the regexes not held
  // The bytes a match of some pattern of each database may end with: a text that ends in
  // none of them is not scanned.
  byte_set last_bytes;
  byte_set caseless_last_bytes;
};

// Hyperscan takes tens of milliseconds for a hundred patterns, so the databases are compiled
// off the thread that builds the expansion model; until they are there a lookup tries every
// regex, as ICU alone would.
class QuillomatRegexPrefilterSlot {
 public:
  // The databases, or null while they are being compiled.
  const QuillomatRegexPrefilterDatabases* ready() const noexcept { return ready_.load(std::memory_order_acquire); }
  // Blocks until they are there.
  const QuillomatRegexPrefilterDatabases& wait() const;
  void fill(std::unique_ptr<const QuillomatRegexPrefilterDatabases> databases);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable filled_;
  std::unique_ptr<const QuillomatRegexPrefilterDatabases> databases_;
  std::atomic<const QuillomatRegexPrefilterDatabases*> ready_{nullptr};
};

struct QuillomatRegexPrefilter {
  std::uint64_t serial = 0;  // tells scratch spaces apart
  // Per regex of the cache, in its order; known before the compile.
  std::vector<std::uint8_t> caseless;         // 1 when it ignores case
  std::vector<std::uint8_t> start_sensitive;  // see regex_filter_pattern
  // What the databases are built from: patterns with their case flag, for reuse.
  std::vector<std::string> sources;
  std::shared_ptr<QuillomatRegexPrefilterSlot> compiled = std::make_shared<QuillomatRegexPrefilterSlot>();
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
bool scan_regex_prefilter(const QuillomatRegexPrefilter& prefilter, const QuillomatRegexPrefilterDatabases& databases,
                          std::string_view text, std::vector<std::uint32_t>& out);

// Whether a match of a held pattern may end where `text` ends, by its last byte (folded for the
// case-ignoring patterns). False tells that no held regex can hit a candidate ending there.
bool regex_prefilter_may_end(const QuillomatRegexPrefilterDatabases& databases, std::string_view text);

// How build_regex_prefilter compiles: on the background worker (what the library does), at
// once, or never (tests of the lookup before the databases are there).
enum class regex_prefilter_compile { in_background, at_once, never };
void set_regex_prefilter_compile(regex_prefilter_compile mode);

// The text with every character whose full case folding holds ASCII (ß, ẞ, the Kelvin sign,
// long s, ligatures, ...) replaced by that folding, in `buffer`; the text itself when it has
// none. A case-ignoring ICU pattern of ASCII literals matches such a character as its folding.
std::string_view fold_to_ascii(std::string_view text, std::string& buffer);

}  // namespace internal
}  // namespace quillomat
