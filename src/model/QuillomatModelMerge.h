#pragma once
// Whole-model operations under the newest-version rule: merge, difference against base models
// or database metadata, emptiness, and the filters that cut a model down to given sets and
// hosts. Every operation that yields a model copies its first argument and keeps that
// argument's time stamp, host and string pool; the inputs stay unchanged.

#include <cstdint>
#include <span>

#include "model/QuillomatModel.h"

namespace quillomat {

// The records of the model that are newer than what the bases hold.
QuillomatModel model_difference(const QuillomatModel& model, std::span<const QuillomatModel* const> bases);
QuillomatModel model_difference(const QuillomatModel& model, const QuillomatModel& base);

namespace internal {

// Base and the models in list order: a version replaces a held one only when strictly newer,
// so the base wins ties, then the earlier model in the list.
QuillomatModel merge_model(const QuillomatModel& base, std::span<const QuillomatModel* const> models);
QuillomatModel merge_model(const QuillomatModel& base, const QuillomatModel& other);
// The same, taking other's records over instead of copying them when base holds none and
// shares other's pool (the first load of a model); other is left empty or unchanged.
QuillomatModel merge_model(const QuillomatModel& base, QuillomatModel&& other);

// Inserts the record, or replaces the held one when the record is strictly newer.
record_map<QuillomatHost>::iterator upsert_model_record(record_map<QuillomatHost>& map, const QuillomatHost& r);
record_map<QuillomatSet>::iterator upsert_model_record(record_map<QuillomatSet>& map, const QuillomatSet& r);
record_map<QuillomatRule>::iterator upsert_model_record(record_map<QuillomatRule>& map, const QuillomatRule& r);
record_map<QuillomatSetSubscription>::iterator upsert_model_record(record_map<QuillomatSetSubscription>& map,
                                                                   const QuillomatSetSubscription& r);
record_map<QuillomatVariable>::iterator upsert_model_record(record_map<QuillomatVariable>& map,
                                                            const QuillomatVariable& r);
record_map<QuillomatDataExtension>::iterator upsert_model_record(record_map<QuillomatDataExtension>& map,
                                                                 const QuillomatDataExtension& r);

// Erases the expansion data that no rule (deleted ones included) refers to.
void drop_unreferenced_expansions(QuillomatModel& model);

// As model_difference, against the (uuid, timestamp) pairs a database holds.
QuillomatModel model_update_difference(const QuillomatModel& model,
                                       std::span<const QuillomatModelMetaData* const> metadata);
QuillomatModel model_update_difference(const QuillomatModel& model, const QuillomatModelMetaData& metadata);

// No records, expansion data or statistics (time stamp, host and rule order not looked at).
bool model_is_empty(const QuillomatModel& model);

// The records that belong to the sets, hosts and single records named in the filter.
QuillomatModel filter_model(const QuillomatModel& model, const uuid_set& filter);
// The records that go into one synced database.
QuillomatModel filter_model_for_synced(const QuillomatModel& model, const uuid_set& filter);

// Lists every set of the map in the directory's sets; the number of UUIDs added.
std::uint64_t add_team_directory_sets(QuillomatDirectory& directory, const record_map<QuillomatSet>& sets);

// Re-points the record's texts into the model's string pool.
void intern_record_texts(QuillomatHost& record, QuillomatModel& model);
void intern_record_texts(QuillomatSet& record, QuillomatModel& model);
void intern_record_texts(QuillomatRule& record, QuillomatModel& model);
void intern_record_texts(QuillomatSetSubscription& record, QuillomatModel& model);
void intern_record_texts(QuillomatVariable& record, QuillomatModel& model);
void intern_record_texts(QuillomatDataExtension& record, QuillomatModel& model);

}  // namespace internal
}  // namespace quillomat
