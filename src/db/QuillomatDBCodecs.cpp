// Column codecs: blob literals (with the compressed and scrambled protected texts), and the
// extractors that turn a row's column texts back into typed values with a default.

#include <array>
#include <charconv>
#include <cstring>
#include <span>
#include <string>
#include <system_error>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "db/QuillomatDBInternal.h"
#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "foundation/StringUtilsBytes.h"
#include "foundation/StringUtilsUrl.h"

namespace quillomat::internal {

namespace {

// The column's text; nothing for a missing column or an empty text.
std::optional<std::string_view> column(const db_record& record, std::string_view key) {
  // The result is a view, not a copy, so it must not outlive the record's text. Callers may use
  // front() and back() on it, because an empty text never gets through.
  const auto found = record.find(key);
  if (found == record.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

// Most protected texts are empty; their frame is always the same, so it is made once.
const std::string& empty_frame() {
  // A function-local static is initialised once even when several threads arrive together. Reading
  // compares against the same frame to recognise an empty text.
  static const std::string frame = zstd_compress({});
  return frame;
}

std::string prepare_bytes(std::string_view bytes, bool scramble, bool compress) {
  // Compression comes before scrambling, and extract_blob_string undoes the two in reverse order.
  // Changing the order here would make stored texts unreadable.
  std::string data = !compress ? std::string(bytes) : bytes.empty() ? empty_frame() : zstd_compress(bytes);
  // The key is the low 16 bits of the length after compression, so 65540 bytes give 4. Scrambling
  // works in place, so the reader sees the same length and derives the same key without it being
  // stored.
  if (scramble) scramble_bytes_in_place(data, static_cast<std::uint16_t>(data.size() & 0xFFFF));
  return data;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of X'..' (hex digits only; an odd count gives no bytes), in one plain pass: blob
// texts run to many megabytes.
std::optional<std::string> decode_hex_literal(std::string_view text) {
  // The shortest literal is X'' with three characters. Checking the length first keeps text[1] and
  // the subtraction below within range.
  if (text.size() < 3 || (text[0] != 'x' && text[0] != 'X') || text[1] != '\'' || text.back() != '\'') {
    return std::nullopt;
  }
  const std::string_view digits = text.substr(2, text.size() - 3);
  std::string bytes;
  bytes.resize(digits.size() / 2);
  // Takes whole pairs only, so an odd last digit is left for the check after the loop.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    const int high = hex_value(digits[i]);
    const int low = hex_value(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i / 2] = static_cast<char>(high << 4 | low);
  }
  // The odd digit must still be a hex digit: X'ABC' gives an empty string, while X'ABG' gives
  // nothing and lets the caller try another form.
  if (digits.size() % 2 != 0) {
    if (hex_value(digits.back()) < 0) return std::nullopt;
    return std::string();
  }
  return bytes;
}

// A hex literal of exactly out.size() bytes, decoded without an allocation: the loads read
// three UUIDs and a digest a row.
bool decode_fixed_hex_literal(std::string_view text, std::span<char> out) {
  // Two digits a byte plus X and two quotes: 35 characters for a UUID, 67 for a digest. A text of
  // another length is refused here and left to the general decoder.
  if (text.size() != 2 * out.size() + 3 || (text[0] != 'x' && text[0] != 'X') || text[1] != '\'' ||
      text.back() != '\'')
    return false;
  // The digits start at index 2, after X and the quote. A bad digit can leave out partly filled,
  // so its content counts only when the result is true.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_value(text[2 + 2 * i]);
    const int low = hex_value(text[3 + 2 * i]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<char>(high << 4 | low);
  }
  return true;
}

}  // namespace

// Hex digits need no escaping inside the quotes, so the result can go straight into a script.
// Empty input without compression gives X''.
std::string sql_blob_literal(std::string_view bytes, bool scramble, bool compress) {
  const std::string data = prepare_bytes(bytes, scramble, compress);
  std::string literal;
  literal.reserve(2 * data.size() + 4);
  literal += "X'";
  literal += bytes_to_hex(data);
  literal += '\'';
  return literal;
}

// Wraps the text in a call of SQLite's base64 function, which turns it back into a blob when the
// script runs. Three bytes take four characters here against six in hex, which counts for large
// data.
std::string sql_base64_literal(std::string_view bytes, bool scramble, bool compress) {
  return base64_encode(prepare_bytes(bytes, scramble, compress), "base64('", "')");
}

db_result<std::string> sqlite_from_blob_literal(std::string_view text) {
  // Three forms are tried in turn: a quoted text, returned without its outer quotes, then X'..',
  // then bare base64 as the BASE64 columns deliver it. Requiring two characters keeps a lone quote
  // from counting as both the opening and the closing one.
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
    return std::string(text.substr(1, text.size() - 2));
  }
  if (auto bytes = decode_hex_literal(text)) return std::move(*bytes);
  if (auto decoded = base64_decode_checked(text)) return std::move(*decoded);
  QLOG_WARN("invalid blob literal: {}", text.substr(0, 256));
  return db_error::invalid_literal;
}

// A value that does not fit T is a conversion error, not a truncation: "300" read as std::uint8_t
// is logged and gives the default. A missing or empty column gives the default without a log
// entry.
template <typename T>
T extract_integer(const db_record& record, std::string_view key, T default_value) {
  const auto text = column(record, key);
  if (!text) return default_value;
  T value = 0;
  const auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc()) {
    QLOG_WARN("extract key '{}' as integer: '{}' conversion error: {}", key, *text, std::make_error_code(ec).message());
    return default_value;
  }
  return value;
}

// The template's body is visible in this source file alone, so a further integer type needs its
// own instantiation here, or its users will not link.
template std::uint8_t extract_integer<std::uint8_t>(const db_record&, std::string_view, std::uint8_t);
template std::uint32_t extract_integer<std::uint32_t>(const db_record&, std::string_view, std::uint32_t);
template std::uint64_t extract_integer<std::uint64_t>(const db_record&, std::string_view, std::uint64_t);

double extract_floating_point(const db_record& record, std::string_view key, double default_value) {
  const auto text = column(record, key);
  if (!text) return default_value;
  double value = 0;
  // from_chars ignores the locale, so the decimal separator is a point whatever the host's
  // settings are.
  const auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc()) {
    QLOG_WARN("extract key '{}' as floating point: '{}' conversion error: {}", key, *text,
              std::make_error_code(ec).message());
    return default_value;
  }
  return value;
}

