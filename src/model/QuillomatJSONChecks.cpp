/*
 * Checks properties of JSON objects and describes the first failure as one line of text ending in
 * a line feed; an empty string means the check passed. Most of the public functions just fill in a
 * `check` record and hand it to `run`, which walks the names in order and stops at the first
 * problem. The stored time stamp checks add a second pass over the same names, and the unique UUID
 * check carries a map from call to call to find repeats.
 */
#include "model/QuillomatJSONChecks.h"

#include <optional>

#include <absl/time/time.h>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "foundation/DateUtils.h"
#include "foundation/StringUtilsBytes.h"
#include "foundation/StringUtilsUrl.h"
#include "foundation/StringUtilsUtf8.h"

namespace quillomat::internal {

namespace {

std::string_view as_view(const boost::json::string& s) { return {s.data(), s.size()}; }

// The first 100 bytes of a failed value, cut back to the start of a character so the
// error line stays valid UTF-8.
std::string_view cut_value(std::string_view text) {
  constexpr std::size_t limit = 100;
  if (text.size() <= limit) return text;
  // A UTF-8 character has at most three continuation bytes, so three steps back reach its start.
  // If a two-byte character starts at byte 99, byte 100 is its second byte and the cut moves to
  // 99.
  std::size_t n = limit;
  for (int back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; ++back) --n;
  // Still on a continuation byte after three steps, so the text is not valid UTF-8 and no better
  // cut exists; the plain limit is used.
  if ((static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n = limit;
  return text.substr(0, n);
}

// Path `/rules/0`, name `title` and kind `string` give `/rules/0/title string expected`. The empty
// kind has its own form, which avoids a double blank.
std::string missing_line(std::string_view path, std::string_view name, std::string_view what) {
  if (what.empty()) return fmt::format("{}/{} expected\n", path, name);
  return fmt::format("{}/{} {} expected\n", path, name, what);
}

std::string but_is_line(std::string_view path, std::string_view name, std::string_view what, std::string_view is) {
  return fmt::format("{}/{} {} expected but is: {}\n", path, name, what, is);
}

// Numbers held as double fail, even whole ones: a parsed 1.0 is a double. Both integer kinds are
// needed, as values above the signed 64-bit range are held as uint64.
bool is_integer(const boost::json::value& v) { return v.is_int64() || v.is_uint64(); }
bool is_number(const boost::json::value& v) { return v.is_number(); }
bool is_any(const boost::json::value&) { return true; }
// Lets an optional object be given as null as well as left out.
bool is_object_or_null(const boost::json::value& v) { return v.is_object() || v.is_null(); }
bool is_bool(const boost::json::value& v) { return v.is_bool(); }
bool is_object(const boost::json::value& v) { return v.is_object(); }
bool is_string(const boost::json::value& v) { return v.is_string(); }

// An empty text stands for no time stamp and passes.
bool empty_or_time_stamp(std::string_view t) { return t.empty() || is_readable_utc_time_stamp_str(t); }
// Used by the required URL check too, so there the property must exist but may be empty.
bool empty_or_url(std::string_view t) { return t.empty() || is_valid_url(t); }

// A content test needs is_string as `accepts`, because run reads the value as a string before
// calling it. The order of the fields matters, as the callers below fill them by position.
struct check {
  bool required;
  std::string_view what;                           // "boolean", "string", ...; empty for any kind
  bool (*accepts)(const boost::json::value&);      // the kinds that pass
  bool (*content)(std::string_view) = nullptr;     // the test of a string's text, when any
  bool cut = false;                                // print only the first 100 bytes of a failed text
};

// The common loop: the first property that is missing (when required), of a wrong kind or
// whose text fails the content test gives the one line.
std::string run(const check& c, const boost::json::object& object, std::string_view path, property_names names) {
  // Names are tried in the order given, so that order decides which of several problems is
  // reported.
  for (std::string_view name : names) {
    const boost::json::value* v = object.if_contains(boost::json::string_view(name.data(), name.size()));
    if (v == nullptr) {
      if (c.required) return missing_line(path, name, c.what);
      // An absent optional property is fine, but the names after it still have to be checked.
      continue;
    }
    // The kind test has to come before the content test, which reads the value as a string.
    if (!c.accepts(*v)) return but_is_line(path, name, c.what, json_kind_name(*v));
    if (c.content != nullptr) {
      const std::string_view text = as_view(v->get_string());
      if (!c.content(text)) return but_is_line(path, name, c.what, c.cut ? cut_value(text) : text);
    }
  }
  return {};
}

// A silent parse of the UTC millisecond form; the syntax is already known to match.
std::optional<absl::Time> parse_utc(std::string_view text) {
  // The null error argument discards the parser's message. Callers check the syntax first because
  // ParseTime is more lenient: it also takes surrounding blanks and words such as
  // `infinite-future`.
  absl::Time parsed;
  if (!absl::ParseTime("%Y-%m-%d%ET%H:%M:%E*S%Ez", absl::string_view(text.data(), text.size()),
                       absl::UTCTimeZone(), &parsed, nullptr)) {
    return std::nullopt;
  }
  return parsed;
}

}  // namespace

// Gives Boost.JSON's own kind names, so a number where a boolean belongs reads `boolean expected
// but is: int64`.
std::string_view json_kind_name(const boost::json::value& value) {
  const auto name = boost::json::to_string(value.kind());
  return {name.data(), name.size()};
}

// Compares exactly, with case, and returns the end iterator when the word is not in the list.
word_span::iterator json_string_in_list(word_span words, const boost::json::string& s) {
  const std::string_view text = as_view(s);
  for (auto it = words.begin(); it != words.end(); ++it) {
    if (*it == text) return it;
  }
  return words.end();
}

std::string json_word_list_text(word_span words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(',');
    // Serialising quotes and escapes each word, so the words a and b give `["a","b"]`; an empty
    // list gives `[]`.
    out += boost::json::serialize(boost::json::string_view(words[i].data(), words[i].size()));
  }
  out.push_back(']');
  return out;
}

bool is_readable_utc_time_stamp_str(std::string_view text) {
  // The syntax test guards the lenient parser, and the parse in turn can refuse a text that merely
  // looks right.
  if (!is_utc_iso_time_stamp_str(text)) return false;
  const auto parsed = parse_utc(text);
  if (!parsed) return false;
  // The range in which the writers can print a time stamp again.
  static const absl::Time first = *parse_utc("1969-12-31T12:00:00Z");
  // The range is half open: the first moment is accepted and this end is not. Both limits are
  // parsed once, on first use.
  static const absl::Time end = *parse_utc("3001-01-19T22:00:00Z");
  return *parsed >= first && *parsed < end;
}

namespace {

// The readable range starts at noon on the last day of 1969, so true means a time in the twelve
// hours before 1970. Testing for readable first also makes it valid to dereference the parse
// result.
bool before_1970(std::string_view text) {
  static const absl::Time first = absl::UnixEpoch();
  return !text.empty() && is_readable_utc_time_stamp_str(text) && *parse_utc(text) < first;
}

// After the syntax check passed: the first named time stamp that the tables cannot hold.
std::string stored_time_line(const boost::json::object& object, std::string_view path, property_names names) {
  // Missing and non-string values are passed over, as the check that ran before has already judged
  // them.
  for (std::string_view name : names) {
    const boost::json::value* v = object.if_contains(boost::json::string_view(name.data(), name.size()));
    if (v != nullptr && v->is_string() && before_1970(as_view(v->get_string())))
      return but_is_line(path, name, "ISO UTC timestamp string from 1970 on", as_view(v->get_string()));
  }
  return {};
}

}  // namespace

// The line for a wrong syntax or kind wins, and the 1970 limit is tested after all names have
// passed. A time of 1969-12-31T23:59:59Z passes expect_timestamp_properties but fails here.
std::string expect_stored_timestamp_properties(const boost::json::object& object, std::string_view path,
                                               property_names names) {
  std::string errors = expect_timestamp_properties(object, path, names);
  return errors.empty() ? stored_time_line(object, path, names) : errors;
}

// An empty text passes both steps, since before_1970 is false for it.
std::string expect_optional_stored_timestamp_properties(const boost::json::object& object, std::string_view path,
                                                        property_names names) {
  std::string errors = expect_optional_timestamp_properties(object, path, names);
  return errors.empty() ? stored_time_line(object, path, names) : errors;
}

// Tests presence alone; a property that is null passes.
std::string expect_properties(const boost::json::object& object, std::string_view path, property_names names) {
  return run({true, "", is_any}, object, path, names);
}

std::string expect_boolean_properties(const boost::json::object& object, std::string_view path,
                                      property_names names) {
  return run({true, "boolean", is_bool}, object, path, names);
}

std::string expect_optional_boolean_properties(const boost::json::object& object, std::string_view path,
                                               property_names names) {
  return run({false, "boolean", is_bool}, object, path, names);
}

std::string expect_integer_properties(const boost::json::object& object, std::string_view path,
                                      property_names names) {
  return run({true, "integer", is_integer}, object, path, names);
}

std::string expect_optional_integer_properties(const boost::json::object& object, std::string_view path,
                                               property_names names) {
  return run({false, "integer", is_integer}, object, path, names);
}

std::string expect_optional_number_properties(const boost::json::object& object, std::string_view path,
                                              property_names names) {
  return run({false, "number", is_number}, object, path, names);
}

std::string expect_object_properties(const boost::json::object& object, std::string_view path,
                                     property_names names) {
  return run({true, "object", is_object}, object, path, names);
}

// Unlike the required form, this one accepts null.
std::string expect_optional_object_properties(const boost::json::object& object, std::string_view path,
                                              property_names names) {
  return run({false, "object", is_object_or_null}, object, path, names);
}

std::string expect_string_properties(const boost::json::object& object, std::string_view path,
                                     property_names names) {
  return run({true, "string", is_string}, object, path, names);
}

std::string expect_optional_string_properties(const boost::json::object& object, std::string_view path,
                                              property_names names) {
  return run({false, "string", is_string}, object, path, names);
}

// Has its own loop because an empty string gets a line worded differently from the common one.
// Blanks count as content.
std::string expect_non_empty_string_properties(const boost::json::object& object, std::string_view path,
                                               property_names names) {
  for (std::string_view name : names) {
    const boost::json::value* v = object.if_contains(boost::json::string_view(name.data(), name.size()));
    if (v == nullptr) return missing_line(path, name, "string");
    if (!v->is_string()) return but_is_line(path, name, "string", json_kind_name(*v));
    if (v->get_string().empty()) return fmt::format("{}/{} non-empty string required\n", path, name);
  }
  return {};
}

// A failing text is cut to its first 100 bytes in the line, so a long body does not fill the error
// output.
std::string expect_base64_properties(const boost::json::object& object, std::string_view path,
                                     property_names names) {
  return run({true, "base64 string", is_string, is_base64_str, true}, object, path, names);
}

// The content test asks just for ASCII; the escape sequences themselves are not examined.
std::string expect_quoted_printable_properties(const boost::json::object& object, std::string_view path,
                                               property_names names) {
  return run({true, "quoted-printable string", is_string, is_ascii, true}, object, path, names);
}

std::string expect_timestamp_properties(const boost::json::object& object, std::string_view path,
                                        property_names names) {
  return run({true, "ISO UTC timestamp string", is_string, is_readable_utc_time_stamp_str}, object, path, names);
}

// Both a missing property and an empty string pass, while null fails as a wrong kind.
std::string expect_optional_timestamp_properties(const boost::json::object& object, std::string_view path,
                                                 property_names names) {
  return run({false, "ISO UTC timestamp string", is_string, empty_or_time_stamp}, object, path, names);
}

std::string expect_url_properties(const boost::json::object& object, std::string_view path, property_names names) {
  return run({true, "URL string", is_string, empty_or_url}, object, path, names);
}

std::string expect_optional_url_properties(const boost::json::object& object, std::string_view path,
                                           property_names names) {
  return run({false, "URL string", is_string, empty_or_url}, object, path, names);
}

std::string expect_uuid_properties(const boost::json::object& object, std::string_view path, property_names names) {
  return run({true, "UUID string", is_string, is_uuid_str}, object, path, names);
}

std::string expect_optional_uuid_properties(const boost::json::object& object, std::string_view path,
                                            property_names names) {
  return run({false, "UUID string", is_string, is_uuid_str}, object, path, names);
}

std::string expect_optional_sha_properties(const boost::json::object& object, std::string_view path,
                                           property_names names) {
  return run({false, "SHA string", is_string, is_sha256_str}, object, path, names);
}

// The caller keeps `seen` across calls, so repeats are found between objects as well as within
// one. UUIDs are compared as parsed values, not as text. Missing properties are skipped, and UUIDs
// entered before a failure stay in the map.
std::string expect_optional_unique_uuid_properties(seen_uuid_map& seen, const boost::json::object& object,
                                                   std::string_view path, property_names names) {
  for (std::string_view name : names) {
    const boost::json::value* v = object.if_contains(boost::json::string_view(name.data(), name.size()));
    if (v == nullptr) continue;
    if (!v->is_string()) return but_is_line(path, name, "UUID string", json_kind_name(*v));
    const std::string_view text = as_view(v->get_string());
    // uuid_from_str takes the UUID parser's forms without throwing; malformed text is nil.
    const interned_uuid uuid = uuid_from_str(text);
    // The nil UUID cannot be told from malformed text here, so it is refused too.
    if (is_nil(uuid)) return but_is_line(path, name, "UUID string", text);
    // An existing entry is left untouched, so the line names the place where the UUID came first:
    // if `/a/uuid` was seen and `/b/uuid` repeats it, `/b/uuid` is reported as the duplicate of
    // `/a/uuid`.
    auto [at, inserted] = seen.try_emplace(uuid, fmt::format("{}/{}", path, name));
    if (!inserted) {
      return fmt::format("{}/{} unique UUID string expected but {} is duplicate of {}\n", path, name, text,
                         at->second);
    }
  }
  return {};
}

// An empty word list lifts the limit on values, so any string passes. `required` affects just a
// missing property; a wrong kind or word fails either way.
std::string expect_string_property_with_values(const boost::json::object& object, std::string_view path,
                                               std::string_view name, word_span words, bool required) {
  const boost::json::value* v = object.if_contains(boost::json::string_view(name.data(), name.size()));
  if (v == nullptr) return required ? missing_line(path, name, "string") : std::string();
  if (!v->is_string()) return but_is_line(path, name, "string", json_kind_name(*v));
  if (!words.empty() && json_string_in_list(words, v->get_string()) == words.end()) {
    return fmt::format("{}/{} one of {} expected, but is: {}\n", path, name, json_word_list_text(words),
                       as_view(v->get_string()));
  }
  return {};
}

// The array must be present but may be empty. A bad element is reported with its index from 0, as
// in `/rule/types/2 string expected but is: null`, and an empty word list accepts any string.
std::string expect_string_array_property_with_values(const boost::json::object& object, std::string_view path,
                                                     std::string_view name, word_span words) {
  const boost::json::value* v = object.if_contains(boost::json::string_view(name.data(), name.size()));
  if (v == nullptr) return fmt::format("{}/{} array expected\n", path, name);
  if (!v->is_array()) return fmt::format("{}/{} array expected but is: {}\n", path, name, json_kind_name(*v));
  const boost::json::array& array = v->get_array();
  for (std::size_t i = 0; i < array.size(); ++i) {
    const boost::json::value& element = array[i];
    if (!element.is_string()) {
      return fmt::format("{}/{}/{} string expected but is: {}\n", path, name, i, json_kind_name(element));
    }
    if (!words.empty() && json_string_in_list(words, element.get_string()) == words.end()) {
      return fmt::format("{}/{}/{} one of {} expected, but is: {}\n", path, name, i, json_word_list_text(words),
                         as_view(element.get_string()));
    }
  }
  return {};
}

// Here `path` names the array itself, so the size line has no property name and elements add just
// their index. The length must match exactly and is tested before the elements.
std::string expect_integer_array_property(const boost::json::array& array, std::string_view path, std::size_t size) {
  if (array.size() != size) return fmt::format("{} is not an integer array of size {}\n", path, size);
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (!is_integer(array[i])) {
      return fmt::format("{}/{} integer expected but is: {}\n", path, i, json_kind_name(array[i]));
    }
  }
  return {};
}

}  // namespace quillomat::internal
