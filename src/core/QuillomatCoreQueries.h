#pragma once
// The read side of the core for the exports and the JSON commands: counts, record getters as
// JSON, expansion data and blobs, local settings, statistics and metadata, the quick search
// entry points, and the few writers that go with them (blobs, a rule's formatted expansion,
// deleting the settings).
//
// Before initialisation every operation logs "QuillomatCore not initialized" and answers -1
// (counts), false (flags), empty bytes (blobs and expansion data) or that text itself (JSON
// and plain texts). A search-context UUID that is not well formed (empty included) selects
// the core model; a quick search answers from the core model too.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <memory>

#include "foundation/BoostUtilsUuid.h"
#include "foundation/StringUtilsBytes.h"
#include "model/QuillomatModel.h"

namespace quillomat {

// ---- Counts (a count beyond the 32-bit range throws std::overflow_error) ----

std::int64_t count_quillomat_hosts();
std::int64_t count_quillomat_sets(bool include_deleted);
std::int64_t count_quillomat_subscriptions(bool include_deleted);
// Rules of the set in the chosen model; without include_deleted neither rule nor set deleted.
// A malformed set UUID: 0.
std::int64_t count_quillomat_set_rules(std::string_view search_context_uuid, std::string_view set_uuid,
                                       bool include_deleted);

// ---- Records as JSON ----

// The abbreviation text; "" for an unknown rule; the error text for a malformed UUID.
std::string get_abbreviation(std::string_view rule_uuid);
std::string get_all_quillomat_hosts();
std::string get_all_data_extensions();
std::string get_all_quillomat_subscriptions(bool include_deleted);
std::string get_all_quillomat_variables(bool include_deleted);
// The set's rules in rank order, entries [from_incl, to_excl) after filtering, both clamped.
std::string get_all_quillomat_set_rules(std::string_view search_context_uuid, std::string_view set_uuid,
                                        bool include_deleted, std::int32_t from_incl, std::int32_t to_excl);
// Every set's rules of the chosen model, each with "set_uuid" and "set_name".
std::string get_all_quillomat_set_rules_flat(std::string_view search_context_uuid, bool include_deleted,
                                             std::int32_t from_incl, std::int32_t to_excl);
// {"local_sets": [...], "personal_sets": [...], "team_sets": [...]}.
std::string get_all_quillomat_sets(std::string_view search_context_uuid, bool include_deleted);
std::string get_quillomat_host(std::string_view host_uuid);
std::string get_data_extension(std::string_view uuid);
// The rule's JSON with "expansion_encoding", "expansion" and "expansion_sha".
std::string get_quillomat_rule_details(std::string_view rule_uuid);
// The model document reduced to the records of the UUIDs and what they need.
std::string get_model_data_for_uuids(std::span<const std::string_view> uuids);

// ---- Expansion data and blobs ----

// The rule's uncompressed expansion bytes; empty when unknown or not loadable.
std::string get_expansion_data(std::string_view rule_uuid);
std::size_t get_expansion_data_size(std::string_view rule_uuid);
// The rule's MIME type; empty for an unknown rule.
std::string get_expansion_type(std::string_view rule_uuid);
// The blob's bytes from the model's cache, else the local database; empty when absent or
// its bytes do not match the digest.
std::string get_blob_data(const sha256_digest& digest);
std::size_t get_blob_data_size(const sha256_digest& digest);
// Stores the bytes as a blob of the local database; their digest, or nothing on failure.
std::optional<sha256_digest> save_blob_data(std::string_view bytes);
// Makes the RTF bytes the rule's formatted expansion and saves; false when nothing was stored.
bool set_rule_formatted_expansion(std::string_view rule_uuid, std::string_view rtf);

// ---- Local database ----

// Writes the cached statistics first; the statistics summary document.
std::string get_expansion_stats();
std::string get_model_metadata();
// Key to value of every setting; "{}" when none can be read.
std::string get_all_local_settings();
// The newest value of the key; "" when absent.
std::string get_local_setting(std::string_view key);
bool delete_all_local_settings();

// ---- Quick search through the core ----

// Runs a search over the core model and keeps it in the core's ring; nil on failure.
interned_uuid create_search_context(std::string_view search_text, std::string_view search_options_json);
// The hits of a kept quick search as a JSON array.
std::string get_search_result(std::string_view search_context_uuid, std::string_view search_result_options_json);

namespace internal {

inline constexpr const char* not_initialized_text = "QuillomatCore not initialized";

// The model the set and rule getters answer from: a kept regular search's own records, else
// the core model. A well-formed UUID that names no kept search logs a warning.
std::shared_ptr<const QuillomatModel> chosen_query_model(const std::shared_ptr<const QuillomatModel>& core_model,
                                                         std::string_view search_context_uuid);

// The window [begin, end) of n entries: begin = from_incl clamped to [0, n], end = to_excl
// clamped to [begin, n].
struct query_range {
  std::size_t begin = 0;
  std::size_t end = 0;
};
query_range clamp_query_range(std::size_t n, std::int32_t from_incl, std::int32_t to_excl);

// The folder of the host's own database below the local root; empty before initialisation.
std::filesystem::path local_host_directory();

}  // namespace internal
}  // namespace quillomat
