#pragma once
// The records of the data model. Plain structures, copied and moved member by member.
// A std::string_view field points into the string pool of the model that holds the record,
// so a record must not outlive that pool; a std::string field is owned.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include <boost/container/flat_map.hpp>
#include <boost/container/small_vector.hpp>
#include <boost/url/url.hpp>

#include "foundation/BoostUtilsUuid.h"
#include "foundation/DateUtilsTimePoint.h"
#include "foundation/StringUtilsBytes.h"
#include "model/QuillomatModelFlags.h"
#include "model/QuillomatModelTypes.h"

namespace quillomat {

// The rank of a record that was given none; readers replace it.
inline constexpr double rank_not_given = std::numeric_limits<double>::lowest();

struct QuillomatHost {
  interned_uuid uuid = nil_uuid();
  time_point timestamp{};
  time_point base_timestamp{};
  std::string_view name;
  std::string_view user_name;
  std::string_view location;
  std::string_view user_id;
  std::string_view license_id;
  bool enabled = true;
  bool deleted = false;

  friend bool operator==(const QuillomatHost&, const QuillomatHost&) = default;
};

struct QuillomatSet {
  interned_uuid uuid = nil_uuid();
  time_point timestamp{};
  time_point base_timestamp{};
  std::string_view external_id;
  interned_uuid host_uuid = nil_uuid();
  std::string_view owner_id;
  std::string_view name;
  std::string_view rule_type;
  std::string_view purpose;
  std::string_view common_prefix;
  std::string_view common_suffix;
  std::string_view feedback_sound;
  std::string_view description;
  time_point import_timestamp{};
  time_point publication_timestamp{};
  std::uint32_t publication_recommended_interval_secs = 0;
  string_list keywords;
  boost::container::flat_map<std::string, bool> applications;
  boost::container::flat_map<std::string, std::string_view> macros;
  std::string_view publication_file_path;
  std::string_view publication_script_path;
  boost::urls::url publication_url;
  double rank = rank_not_given;
  std::uint32_t rules_count = 0;
  std::uint32_t deleted_rules_count = 0;
  internal::expand_mode expand = internal::expand_mode::unset;
  internal::case_mode letter_case = internal::case_mode::unset;
  internal::chain_mode chain = internal::chain_mode::unset;
  internal::storage_kind storage = internal::storage_kind::unset;
  internal::access_mode access = internal::access_mode::read_only;
  internal::quicksearch_mode quicksearch = internal::quicksearch_mode::unset;
  bool enabled = true;
  bool deleted = false;

  friend bool operator==(const QuillomatSet&, const QuillomatSet&) = default;
};

struct QuillomatRule {
  interned_uuid uuid = nil_uuid();
  time_point timestamp{};
  time_point base_timestamp{};
  std::string_view external_id;
  interned_uuid host_uuid = nil_uuid();
  interned_uuid set_uuid = nil_uuid();
  std::string abbreviation;
  // The abbreviation as matched, framed by the set's common prefix and suffix; filled when
  // the expansion model is built.
  std::string effective_abbreviation;
  sha256_digest expansion_sha{};
  // Directory of the database the version came from; its expansion data load from there.
  std::string_view database_path;
  std::string_view expansion_type;
  std::string_view description;
  double rank = rank_not_given;
  internal::expand_mode expand = internal::expand_mode::unset;
  internal::case_mode letter_case = internal::case_mode::unset;
  internal::chain_mode chain = internal::chain_mode::unset;
  // Whether the matcher can expand the rule here: 0 not yet known, 1 yes, 2 no.
  std::uint8_t platform_support = 0;
  bool enabled = true;
  bool deleted = false;
  bool is_regex = false;

  friend bool operator==(const QuillomatRule&, const QuillomatRule&) = default;
};

struct QuillomatSetSubscription {
  interned_uuid uuid = nil_uuid();
  time_point timestamp{};
  time_point base_timestamp{};
  std::string_view external_id;
  interned_uuid set_uuid = nil_uuid();
  interned_uuid host_uuid = nil_uuid();
  std::string_view name;
  boost::urls::url subscription_url;
  boost::urls::url redirection_url;
  time_point publication_timestamp{};
  time_point latest_check_timestamp{};
  std::uint32_t recommended_check_interval_secs = 0;
  std::uint32_t check_interval_secs = 0;
  std::uint32_t latest_failed_checks_count = 0;
  std::string_view latest_failed_message;
  time_point latest_failed_timestamp{};
  internal::storage_kind storage = internal::storage_kind::unset;
  internal::subscription_state state = internal::subscription_state::unset;
  bool enabled = true;
  bool deleted = false;

  friend bool operator==(const QuillomatSetSubscription&, const QuillomatSetSubscription&) = default;
};

struct QuillomatVariable {
  interned_uuid uuid = nil_uuid();
  time_point timestamp{};
  time_point base_timestamp{};
  interned_uuid host_uuid = nil_uuid();
  // A scope name, or the text of a rule's UUID for its remembered input-field values.
  std::string_view scope;
  std::string_view name;
  std::string_view value;
  internal::storage_kind storage = internal::storage_kind::unset;
  bool enabled = true;
  bool deleted = false;