time_point extract_time_stamp(const db_record& record, std::string_view key, time_point default_value) {
  const auto text = column(record, key);
  if (!text) return default_value;
  // Signed, so times before 1970 can be read as well. The text counts milliseconds: "1000" is one
  // second after the epoch.
  std::int64_t ms = 0;
  const auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), ms);
  if (ec != std::errc()) {
    QLOG_WARN("extract key '{}' as timestamp: '{}' conversion failed", key, *text);
    return default_value;
  }
  return from_epoch_milliseconds(ms);
}

interned_uuid extract_blob_uuid(const db_record& record, std::string_view key, interned_uuid default_value) {
  const auto text = column(record, key);
  // QUOTE writes an SQL NULL as the bare word NULL. That is an ordinary absent value, so it gives
  // the default without a warning.
  if (!text || *text == "NULL") return default_value;
  // The usual X'..' form is decoded into a stack buffer. Any other form falls through to the
  // general decoder, whose result must be exactly 16 bytes.
  if (std::array<char, 16> fixed{}; decode_fixed_hex_literal(*text, fixed))
    return uuid_from_bytes(std::string_view(fixed.data(), fixed.size()));
  const auto bytes = sqlite_from_blob_literal(*text);
  if (!bytes || bytes->size() != 16) {
    QLOG_WARN("extract key '{}' as UUID: '{}' conversion failed", key, *text);
    return default_value;
  }
  return uuid_from_bytes(*bytes);
}

