/*
 * Reads and writes the .qset container: a fixed binary prefix, a JSON header and a payload.
 * Writing compresses, scrambles and then hashes the payload before the header that carries the
 * hash is built; reading checks prefix, header and hash in that order and only then opens the
 * payload. The format functions work on bytes in memory and report failures as qset_error values,
 * while the file functions at the end bound what is read and replace a target by renaming. Sets
 * are also prepared for export here, by dropping exporter-only members and shrinking deleted
 * rules.
 */
#include "import/QuillomatQsetFile.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <system_error>
#include <type_traits>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <zstd.h>

#include "foundation/BoostUtilsUuid.h"
#include "foundation/StringUtilsBytes.h"

namespace quillomat {

namespace {

// Members removed from each exported set; host_uuid is removed from its live rules as well.
constexpr std::string_view exporter_only_members[] = {
    "publication_file_path", "publication_script_path", "publication_url",
    "publication_recommended_interval_secs", "publication_timestamp", "host_uuid",
};

// Little-endian: the bytes 02 01 give 258. The casts to unsigned char keep bytes from 0x80 up from
// being sign-extended into the upper half. The caller must have checked that at + 1 is inside the
// view.
std::uint16_t read_u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  // Each byte is widened to 32 bits before the shift, since shifting a promoted int by 24 could
  // reach its sign bit. 10 01 00 00 in hex gives 272.
  for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

// The counterpart of the readers above: 258 with size 2 appends 02 01. Bits beyond size bytes are
// dropped without notice, so the caller checks the range; size may be at most 8.
void append_le(std::string& out, std::uint64_t v, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A missing member and one of another type both give an empty string, so a header with an odd
// member can still be read.
std::string string_or_empty(const boost::json::object& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->value().is_string()) return {};
  const boost::json::string& s = it->value().get_string();
  return std::string(s.data(), s.size());
}

// This version of the JSON library's erase moves the last member into the gap; the payload
// keeps the member order of the model document.
template <typename Drop>
void erase_members_keeping_order(boost::json::object& object, Drop drop) {
  bool any = false;
  // Looks first, so an object with nothing to drop is not rebuilt.
  for (const auto& member : object) any = any || drop(std::string_view(member.key()));
  if (!any) return;
  // Uses the object's own storage. The JSON library moves values cheaply only within one storage
  // and copies them between different ones.
  boost::json::object kept(object.storage());
  kept.reserve(object.size());
  for (auto& member : object) {
    if (!drop(std::string_view(member.key()))) kept.emplace(member.key(), std::move(member.value()));
  }
  object = std::move(kept);
}

// A number truncated toward zero, when that is a finite value in the range of T.
template <typename T>
std::optional<T> whole_number_in_range(const boost::json::value& value) {
  constexpr auto lo = std::numeric_limits<T>::min();
  constexpr auto hi = std::numeric_limits<T>::max();
  if (value.is_int64()) {
    const std::int64_t v = value.get_int64();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0) return std::nullopt;
    }
    // Compared as unsigned after the sign is known, so no mixed-sign comparison takes place. For
    // uint32_t, 4294967296 is refused. Negative values reach the cast only for a signed T, which
    // here is int64_t and holds them all.
    if (v >= 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(hi)) return std::nullopt;
    return static_cast<T>(v);
  }
  if (value.is_uint64()) {
    const std::uint64_t v = value.get_uint64();
    if (v > static_cast<std::uint64_t>(hi)) return std::nullopt;
    return static_cast<T>(v);
  }
  if (value.is_double()) {
    // Truncated before the range is tested, so -0.5 becomes zero and is accepted even for an
    // unsigned T, while -1.5 becomes -1 and is refused.
    const double d = std::trunc(value.get_double());
    if (!std::isfinite(d)) return std::nullopt;
    // Both bounds are compared as doubles that are exact: lo is 0 or -2^63, hi + 1 a power of two.
    const double upper = static_cast<double>(hi / 2 + 1) * 2.0;
    // For uint32_t, upper is 4294967296, so 4294967295.7 passes as 4294967295. For int64_t the
    // maximum itself would round up to 2^63 as a double; testing against upper with >= keeps 2^63
    // out, where the cast would be undefined.
    if (d < static_cast<double>(lo) || d >= upper) return std::nullopt;
    return static_cast<T>(d);
  }
  return std::nullopt;
}