  friend bool operator==(const QuillomatVariable&, const QuillomatVariable&) = default;
};

struct QuillomatDataExtension {
  interned_uuid uuid = nil_uuid();
  time_point timestamp{};
  time_point base_timestamp{};
  interned_uuid host_uuid = nil_uuid();
  interned_uuid reference_uuid = nil_uuid();
  // "QuillomatSet", "QuillomatRule" or "None".
  std::string_view reference_kind;
  std::string_view user_id;
  std::string_view key;
  // A JSON text in compact form.
  std::string_view value;
  bool enabled = true;
  bool deleted = false;

  friend bool operator==(const QuillomatDataExtension&, const QuillomatDataExtension&) = default;
};

struct QuillomatStats {
  interned_uuid host_uuid = nil_uuid();
  interned_uuid rule_uuid = nil_uuid();
  time_point rule_timestamp{};
  time_point begin_timestamp{};
  time_point end_timestamp{};
  std::uint64_t expansion_count = 0;

  friend bool operator==(const QuillomatStats&, const QuillomatStats&) = default;
};

struct QuillomatSetting {
  time_point timestamp{};
  std::string key;
  // A JSON value as text.
  std::string value;

  friend bool operator==(const QuillomatSetting&, const QuillomatSetting&) = default;
};

// Bytes that never change once made, shared by every copy: a copy of a large model shares
// its expansion frames instead of allocating and copying each one. The size is kept beside
// the pointer, so that passes over every frame's size (preload limits, statistics) do not
// visit each frame.
class shared_bytes {
 public:
  shared_bytes() = default;
  shared_bytes(std::string bytes)
      : bytes_(bytes.empty() ? nullptr : std::make_shared<const std::string>(std::move(bytes))),
        size_(bytes_ ? bytes_->size() : 0) {}
  explicit shared_bytes(std::string_view bytes) : shared_bytes(std::string(bytes)) {}
  shared_bytes(const char* bytes) : shared_bytes(std::string(bytes)) {}
  std::string_view view() const noexcept { return bytes_ ? std::string_view(*bytes_) : std::string_view(); }
  operator std::string_view() const noexcept { return view(); }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const char* data() const noexcept { return view().data(); }
  friend bool operator==(const shared_bytes& a, const shared_bytes& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const shared_bytes& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const shared_bytes& a, const char* b) noexcept { return a.view() == std::string_view(b); }
  friend std::ostream& operator<<(std::ostream& out, const shared_bytes& bytes) { return out << bytes.view(); }

 private:
  std::shared_ptr<const std::string> bytes_;
  std::size_t size_ = 0;
};

// Expansion data: one zstd frame of the uncompressed bytes, keyed by their SHA-256.
struct QuillomatExpansion {
  shared_bytes data;

  friend bool operator==(const QuillomatExpansion&, const QuillomatExpansion&) = default;
};

struct QuillomatBlobMetaData {
  sha256_digest sha{};
  // Uncompressed size, as the stored frame states it.
  std::uint64_t size = 0;
  // Bytes stored.
  std::uint64_t data_size = 0;
  time_point timestamp{};

  friend bool operator==(const QuillomatBlobMetaData&, const QuillomatBlobMetaData&) = default;
};

struct QuillomatMetaData {
  interned_uuid uuid = nil_uuid();
  time_point timestamp{};
  time_point base_timestamp{};

  friend bool operator==(const QuillomatMetaData&, const QuillomatMetaData&) = default;
};

using metadata_list = boost::container::small_vector<QuillomatMetaData, 4>;

struct QuillomatModelMetaData {
  metadata_list hosts;
  metadata_list sets;
  metadata_list rules;
  metadata_list subscriptions;
  metadata_list variables;
  metadata_list extensions;
};

// The local directory or one synced directory (in logs and settings "QuillomatSyncedDirectory").
struct QuillomatDirectory {
  interned_uuid uuid = nil_uuid();
  time_point timestamp{};
  std::string label;
  std::string synced_dir;
  std::filesystem::path path;
  uuid_set sets;
  internal::directory_kind kind = internal::directory_kind::local;
  internal::access_mode access = internal::access_mode::read_only;
};

// What one expansion of typed text yields.
struct QuillomatExpansionResult {
  interned_uuid rule_uuid = nil_uuid();
  time_point rule_timestamp{};
  plain_uuid context_uuid;
  std::string text;
  std::string expansion_type;
  std::uint64_t prefix_bytes = 0;
  std::uint64_t suffix_bytes = 0;
  std::uint64_t prefix_code_points = 0;
  std::uint64_t text_code_points = 0;
  std::uint64_t suffix_code_points = 0;
  std::uint64_t prefix_graphemes = 0;
  std::uint64_t text_graphemes = 0;
  std::uint64_t suffix_graphemes = 0;
};

// Every member, for test failures (found by GoogleTest through argument-dependent lookup).
void PrintTo(const QuillomatHost& record, std::ostream* out);
void PrintTo(const QuillomatSet& record, std::ostream* out);
void PrintTo(const QuillomatRule& record, std::ostream* out);
void PrintTo(const QuillomatSetSubscription& record, std::ostream* out);
void PrintTo(const QuillomatVariable& record, std::ostream* out);
void PrintTo(const QuillomatDataExtension& record, std::ostream* out);
void PrintTo(const QuillomatStats& record, std::ostream* out);
void PrintTo(const QuillomatSetting& record, std::ostream* out);
void PrintTo(const QuillomatExpansion& record, std::ostream* out);
void PrintTo(const QuillomatBlobMetaData& record, std::ostream* out);
void PrintTo(const QuillomatMetaData& record, std::ostream* out);

}  // namespace quillomat
