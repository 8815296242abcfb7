#include "model/QuillomatModelVariables.h"

#include <cmath>
#include <cstddef>
#include <string>

#include <boost/unordered/unordered_flat_set.hpp>

#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "model/QuillomatJSONReading.h"

namespace quillomat {

namespace {

std::size_t reserve_for(std::size_t n) { return static_cast<std::size_t>(std::ceil(n / max_load_factor)); }

// True when a is a newer version than b.
bool newer(const QuillomatVariable& a, const QuillomatVariable& b) {
  if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
  return uuid_less{}(b.uuid, a.uuid);
}

// Logging must not fail the store, whatever time a stored version carries.
std::string log_time(time_point t) {
  return internal::is_writable_time_point(t) ? to_utc_iso_time_stamp_str(t) : std::to_string(to_ticks(t));
}

using variable_key_set = boost::unordered_flat_set<variable_key, variable_key_hash, variable_key_equal>;

}  // namespace

namespace internal {

variable_view_map variable_views_by_scope_and_name(const QuillomatModel& model) {
  boost::unordered_flat_map<variable_key_view, const QuillomatVariable*, variable_key_hash, variable_key_equal>
      newest;
  newest.reserve(reserve_for(model.variables.size()));
  for (const auto& [uuid, variable] : model.variables) {
    auto [at, inserted] = newest.try_emplace(variable_key_view(variable.scope, variable.name), &variable);
    if (!inserted && newer(variable, *at->second)) at->second = &variable;
  }
  variable_view_map views;
  views.reserve(reserve_for(newest.size()));
  for (const auto& [key, variable] : newest) views.try_emplace(key, variable->value);
  return views;
}

variable_map variables_by_scope_and_name(const QuillomatModel& model) {
  const variable_view_map views = variable_views_by_scope_and_name(model);
  variable_map variables;
  variables.reserve(reserve_for(views.size()));
  for (const auto& [key, value] : views)
    variables.try_emplace(variable_key(key.first, key.second), std::string(value));
  return variables;
}

}  // namespace internal

void upsert_persistent_variables(QuillomatModel& model, const variable_map& changed, time_point timestamp,
                                 const interned_uuid& host_uuid) {
  if (changed.empty()) return;
  variable_key_set matched;
  matched.reserve(reserve_for(changed.size()));
  for (auto& [uuid, stored] : model.variables.writable()) {
    const auto found = changed.find(variable_key_view(stored.scope, stored.name));
    if (found == changed.end()) continue;
    QuillomatVariable updated = stored;
    // A version replaces another only when strictly newer: an older time (a context made
    // before the last change, another host's clock ahead) would be undone by the next merge.
    updated.timestamp = timestamp > stored.timestamp ? timestamp : stored.timestamp + std::chrono::milliseconds(1);
    updated.base_timestamp = stored.timestamp;
    updated.host_uuid = host_uuid;
    updated.scope = model.intern(found->first.first);
    updated.name = model.intern(found->first.second);
    updated.value = model.intern(found->second);
    matched.insert(found->first);
    QLOG_DEBUG("update QuillomatVariable {} {} {}::{}", to_string(updated.uuid), log_time(updated.timestamp), updated.scope, updated.name);
    stored = updated;
  }
  if (matched.size() == changed.size()) {
    QLOG_DEBUG("no new QuillomatVariable");
    return;
  }
  for (const auto& [key, value] : changed) {
    if (key.first == "predefined" || key.first == "clipboard") continue;
    if (matched.contains(key)) continue;
    QuillomatVariable variable;
    variable.uuid = random_uuid();
    variable.timestamp = timestamp;
    variable.base_timestamp = timestamp;
    variable.host_uuid = host_uuid;
    variable.scope = model.intern(key.first);
    variable.name = model.intern(key.second);
    variable.value = model.intern(value);
    QLOG_DEBUG("new QuillomatVariable {} {} {}::{}", to_string(variable.uuid), log_time(timestamp),
               variable.scope, variable.name);
    model.variables.emplace(variable.uuid, variable);
  }
}

}  // namespace quillomat