// Strict JSON: no comments, no trailing commas, valid UTF-8, nesting at most 32 levels. The
// header is a file format of its own, not one of the documents the host hands in.
boost::json::value parse_header_text(std::string_view text, boost::system::error_code& ec) {
  boost::json::parse_options options;
  options.max_depth = 32;
  options.allow_comments = false;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = false;
  return boost::json::parse(boost::json::string_view(text.data(), text.size()), ec, {}, options);
}

// The payload as stored, opened. A frame stating 0 bytes is an empty payload; a frame whose
// size is unknown or that is malformed is not decompressible.
qset_result<std::string> open_payload(std::string_view stored, std::uint16_t flags, std::uint64_t max_payload) {
  // Undoes the writer's steps in reverse: unscrambling first, then decompression. The same
  // function serves both directions, so it must remain its own inverse.
  std::string bytes = (flags & qset_flag_scrambled) ? scramble_bytes(stored) : std::string(stored);
  if (!(flags & qset_flag_compressed)) {
    if (bytes.size() > max_payload) return qset_error::payload_too_large;
    return bytes;
  }
  // No stored bytes at all count as an empty payload. This must come before the frame is examined,
  // since zero bytes are not a valid frame.
  if (bytes.empty()) return std::string{};
  const unsigned long long stated = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
  if (stated == ZSTD_CONTENTSIZE_UNKNOWN || stated == ZSTD_CONTENTSIZE_ERROR) {
    return qset_error::payload_not_decompressible;
  }
  // The stated size is refused before anything is decompressed, so a small file cannot demand a
  // huge buffer.
  if (stated > max_payload) return qset_error::payload_too_large;
  if (stated == 0) {
    // The general decompressor cannot tell empty content from failure; check the frame here.
    char sink = 0;
    // One byte of room is enough to tell the cases apart: a truly empty frame yields 0, and a
    // frame that has content after all yields an error or a count above 0.
    const std::size_t n = ZSTD_decompress(&sink, 1, bytes.data(), bytes.size());
    if (ZSTD_isError(n) || n != 0) return qset_error::payload_not_decompressible;
    return std::string{};
  }
  std::string text = zstd_decompress(bytes, static_cast<std::size_t>(max_payload));
  // The stated size is above 0 here, so an empty result from a failed decompression is caught by
  // the same comparison as a wrong length.
  if (text.size() != stated) return qset_error::payload_not_decompressible;
  return text;
}

}  // namespace

// A fraction is cut off, so 3600.9 gives 3600. A negative number, one too large or a value that is
// not a number gives nothing.
std::optional<std::uint32_t> check_interval_from_json(const boost::json::value& value) {
  return whole_number_in_range<std::uint32_t>(value);
}