sha256_digest extract_blob_sha(const db_record& record, std::string_view key, sha256_digest default_value) {
  const auto text = column(record, key);
  if (!text || *text == "NULL") return default_value;
  if (std::array<char, 32> fixed{}; decode_fixed_hex_literal(*text, fixed)) {
    if (const auto digest = sha256_digest_from_bytes(std::string_view(fixed.data(), fixed.size()))) return *digest;
  }
  const auto bytes = sqlite_from_blob_literal(*text);
  // Undecodable text and decoded bytes that make no digest both end as an empty optional, so one
  // check covers the two failures.
  const auto digest = bytes ? sha256_digest_from_bytes(*bytes) : std::nullopt;
  if (!digest) {
    QLOG_WARN("extract key '{}' as SHA: '{}' conversion failed", key, text->substr(0, 256));
    return default_value;
  }
  return *digest;
}

// A missing column, NULL and an undecodable text all give an empty string, so the caller cannot
// tell them from a stored empty text; only the undecodable one is logged.
std::string extract_blob_string(const db_record& record, std::string_view key, bool scrambled, bool compressed) {
  const auto text = column(record, key);
  if (!text || *text == "NULL") return {};
  auto bytes = sqlite_from_blob_literal(*text);
  if (!bytes) {
    QLOG_WARN("extract key '{}' as blob: '{}' conversion failed", key, text->substr(0, 256));
    return {};
  }
  std::string data = std::move(*bytes);
  // Must run before decompression, with the length of the bytes as stored, because the writer
  // scrambled the finished frame and took its key from that length.
  if (scrambled) scramble_bytes_in_place(data, static_cast<std::uint16_t>(data.size() & 0xFFFF));
  // Stored frames come from other hosts too: the default size limit applies.
  if (compressed) return data == empty_frame() ? std::string() : zstd_decompress(data);
  return data;
}

std::string extract_string(const db_record& record, std::string_view key, std::string_view default_value) {
  // Looks the key up directly instead of through column(), so a column that is present but empty
  // stays empty. The default stands in only for a missing column.
  const auto found = record.find(key);
  if (found == record.end()) return std::string(default_value);
  return std::string(found->second);
}

string_map extract_json_map(const db_record& record, string_pool& pool, std::string_view key,
                            string_map default_value) {
  const auto text = column(record, key);
  if (!text) return default_value;
  return map_from_json_string(*text, pool);
}

string_list extract_json_list(const db_record& record, string_pool& pool, std::string_view key,
                              string_list default_value) {
  const auto text = column(record, key);
  if (!text) return default_value;
  return vector_from_json_string(*text, pool);
}

boost::urls::url extract_url(const db_record& record, std::string_view key, boost::urls::url default_value) {
  const auto text = column(record, key);
  if (!text) return default_value;
  return parse_url(*text);
}

// Accepts two shapes: an object gives each member's converted value, and an array of names gives
// each name the converted value of true. A text in neither kind of brackets leaves the default as
// it is.
bool_map extract_json_bool_map(const db_record& record, const json_bool_converter& converter, std::string_view key,
                               bool_map default_value) {
  bool_map result = std::move(default_value);
  const auto text = column(record, key);
  if (!text) return result;
  if (text->front() == '{' && text->back() == '}') {
    // Cleared before parsing, so a text in braces that fails to parse gives an empty map and not
    // the default.
    result.clear();
    boost::system::error_code ec;
    const boost::json::value value = parse_json(*text, make_json_arena(), ec);
    if (ec) {
      QLOG_ERROR("parsing string map from JSON failed with error: {}", ec.message());
      return result;
    }
    const boost::json::object* object = value.if_object();
    if (object == nullptr) {
      QLOG_ERROR("string map JSON is not of an object but a {}", boost::json::to_string(value.kind()));
      return result;
    }
    result.reserve(object->size());
    for (const auto& member : *object) {
      result.emplace(std::string(member.key()), converter(member.value()));
    }
    return result;
  }
  if (text->front() == '[' && text->back() == ']') {
    string_pool names;
    const string_list list = vector_from_json_string(*text, names);
    result.clear();
    const boost::json::value yes(true);
    // The keys are copied into strings of their own, because the local pool goes at the end of
    // this block. A name listed twice gives one entry.
    for (std::string_view name : list) result.emplace(std::string(name), converter(yes));
  }
  return result;
}

}  // namespace quillomat::internal
