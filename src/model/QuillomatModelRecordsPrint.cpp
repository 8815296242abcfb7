// Every member of a record as "name=value", so a failed comparison shows what differs.

#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "foundation/DateUtilsTimePoint.h"
#include "model/QuillomatModelRecords.h"

namespace quillomat {

namespace {

class printer {
 public:
  printer(std::ostream* out, std::string_view kind) : out_(out) { *out_ << kind << '{'; }
  ~printer() { *out_ << '}'; }
  printer(const printer&) = delete;
  printer& operator=(const printer&) = delete;

  printer& text(std::string_view name, std::string_view value) {
    // JSON quoting shows NULs, control characters and trailing spaces.
    return field(name, boost::json::serialize(boost::json::string_view(value.data(), value.size())));
  }
  printer& id(std::string_view name, const interned_uuid& value) { return field(name, to_string(value)); }
  // Ticks of 100 ns since 1970, which show every digit the records keep.
  printer& time(std::string_view name, time_point value) { return field(name, std::to_string(to_ticks(value))); }
  template <typename Number>
  printer& number(std::string_view name, Number value) {
    if constexpr (std::is_floating_point_v<Number>) {
      return field(name, fmt_double(value));
    } else {
      return field(name, std::to_string(static_cast<long long>(value)));
    }
  }
  printer& flag(std::string_view name, bool value) { return field(name, value ? "true" : "false"); }
  printer& words(std::string_view name, const string_list& values) {
    std::string joined = "[";
    for (std::string_view v : values) {
      if (joined.size() > 1) joined += ',';
      joined += boost::json::serialize(boost::json::string_view(v.data(), v.size()));
    }
    return field(name, joined + "]");
  }
  printer& field(std::string_view name, std::string_view value) {
    if (!first_) *out_ << ", ";
    first_ = false;
    *out_ << name << '=' << value;
    return *this;
  }

