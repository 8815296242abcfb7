#pragma once
// The orders of sets, rules and hosts that listings, the matcher's tie-breaks and the
// database writer rely on. Every one is a strict weak order: a NaN rank sorts after every
// number and equal to another NaN.

#include <span>

#include <boost/container/small_vector.hpp>

#include "model/QuillomatModel.h"

namespace quillomat {

using set_pointer_list = boost::container::small_vector<const QuillomatSet*, 4>;
using rule_pointer_list = boost::container::small_vector<const QuillomatRule*, 4>;
using host_pointer_list = boost::container::small_vector<const QuillomatHost*, 4>;

// All sets by rank, time stamp, UUID.
set_pointer_list rule_sets_ordered_by_rank(const QuillomatModel& model);
// All rules by set rank, rule rank, case-folded abbreviation, time stamp, UUID.
rule_pointer_list rules_ordered_by_rank(const QuillomatModel& model);
// All rule UUIDs by set UUID (bytes), and within one set in rank order.
uuid_list rules_grouped_by_set_uuid_and_ordered_by_rank(const QuillomatModel& model);

// The same lists kept up to date: `previous`, the list of a model that differs from `model`
// only in the rules named in `changed` (added, replaced or removed; their sets' ranks the
// same), with those rules taken out and put in again where they now sort. Equal to a
// rebuild of the list for `model`.
uuid_list regroup_rules(const QuillomatModel& model, std::span<const interned_uuid> previous,
                        const uuid_set& changed);
uuid_list reorder_rules(const QuillomatModel& model, std::span<const interned_uuid> previous,
                        const uuid_set& changed);

namespace internal {

// -1, 0 or +1; NaN after every number, two NaNs equal.
int compare_rank(double a, double b);

bool rule_rank_less(const QuillomatModel& model, const QuillomatRule& a, const QuillomatRule& b);
// The same without the abbreviation step.
bool rule_rank_less_for_find(const QuillomatModel& model, const QuillomatRule& a, const QuillomatRule& b);
bool set_rank_less(const QuillomatSet& a, const QuillomatSet& b);

// All hosts by time stamp, then UUID bytes.
host_pointer_list hosts_sorted_for_json(const QuillomatModel& model);

// The rule UUIDs of one set, in rank order, out of the model's grouped rule list.
std::span<const interned_uuid> grouped_rules_of_set(const QuillomatModel& model, const interned_uuid& set_uuid);

}  // namespace internal
}  // namespace quillomat
