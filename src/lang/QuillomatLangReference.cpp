// Making a context, and the reference date, time zone and date language that the date
// markers read through the predefined variables.

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>

#include "foundation/DateUtils.h"
#include "foundation/DateUtilsTimeZones.h"
#include "foundation/Logger.h"
#include "foundation/StringUtilsCase.h"
#include "lang/QuillomatLangContext.h"
#include "model/QuillomatModelVariables.h"

namespace quillomat::internal {

namespace {

struct delta_unit {
  std::string_view name;
  double seconds;
};

// Sorted by name. A year is 365.2425 days and a month a twelfth of it.
constexpr std::array<delta_unit, 7> delta_units{{
    {"dayDelta", 86400},
    {"hourDelta", 3600},
    {"minuteDelta", 60},
    {"monthDelta", 2629746},
    {"secondDelta", 1},
    {"weeksDelta", 604800},
    {"yearDelta", 31556952},
}};

// The reference time stays within the years 1 to 9999, which every date marker can print.
constexpr std::int64_t earliest_reference_seconds = -62135596800;  // 0001-01-01T00:00:00Z
constexpr std::int64_t latest_reference_seconds = 253402300799;    // 9999-12-31T23:59:59Z

std::string_view trim_classic_space(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// A variable's value in NFC without surrounding white space.
std::string normalised(std::string_view value) {
  return std::string(trim_classic_space(to_nfc(value)));
}

}  // namespace

namespace {

// The stored values stay where owner keeps them: they may be large, and a seed is made
// whenever another model is published. Only a rule's placeholders are copied, into the
// contexts of that rule.
QuillomatLangContextSeed seed_from(std::shared_ptr<const void> owner, const variable_view_map& stored_variables,
                                   const interned_uuid& host_uuid) {
  QuillomatLangContextSeed seed;
  QuillomatLangEvaluationContext& context = seed.base;
  context.host_uuid = host_uuid;
  context.first_pass = true;
  auto shared = std::make_shared<QuillomatStoredVariables>();
  shared->owner = std::move(owner);
  shared->values.reserve(stored_variables.size());
  for (const auto& [key, value] : stored_variables) {
    if (!is_uuid_str(key.first)) {
      shared->values.insert_or_assign(key, value);
    } else {
      seed.placeholders[uuid_from_str(key.first)].emplace_back(key.second, value);
    }
  }
  // The tables' empty values, where no stored variable gives the key a value.
  auto& initial = context.initial_variables;
  initial.reserve(predefined_variable_names().size() + clipboard_variable_names().size());
  for (const auto* table : {&predefined_variable_names(), &clipboard_variable_names()})
    for (const auto& entry : *table)
      if (!shared->values.contains(variable_key_view(entry.first.first, entry.first.second))) initial.insert(entry);
  if (!shared->values.empty()) context.stored_variables = std::move(shared);
  return seed;
}

}  // namespace

QuillomatLangContextSeed make_evaluation_context_seed(const variable_map& stored_variables,
                                                      const interned_uuid& host_uuid) {
  auto owned = std::make_shared<const variable_map>(stored_variables);
  variable_view_map views;
  views.reserve(owned->size());
  for (const auto& [key, value] : *owned) views.try_emplace(variable_key_view(key.first, key.second), value);
  return seed_from(owned, views, host_uuid);
}

QuillomatLangContextSeed make_evaluation_context_seed(const QuillomatModel& model) {
  // The records' texts live in the model's pool.
  return seed_from(model.string_pool, variable_views_by_scope_and_name(model), model.host_uuid);
}

QuillomatLangEvaluationContext make_evaluation_context(const QuillomatLangContextSeed& seed,
                                                       const interned_uuid& rule_uuid,
                                                       std::string_view application_id) {
  QuillomatLangEvaluationContext context = seed.base;
  context.uuid = random_plain_uuid();
  context.timestamp = truncate_to_milliseconds(now());
  context.rule_uuid = rule_uuid;
  context.application_id = std::string(application_id);
  context.reference_date_time =
      from_ticks(to_ticks(context.timestamp) / ticks_per_second * ticks_per_second);
  context.reference_time_zone = local_time_zone();
  context.locale = icu::Locale::getDefault();
  if (!is_nil(rule_uuid)) {
    if (auto it = seed.placeholders.find(rule_uuid); it != seed.placeholders.end()) {
      for (const auto& [name, value] : it->second)
        context.initial_variables.insert_or_assign(variable_key(placeholders_scope, name), value);
    }
  }
  return context;
}

QuillomatLangEvaluationContext make_evaluation_context(const variable_map& stored_variables,
                                                       const interned_uuid& host_uuid,
                                                       const interned_uuid& rule_uuid,
                                                       std::string_view application_id) {
  return make_evaluation_context(make_evaluation_context_seed(stored_variables, host_uuid), rule_uuid,
                                 application_id);
}

QuillomatLangEvaluationContext make_evaluation_context(const QuillomatModel& model,
                                                       const interned_uuid& rule_uuid,
                                                       std::string_view application_id) {
  return make_evaluation_context(make_evaluation_context_seed(model), rule_uuid, application_id);
}

time_point get_reference_date_time(const QuillomatLangEvaluationContext& context) {
  const std::int64_t base = to_ticks(context.reference_date_time) / ticks_per_second;
  std::int64_t seconds = base;

  // The fields are those of the reference zone, the zone every date marker prints in; the
  // process's own zone would shift them by the difference between the two.
  const absl::TimeZone zone = get_reference_time_zone(context);
  const absl::CivilSecond civil = absl::ToCivilSecond(absl::FromUnixSeconds(base), zone);
  std::tm local{};
  local.tm_year = static_cast<int>(civil.year() - 1900);
  local.tm_mon = civil.month() - 1;
  local.tm_mday = civil.day();
  local.tm_hour = civil.hour();
  local.tm_min = civil.minute();
  local.tm_sec = civil.second();
  bool changed = false;
  if (const auto text = lookup_lang_variable(context, "refDate"); text && !text->empty())
    if (const auto fields = parse_reference_date(*text))
      changed = apply_reference_fields(local, *fields) || changed;
  if (const auto text = lookup_lang_variable(context, "refTime"); text && !text->empty())
    if (const auto fields = parse_reference_time(*text))
      changed = apply_reference_fields(local, *fields) || changed;
  // Converting an unchanged time back could move it within a repeated hour.
  if (changed) {
    const absl::CivilSecond fields(std::int64_t{local.tm_year} + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                   local.tm_min, local.tm_sec);
    // A time in a skipped hour moves on by the skipped length, as the C runtime's conversion
    // did; a repeated one is its first occurrence.
    seconds = absl::ToUnixSeconds(zone.At(fields).pre);
  }

  double delta = 0;
  for (const auto& unit : delta_units) {
    const auto text = lookup_lang_variable(context, unit.name);
    if (!text || text->empty()) continue;
    if (const auto number = parse_reference_delta_argument(*text)) delta += *number * unit.seconds;
  }

  // Clamped in floating point first: a huge delta must not overflow the conversion.
  const double lowest = static_cast<double>(earliest_reference_seconds - seconds);
  const double highest = static_cast<double>(latest_reference_seconds - seconds);
  if (!(delta >= lowest && delta <= highest)) {
    QLOG_WARN("reference date delta of {} seconds is out of range", delta);
    delta = std::isnan(delta) ? 0 : std::clamp(delta, lowest, highest);
  }
  seconds = std::clamp(seconds + static_cast<std::int64_t>(std::trunc(delta)),
                       earliest_reference_seconds, latest_reference_seconds);
  return from_ticks(seconds * ticks_per_second);
}

absl::TimeZone get_reference_time_zone(const QuillomatLangEvaluationContext& context) {
  const auto value = lookup_lang_variable(context, "timeZone");
  if (!value || value->empty()) return context.reference_time_zone;
  return lookup_time_zone(normalised(*value));
}

icu::Locale get_date_language(const QuillomatLangEvaluationContext& context) {
  icu::Locale language = context.locale;
  const auto value = lookup_lang_variable(context, "dateLanguage");
  if (value && value->size() >= 2) language = icu::Locale(normalised(*value).c_str());
  return language;
}

}  // namespace quillomat::internal