 private:
  static std::string fmt_double(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
  }
  std::ostream* out_;
  bool first_ = true;
};

template <typename Enum>
long long raw(Enum value) {
  return static_cast<long long>(value);
}

}  // namespace

void PrintTo(const QuillomatHost& r, std::ostream* out) {
  printer(out, "QuillomatHost")
      .id("uuid", r.uuid).time("timestamp", r.timestamp).time("base_timestamp", r.base_timestamp)
      .text("name", r.name).text("user_name", r.user_name).text("location", r.location)
      .text("user_id", r.user_id).text("license_id", r.license_id).flag("enabled", r.enabled)
      .flag("deleted", r.deleted);
}

void PrintTo(const QuillomatSet& r, std::ostream* out) {
  printer p(out, "QuillomatSet");
  p.id("uuid", r.uuid).time("timestamp", r.timestamp).time("base_timestamp", r.base_timestamp)
      .text("external_id", r.external_id).id("host_uuid", r.host_uuid).text("owner_id", r.owner_id)
      .text("name", r.name).text("rule_type", r.rule_type).text("purpose", r.purpose)
      .text("common_prefix", r.common_prefix).text("common_suffix", r.common_suffix)
      .text("feedback_sound", r.feedback_sound).text("description", r.description)
      .time("import_timestamp", r.import_timestamp).time("publication_timestamp", r.publication_timestamp)
      .number("publication_recommended_interval_secs", r.publication_recommended_interval_secs)
      .words("keywords", r.keywords);
  std::string applications;
  for (const auto& [name, on] : r.applications) applications += name + (on ? ":on " : ":off ");
  std::string macros;
  for (const auto& [name, value] : r.macros) macros += name + "=" + std::string(value) + " ";
  p.text("applications", applications).text("macros", macros)
      .text("publication_file_path", r.publication_file_path)
      .text("publication_script_path", r.publication_script_path)
      .text("publication_url", std::string_view(r.publication_url.buffer())).number("rank", r.rank)
      .number("rules_count", r.rules_count).number("deleted_rules_count", r.deleted_rules_count)
      .number("expand", raw(r.expand)).number("letter_case", raw(r.letter_case)).number("chain", raw(r.chain))
      .number("storage", raw(r.storage)).number("access", raw(r.access))
      .number("quicksearch", raw(r.quicksearch)).flag("enabled", r.enabled).flag("deleted", r.deleted);
}

void PrintTo(const QuillomatRule& r, std::ostream* out) {
  printer(out, "QuillomatRule")
      .id("uuid", r.uuid).time("timestamp", r.timestamp).time("base_timestamp", r.base_timestamp)
      .text("external_id", r.external_id).id("host_uuid", r.host_uuid).id("set_uuid", r.set_uuid)
      .text("abbreviation", r.abbreviation).text("effective_abbreviation", r.effective_abbreviation)
      .field("expansion_sha", to_sha256_str(r.expansion_sha)).text("database_path", r.database_path)
      .text("expansion_type", r.expansion_type).text("description", r.description).number("rank", r.rank)
      .number("expand", raw(r.expand)).number("letter_case", raw(r.letter_case)).number("chain", raw(r.chain))
      .number("platform_support", r.platform_support).flag("enabled", r.enabled).flag("deleted", r.deleted)
      .flag("is_regex", r.is_regex);
}

void PrintTo(const QuillomatSetSubscription& r, std::ostream* out) {
  printer(out, "QuillomatSetSubscription")
      .id("uuid", r.uuid).time("timestamp", r.timestamp).time("base_timestamp", r.base_timestamp)
      .text("external_id", r.external_id).id("set_uuid", r.set_uuid).id("host_uuid", r.host_uuid)
      .text("name", r.name).text("subscription_url", std::string_view(r.subscription_url.buffer()))
      .text("redirection_url", std::string_view(r.redirection_url.buffer()))
      .time("publication_timestamp", r.publication_timestamp)
      .time("latest_check_timestamp", r.latest_check_timestamp)
      .number("recommended_check_interval_secs", r.recommended_check_interval_secs)
      .number("check_interval_secs", r.check_interval_secs)
      .number("latest_failed_checks_count", r.latest_failed_checks_count)
      .text("latest_failed_message", r.latest_failed_message)
      .time("latest_failed_timestamp", r.latest_failed_timestamp).number("storage", raw(r.storage))
      .number("state", raw(r.state)).flag("enabled", r.enabled).flag("deleted", r.deleted);
}

void PrintTo(const QuillomatVariable& r, std::ostream* out) {
  printer(out, "QuillomatVariable")
      .id("uuid", r.uuid).time("timestamp", r.timestamp).time("base_timestamp", r.base_timestamp)
      .id("host_uuid", r.host_uuid).text("scope", r.scope).text("name", r.name).text("value", r.value)
      .number("storage", raw(r.storage)).flag("enabled", r.enabled).flag("deleted", r.deleted);
}

void PrintTo(const QuillomatDataExtension& r, std::ostream* out) {
  printer(out, "QuillomatDataExtension")
      .id("uuid", r.uuid).time("timestamp", r.timestamp).time("base_timestamp", r.base_timestamp)
      .id("host_uuid", r.host_uuid).id("reference_uuid", r.reference_uuid).text("reference_kind", r.reference_kind)
      .text("user_id", r.user_id).text("key", r.key).text("value", r.value).flag("enabled", r.enabled)
      .flag("deleted", r.deleted);
}

void PrintTo(const QuillomatStats& r, std::ostream* out) {
  printer(out, "QuillomatStats")
      .id("host_uuid", r.host_uuid).id("rule_uuid", r.rule_uuid).time("rule_timestamp", r.rule_timestamp)
      .time("begin_timestamp", r.begin_timestamp).time("end_timestamp", r.end_timestamp)
      .number("expansion_count", r.expansion_count);
}

void PrintTo(const QuillomatSetting& r, std::ostream* out) {
  printer(out, "QuillomatSetting").time("timestamp", r.timestamp).text("key", r.key).text("value", r.value);
}

void PrintTo(const QuillomatExpansion& r, std::ostream* out) {
  printer(out, "QuillomatExpansion").number("data_size", r.data.size());
}

void PrintTo(const QuillomatBlobMetaData& r, std::ostream* out) {
  printer(out, "QuillomatBlobMetaData")
      .field("sha", to_sha256_str(r.sha)).number("size", r.size).number("data_size", r.data_size)
      .time("timestamp", r.timestamp);
}

void PrintTo(const QuillomatMetaData& r, std::ostream* out) {
  printer(out, "QuillomatMetaData")
      .id("uuid", r.uuid).time("timestamp", r.timestamp).time("base_timestamp", r.base_timestamp);
}

}  // namespace quillomat