// Lenient on purpose of the data it reads: only a value that is not an object is an error. Missing
// or mistyped members become empty, and other members are ignored.
qset_result<QsetHeader> header_from_json(const boost::json::value& value) {
  if (!value.is_object()) return qset_error::malformed_header;
  const boost::json::object& object = value.get_object();
  QsetHeader header;
  header.publication_date = string_or_empty(object, "publication_date");
  header.generator = string_or_empty(object, "generator");
  header.payload_hash = string_or_empty(object, "payload_hash");
  // Kept optional, so an absent address differs from one given as an empty string.
  if (const auto it = object.find("redirect_url"); it != object.end() && it->value().is_string()) {
    const boost::json::string& s = it->value().get_string();
    header.redirect_url = std::string(s.data(), s.size());
  }
  if (const auto it = object.find("check_interval"); it != object.end()) {
    header.check_interval = check_interval_from_json(it->value());
  }
  if (const auto it = object.find("sets"); it != object.end() && it->value().is_array()) {
    for (const boost::json::value& element : it->value().get_array()) {
      // Elements that are not objects are skipped, so positions in header.sets may differ from
      // those in the JSON array.
      if (!element.is_object()) continue;
      const boost::json::object& set = element.get_object();
      QsetSetSummary summary;
      summary.uuid = string_or_empty(set, "uuid");
      summary.name = string_or_empty(set, "name");
      summary.description = string_or_empty(set, "description");
      summary.timestamp = string_or_empty(set, "timestamp");
      if (const auto count = set.find("rule_count"); count != set.end()) {
        // Display data, so a bad count does not fail the header: "12" as a string, a number out of
        // range and -5 all end up as 0.
        summary.rule_count = whole_number_in_range<std::int64_t>(count->value()).value_or(0);
        if (summary.rule_count < 0) summary.rule_count = 0;
      }
      header.sets.push_back(std::move(summary));
    }
  }
  return header;
}

// Changes the set in place and returns the number of live rules. With three live rules and one
// deleted it writes 3 and 1 and returns 3; without a "rules" array both counts are 0. Elements
// that are not objects stay and are not counted.
std::uint64_t sanitize_exported_set(boost::json::object& set) {
  erase_members_keeping_order(set, [](std::string_view key) {
    return std::find(std::begin(exporter_only_members), std::end(exporter_only_members), key) !=
           std::end(exporter_only_members);
  });
  std::uint64_t live = 0;
  std::uint64_t deleted = 0;
  if (const auto it = set.find("rules"); it != set.end() && it->value().is_array()) {
    for (boost::json::value& element : it->value().get_array()) {
      if (!element.is_object()) continue;
      boost::json::object& rule = element.get_object();
      const auto flag = rule.find("deleted");
      if (flag != rule.end() && flag->value().is_bool() && flag->value().get_bool()) {
        // The reduced object is complete before the assignment destroys the one that rule refers
        // to; rule must not be used after this line. The element's own storage lets the result be
        // moved in.
        element = internal::reduce_deleted_rule(rule, element.storage());
        ++deleted;
      } else {
        erase_members_keeping_order(rule, [](std::string_view key) { return key == "host_uuid"; });
        ++live;
      }
    }
  }
  // Set after the members were dropped, and overwrites counts the set already had.
  set["rules_count"] = live;
  set["deleted_rules_count"] = deleted;
  return live;
}

