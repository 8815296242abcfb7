// SQL functions of every connection: our base64(), a json_valid() that schemas may use on
// databases opened without trusting their schema, and the registration of SQLite's extensions.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/basic_parser_impl.hpp>
#include <sqlite3.h>

#include "db/QuillomatDBInternal.h"
#include "foundation/StringUtilsBytes.h"

extern "C" {
int sqlite3_uuid_init(sqlite3* db, char** error, const sqlite3_api_routines* api);
int sqlite3_regexp_init(sqlite3* db, char** error, const sqlite3_api_routines* api);
int sqlite3_sha_init(sqlite3* db, char** error, const sqlite3_api_routines* api);
int sqlite3_zipfile_init(sqlite3* db, char** error, const sqlite3_api_routines* api);
__attribute__((visibility("default"))) int sqlite3_base64_init(sqlite3* db, char** error,
                                                               const sqlite3_api_routines* api);
}

namespace {

// base64(blob) gives the standard base64 text; base64(text) the blob it encodes (white space
// skipped); NULL gives NULL.
void base64_function(sqlite3_context* context, int, sqlite3_value** arguments) {
  sqlite3_value* argument = arguments[0];
  switch (sqlite3_value_type(argument)) {
    case SQLITE_NULL:
      sqlite3_result_null(context);
      return;
    case SQLITE_BLOB: {
      const auto* data = static_cast<const char*>(sqlite3_value_blob(argument));
      const int size = sqlite3_value_bytes(argument);
      const std::string text = quillomat::base64_encode(std::string_view(data ? data : "", size));
      sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      return;
    }
    case SQLITE_TEXT: {
      const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(argument));
      const int size = sqlite3_value_bytes(argument);
      const std::optional<std::string> bytes =
          quillomat::internal::base64_decode_checked(std::string_view(data ? data : "", size));
      if (!bytes) {
        sqlite3_result_error(context, "base64: the text is no base64", -1);
        return;
      }
      sqlite3_result_blob64(context, bytes->data(), bytes->size(), SQLITE_TRANSIENT);
      return;
    }
    default:
      sqlite3_result_error(context, "base64: a blob or text argument is expected", -1);
      return;
  }
}

// A parser without a value tree: json_valid only needs to know whether the text parses.
struct null_json_handler {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) { return true; }
  bool on_object_end(std::size_t, boost::system::error_code&) { return true; }
  bool on_array_begin(boost::system::error_code&) { return true; }
  bool on_array_end(std::size_t, boost::system::error_code&) { return true; }
  bool on_key_part(std::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_key(std::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_string_part(std::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_string(std::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_number_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t, std::string_view, boost::system::error_code&) { return true; }
  bool on_uint64(std::uint64_t, std::string_view, boost::system::error_code&) { return true; }
  bool on_double(double, std::string_view, boost::system::error_code&) { return true; }
  bool on_bool(bool, boost::system::error_code&) { return true; }
  bool on_null(boost::system::error_code&) { return true; }
  bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_comment(std::string_view, boost::system::error_code&) { return true; }
};

bool is_json_text(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = 2000;  // SQLite's own nesting limit
  boost::json::basic_parser<null_json_handler> parser(options);
  boost::system::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  return !ec && used == text.size() && parser.done();
}

// The built-in json_valid() is not marked innocuous in this SQLite, so with an untrusted schema
// every table that checks a column with it becomes unusable. This one is innocuous: 1 for
// well-formed JSON text, 0 otherwise, NULL for NULL.
void json_valid_function(sqlite3_context* context, int, sqlite3_value** arguments) {
  sqlite3_value* argument = arguments[0];
  if (sqlite3_value_type(argument) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(argument));
  const int size = sqlite3_value_bytes(argument);
  sqlite3_result_int(context, data != nullptr && is_json_text(std::string_view(data, size)) ? 1 : 0);
}

// quillomat_require(condition, message): fails the statement with the message unless the
// condition holds, so a script can check what it relies on.
void require_function(sqlite3_context* context, int, sqlite3_value** arguments) {
  if (sqlite3_value_int(arguments[0]) != 0) {
    sqlite3_result_int(context, 1);
    return;
  }
  const auto* message = reinterpret_cast<const char*>(sqlite3_value_text(arguments[1]));
  sqlite3_result_error(context, message != nullptr ? message : "requirement failed", -1);
}

constexpr int pure_function_flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;

}  // namespace

extern "C" int sqlite3_base64_init(sqlite3* db, char**, const sqlite3_api_routines*) {
  return sqlite3_create_function_v2(db, "base64", 1, pure_function_flags, nullptr, &base64_function, nullptr,
                                    nullptr, nullptr);
}

namespace quillomat::internal {

int register_extension_functions(sqlite3* db) {
  for (auto* init : {&sqlite3_uuid_init, &sqlite3_regexp_init, &sqlite3_sha_init, &sqlite3_base64_init}) {
    const int rc = init(db, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  const int rc = sqlite3_create_function_v2(db, "json_valid", 1, pure_function_flags, nullptr, &json_valid_function,
                                            nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, "quillomat_require", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                    &require_function, nullptr, nullptr, nullptr);
}

}  // namespace quillomat::internal
