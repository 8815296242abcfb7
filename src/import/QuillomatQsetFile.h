#pragma once
// The set package container (".qset"): a 16-byte prefix (magic, version, flags, header
// length), a JSON header readable on its own, and the payload: the sets as JSON, compressed
// and scrambled. Reading and writing work on whole files held in memory; the file helpers
// at the end bound what is read and replace the target in one step.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "foundation/ValueOrError.h"

namespace quillomat {

// The stored codes are part of the interface (the preflight maps them to its reasons).
enum class qset_error : std::uint8_t {
  bad_magic = 0,
  unsupported_version = 1,
  truncated = 2,
  header_too_large = 3,
  malformed_header = 4,
  payload_hash_mismatch = 5,
  payload_too_large = 6,
  payload_not_decompressible = 7,
};

// A value or the error that kept it from being made.
template <typename T>
using qset_result = value_or_error<T, qset_error>;

// One set as the header lists it; informational, the import reads the payload.
struct QsetSetSummary {
  std::string uuid;
  std::string name;
  std::string description;
  std::string timestamp;
  std::int64_t rule_count = 0;
  friend bool operator==(const QsetSetSummary&, const QsetSetSummary&) = default;
};

struct QsetHeader {
  std::string publication_date;
  std::string generator;
  // "sha256:" + 64 lower-case hex digits of the stored payload bytes. It detects a damaged
  // file, not a forged one: anybody can recompute it, and it does not cover the header.
  std::string payload_hash;
  std::optional<std::string> redirect_url;
  std::optional<std::uint32_t> check_interval;
  std::vector<QsetSetSummary> sets;
  friend bool operator==(const QsetHeader&, const QsetHeader&) = default;
};

struct QsetPrefix {
  std::uint16_t version = 0;
  std::uint16_t flags = 0;
  std::uint32_t header_length = 0;
};

struct QsetContents {
  QsetHeader header;
  std::string payload;
};

inline constexpr std::string_view qset_magic{"QSET\x0D\x0A\x1A\x0A", 8};
inline constexpr std::size_t qset_prefix_size = 16;
inline constexpr std::uint16_t qset_container_version = 1;
inline constexpr std::uint16_t qset_flag_compressed = 1;
inline constexpr std::uint16_t qset_flag_scrambled = 2;
// The limits of the package import; the preflight uses the header limit alone.
inline constexpr std::uint64_t qset_max_header_size = 0x1000000;
inline constexpr std::uint64_t qset_max_payload_size = 0x10000000;

// Not an object: malformed_header. Every member is optional; one of the wrong type reads as
// absent (texts as empty, rule_count as 0).
qset_result<QsetHeader> header_from_json(const boost::json::value& value);

// A check interval as the header and the export options take it: an integer, or a number
// truncated toward zero, within 0..4294967295; anything else (a text, a negative or too
// large number) is no interval.
std::optional<std::uint32_t> check_interval_from_json(const boost::json::value& value);

// Readies one set object of the model document for a package, in place: drops the members
// that only mean something on the exporting host, reduces deleted rules to their identity,
// drops the host of the others, and adds "rules_count" and "deleted_rules_count". Returns
// the number of live rules.
std::uint64_t sanitize_exported_set(boost::json::object& set);

namespace internal {

// Of a deleted rule only uuid, set_uuid, timestamp and base_timestamp (those present, in
// that order) and "deleted": true.
boost::json::object reduce_deleted_rule(const boost::json::object& rule, boost::json::storage_ptr storage = {});

boost::json::value header_to_json(const QsetHeader& header, boost::json::storage_ptr storage = {});

// The error's text; empty for a code outside the enumeration.
std::string_view qset_error_message(qset_error error);

// The whole package file with flags 3 (compressed, scrambled); header.payload_hash is
// replaced by the digest of the stored payload. Nothing when the payload cannot be
// compressed or the header text does not fit its 32-bit length: a package is never written
// with a payload other than the one given.
std::optional<std::string> write_qset_file(std::string_view payload_text, QsetHeader header);

// The prefix alone: fewer than 16 bytes truncated, a wrong magic bad_magic, a version other
// than 1 unsupported_version.
qset_result<QsetPrefix> check_qset_prefix(std::string_view bytes);

// The prefix and the header; the payload is neither hashed nor opened.
qset_result<QsetHeader> read_qset_header(std::string_view bytes, std::uint64_t max_header);

// The whole file checked and opened. The limits are checked before the work they bound: the
// header length before the parse, the stated content size before the decompression; a
// payload stored uncompressed is bounded by max_payload as well.
qset_result<QsetContents> read_qset_file(std::string_view bytes, std::uint64_t max_header,
                                         std::uint64_t max_payload);

// ---- files ----

// The whole file, or nothing when it cannot be read or is larger than any package the
// limits admit (16 + max_header + max_payload bytes): a huge file is refused before a byte
// of it is read.
std::optional<std::string> read_qset_file_bytes(const std::filesystem::path& path, std::uint64_t max_header,
                                                std::uint64_t max_payload);

// The prefix and, when the prefix is sound and the header length within max_header, the
// header bytes behind it (fewer when the file ends early): what read_qset_header needs,
// without touching the payload. Nothing when the file cannot be opened or read.
std::optional<std::string> read_qset_header_bytes(const std::filesystem::path& path, std::uint64_t max_header);

enum class qset_write_status : std::uint8_t {
  ok = 0,
  // The temporary file beside the target cannot be created.
  cannot_create = 1,
  // Writing, flushing or renaming it over the target failed.
  write_failed = 2,
};

// Writes the bytes to a temporary file in the target's folder and renames it over the target.
// On failure the temporary file is removed and the target is left as it was.
qset_write_status write_qset_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace internal
}  // namespace quillomat
