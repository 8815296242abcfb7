#pragma once
// Housekeeping on a model for the core and the matcher: the synced-directory records that
// follow the settings, the statistics line, the effective abbreviation of a rule, and the
// trimming of expansion data to the preload level.

#include <functional>
#include <string>
#include <string_view>

#include <boost/container/flat_map.hpp>

#include "model/QuillomatModel.h"
#include "model/QuillomatModelFlags.h"
#include "model/QuillomatModelRecords.h"
#include "model/QuillomatModelTypes.h"

namespace quillomat {

// The directories the core knows, by UUID.
using directory_map = record_map<QuillomatDirectory>;
// Settings key ("personal_synced_directories", "team_synced_directories") -> its directories;
// one entry per key that the settings held.
using directories_by_kind = boost::container::flat_map<std::string, directory_map, std::less<>>;
// A set's macros: name -> value.
using macro_map = boost::container::flat_map<std::string, std::string_view>;

// One info line with the model's record counts and the use of its string pool.
void log_model_stats(const QuillomatModel& model);

namespace internal {

// The directories of each kind whose settings key is present are replaced by the listed ones
// (an empty list removes them all); kinds whose key is absent and the local directory stay.
// A UUID already held by a directory that stays keeps that directory; a directory that moves
// from one list to the other under its UUID takes its new place.
directory_map update_synced_directories(const directory_map& current, const directories_by_kind& by_kind);

// The abbreviation as typed text must match it: framed by the set's common prefix and suffix,
// macros replaced in regular expressions, lower case unless the case must match.
std::string rule_effective_abbreviation(const QuillomatModel& model, const QuillomatRule& rule);
std::string make_effective_abbreviation(std::string abbreviation, std::string_view prefix, std::string_view suffix,
                                        bool is_regex, bool case_match, const macro_map& macros);

// Drops the expansion data whose stored frame is longer than the level's limit, so that they
// are fetched again from the database of a rule that uses them. Data that some rule of the
// model cannot fetch again (a rule without a database path, as after an import or a JSON save)
// stay.
void drop_preloaded_expansions_above(QuillomatModel& model, expansion_preload_option level);

}  // namespace internal
}  // namespace quillomat