namespace internal {

// Keeps what identifies a deleted rule and dates its deletion, without its content. A key missing
// in the source is left out of the result too.
boost::json::object reduce_deleted_rule(const boost::json::object& rule, boost::json::storage_ptr storage) {
  boost::json::object reduced(storage);
  for (std::string_view key : {"uuid", "set_uuid", "timestamp", "base_timestamp"}) {
    if (const auto it = rule.find(key); it != rule.end()) reduced.emplace(key, it->value());
  }
  reduced.emplace("deleted", true);
  return reduced;
}

// The member names must match those header_from_json reads. The nested objects and the array share
// one storage, so moving them into their parent copies nothing.
boost::json::value header_to_json(const QsetHeader& header, boost::json::storage_ptr storage) {
  boost::json::object object(storage);
  object.emplace("publication_date", header.publication_date);
  object.emplace("generator", header.generator);
  object.emplace("payload_hash", header.payload_hash);
  if (header.redirect_url) object.emplace("redirect_url", *header.redirect_url);
  if (header.check_interval) object.emplace("check_interval", static_cast<std::uint64_t>(*header.check_interval));
  boost::json::array sets(storage);
  sets.reserve(header.sets.size());
  for (const QsetSetSummary& summary : header.sets) {
    boost::json::object set(storage);
    set.emplace("uuid", summary.uuid);
    set.emplace("name", summary.name);
    set.emplace("description", summary.description);
    set.emplace("timestamp", summary.timestamp);
    set.emplace("rule_count", summary.rule_count);
    sets.emplace_back(std::move(set));
  }
  object.emplace("sets", std::move(sets));
  return object;
}

std::string_view qset_error_message(qset_error error) {
  switch (error) {
    case qset_error::bad_magic: return "not a .qset file (bad magic)";
    case qset_error::unsupported_version: return "unsupported .qset container version";
    case qset_error::truncated: return "truncated .qset file";
    case qset_error::header_too_large: return "header exceeds the allowed maximum";
    case qset_error::malformed_header: return "malformed .qset header";
    case qset_error::payload_hash_mismatch: return "payload hash mismatch (file is corrupted)";
    case qset_error::payload_too_large: return "decompressed payload exceeds the allowed maximum";
    case qset_error::payload_not_decompressible: return "payload could not be decompressed";
  }
  // Reached by a value without a case above, which gets an empty text.
  return {};
}

std::optional<std::string> write_qset_file(std::string_view payload_text, QsetHeader header) {
  std::string stored = zstd_compress(payload_text);
  // Every frame, even that of an empty text, has a header: nothing means the compression failed.
  if (stored.empty()) return std::nullopt;
  stored = scramble_bytes(stored);
  // The hash covers the bytes as stored, compressed and scrambled, so a reader can check them
  // before opening them. It replaces whatever hash the caller left in the header, and must be set
  // before the header is serialized.
  header.payload_hash = to_sha256_str(sha256(stored));
  const std::string header_text = boost::json::serialize(header_to_json(header));
  // The length field in the prefix has four bytes, and append_le would cut off a larger value.
  if (header_text.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

  std::string out;
  out.reserve(qset_prefix_size + header_text.size() + stored.size());
  out.append(qset_magic);
  append_le(out, qset_container_version, 2);
  append_le(out, qset_flag_compressed | qset_flag_scrambled, 2);
  append_le(out, header_text.size(), 4);
  out.append(header_text);
  out.append(stored);
  return out;
}

qset_result<QsetPrefix> check_qset_prefix(std::string_view bytes) {
  // Must come first: the reads below go to fixed offsets. A file shorter than the prefix is
  // therefore truncated, whatever its first bytes are.
  if (bytes.size() < qset_prefix_size) return qset_error::truncated;
  if (bytes.substr(0, qset_magic.size()) != qset_magic) return qset_error::bad_magic;
  // Version at 8, flags at 10 and header length at 12, in the order write_qset_file appends them.
  QsetPrefix prefix{read_u16(bytes, 8), read_u16(bytes, 10), read_u32(bytes, 12)};
  if (prefix.version != qset_container_version) return qset_error::unsupported_version;
  return prefix;
}

namespace {

struct header_and_prefix {
  QsetPrefix prefix;
  QsetHeader header;
};

qset_result<header_and_prefix> read_prefix_and_header(std::string_view bytes, std::uint64_t max_header) {
  qset_result<QsetPrefix> prefix = check_qset_prefix(bytes);
  if (!prefix) return prefix.error();
  const std::uint64_t length = prefix->header_length;
  // Tested before the length is compared with the data, so an oversized header is reported as such
  // even when only the prefix was read.
  if (length > max_header) return qset_error::header_too_large;
  // The subtraction cannot wrap, because check_qset_prefix has refused anything shorter than the
  // prefix.
  if (bytes.size() - qset_prefix_size < length) return qset_error::truncated;
  boost::system::error_code ec;
  const boost::json::value value = parse_header_text(bytes.substr(qset_prefix_size, length), ec);
  if (ec) return qset_error::malformed_header;
  qset_result<QsetHeader> header = header_from_json(value);
  if (!header) return header.error();
  return header_and_prefix{*prefix, std::move(*header)};
}

}  // namespace

// Needs the prefix and the whole header but no payload, so it can work on what
// read_qset_header_bytes returns.
qset_result<QsetHeader> read_qset_header(std::string_view bytes, std::uint64_t max_header) {
  qset_result<header_and_prefix> read = read_prefix_and_header(bytes, max_header);
  if (!read) return read.error();
  return std::move(read->header);
}

qset_result<QsetContents> read_qset_file(std::string_view bytes, std::uint64_t max_header,
                                         std::uint64_t max_payload) {
  qset_result<header_and_prefix> read = read_prefix_and_header(bytes, max_header);
  if (!read) return read.error();
  // Everything after the header is the payload. The header was found to lie within the bytes, so
  // the offset is at most their size, and at the end it gives an empty view.
  const std::string_view stored = bytes.substr(qset_prefix_size + read->prefix.header_length);
  // Compared before the payload is opened, so damaged bytes do not reach the decompressor.
  if (to_sha256_str(sha256(stored)) != read->header.payload_hash) return qset_error::payload_hash_mismatch;
  qset_result<std::string> payload = open_payload(stored, read->prefix.flags, max_payload);
  if (!payload) return payload.error();
  return QsetContents{std::move(read->header), std::move(*payload)};
}

// ---- files ----

std::optional<std::string> read_qset_file_bytes(const std::filesystem::path& path, std::uint64_t max_header,
                                                std::uint64_t max_payload) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  // Limits near the maximum must not wrap the bound around to a small one.
  const std::uint64_t limit_rest = std::numeric_limits<std::uint64_t>::max() - qset_prefix_size;
  // With max_header at the 64-bit maximum the plain sum would wrap; here the bound becomes the
  // maximum instead and no longer limits the size.
  const std::uint64_t bound = max_header > limit_rest || max_payload > limit_rest - max_header
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : qset_prefix_size + max_header + max_payload;
  // Half of size_t keeps the size convertible to the signed count that read() takes.
  if (size > bound || size > std::numeric_limits<std::size_t>::max() / 2) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
  // A file that grew since its size was taken is not the file that was measured.
  if (in.peek() != std::ifstream::traits_type::eof()) return std::nullopt;
  return bytes;
}

std::optional<std::string> read_qset_header_bytes(const std::filesystem::path& path, std::uint64_t max_header) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(qset_prefix_size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  // A file shorter than the prefix is not an error here; the caller's own check reports it as
  // truncated.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  const qset_result<QsetPrefix> prefix = check_qset_prefix(bytes);
  // Returns the bytes read so far instead of failing, because the caller repeats these checks and
  // gets the exact reason. Nothing is returned only when the file could not be read.
  if (!prefix || prefix->header_length > max_header) return bytes;
  // Read in pieces, so that a header length beyond the end of the file allocates no more
  // than the file holds.
  std::uint64_t left = prefix->header_length;
  char buffer[65536];
  while (left > 0 && in) {
    // A header of 100000 bytes is read as 65536 and then 34464.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buffer));
    in.read(buffer, static_cast<std::streamsize>(want));
    if (in.bad()) return std::nullopt;
    const auto got = static_cast<std::size_t>(in.gcount());
    bytes.append(buffer, got);
    left -= got;
    // The file ended early. The short result is returned, and read_qset_header then answers
    // truncated.
    if (got < want) break;
  }
  return bytes;
}

qset_write_status write_qset_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temporary = path;
  // The temporary file lies beside the target, so the rename stays within one directory, and the
  // random part keeps two writers from sharing a name.
  temporary += "." + to_string(random_uuid()) + ".tmp";
  std::error_code ec;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return qset_write_status::cannot_create;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    out.close();
    // Tested after close, because buffered data may fail to be written only at flush or close.
    if (!out) {
      std::filesystem::remove(temporary, ec);
      return qset_write_status::write_failed;
    }
  }
  // Puts the finished file in place in one step; until then an existing target keeps its old
  // content. If the rename fails, the temporary file is removed.
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return qset_write_status::write_failed;
  }
  return qset_write_status::ok;
}

}  // namespace internal
}  // namespace quillomat
