/*
 * Runs the codecs between database column texts and typed values in both directions. Most tests
 * build a record with row() and hand it to an extract function along with a default, so the result
 * tells whether the text or the default was used. A LogCapture created before the call collects
 * the warning that a refused text should produce. The tests that need SQL functions open an
 * in-memory database and register the extension functions on it before any other statement. Blob
 * and text literals are tested both alone and after a trip through SQLite.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DBFixture.h"
#include "foundation/StringUtilsBytes.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {

using internal::db_record;
using test::query_one;

// emplace leaves an existing key alone, so a column name given twice keeps its first value.
db_record row(std::initializer_list<std::pair<std::string_view, std::string_view>> columns) {
  db_record r;
  for (const auto& [k, v] : columns) r.emplace(k, v);
  return r;
}

TEST(DBCodecs, Integers) {
  struct int_case {
    const char* text;
    std::uint8_t expected;
    bool warns;
  };
  // Digits are read from the start up to the first other character, so "12 words" gives 12, while
  // a sign or a space in front is refused. 255 is the largest value of the type; 256 must give the
  // default 99 and not wrap round to 0. Empty text also gives the default, but without a warning.
  const int_case cases[] = {
      {"7", 7, false}, {"007", 7, false}, {"12 words", 12, false}, {"255", 255, false},
      {"256", 99, true}, {"-1", 99, true}, {"+1", 99, true}, {" 1", 99, true}, {"x", 99, true},
      {"", 99, false},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so that the count below is 0 or 1 and does not add up over the
    // loop.
    test::LogCapture log;
    EXPECT_EQ(internal::extract_integer<std::uint8_t>(row({{"k", c.text}}), "k", 99), c.expected) << c.text;
    EXPECT_EQ(log.count(spdlog::level::warn), c.warns ? 1u : 0u) << c.text;
  }
  EXPECT_EQ(internal::extract_integer<std::uint8_t>(row({}), "k", 5), 5);
  // The largest 64-bit value must come through whole, which a detour over a signed type or a
  // double would spoil.
  EXPECT_EQ(internal::extract_integer<std::uint64_t>(row({{"k", "18446744073709551615"}}), "k", 0),
            18446744073709551615ull);
  // 4294967296 is 2^32, one more than the type can hold, so the default 3 comes back.
  EXPECT_EQ(internal::extract_integer<std::uint32_t>(row({{"k", "4294967296"}}), "k", 3), 3u);
}

TEST(DBCodecs, RealsAndTimes) {
  // The exponent is read and the trailing letter ignored: 1.5e2 is 150.
  EXPECT_EQ(internal::extract_floating_point(row({{"r", "1.5e2x"}}), "r", 0), 150.0);
  // The plus sign is refused as it is for integers; the default is -1 so that a parsed 1 would
  // show.
  EXPECT_EQ(internal::extract_floating_point(row({{"r", "+1"}}), "r", -1), -1.0);
  // The column holds milliseconds and a tick is a ten-thousandth of one: 1700000000123 * 10000 =
  // 17000000001230000. Negative times scale in the same way, -5 to -50000.
  EXPECT_EQ(internal::extract_time_stamp(row({{"t", "1700000000123"}}), "t", {}), from_ticks(17000000001230000));
  EXPECT_EQ(internal::extract_time_stamp(row({{"t", "-5"}}), "t", {}), from_ticks(-50000));
  test::LogCapture log;
  EXPECT_EQ(internal::extract_time_stamp(row({{"t", "x1"}}), "t", from_ticks(9)), from_ticks(9));
  EXPECT_TRUE(log.contains("extract key 't' as timestamp: 'x1' conversion failed"));
  // Twenty nines do not fit into 64 bits, so this counts as a failed conversion and gives the
  // default.
  EXPECT_EQ(internal::extract_time_stamp(row({{"t", "99999999999999999999"}}), "t", from_ticks(9)), from_ticks(9));
}

TEST(DBCodecs, BlobLiterals) {
  struct literal_case {
    std::string text;
    bool ok;
    std::string bytes;
  };
  // The form of the text picks the decoder: X'..' is hex in either letter case, '..' is taken as
  // it stands with doubled quotes left doubled, and unquoted text is read as base64. An odd number
  // of hex digits gives empty bytes without an error, whereas a character that is no hex digit is
  // an error.
  const literal_case cases[] = {
      {"x'AbC0'", true, "\xAB\xC0"}, {"X''", true, ""},          {"x'ABC'", true, ""},
      {"'it''s'", true, "it''s"},    {"aGVsbG8=", true, "hello"}, {"X'ZZ'", false, ""},
      {"NULLX", false, ""},
  };
  for (const auto& c : cases) {
    const auto bytes = internal::sqlite_from_blob_literal(c.text);
    EXPECT_EQ(bytes.has_value(), c.ok) << c.text;
    // A wrong has_value() is already reported above; this condition keeps an error result from
    // being dereferenced.
    if (bytes && c.ok) {
      EXPECT_EQ(*bytes, c.bytes) << c.text;
    }
    if (!bytes) {
      EXPECT_EQ(bytes.error(), db_error::invalid_literal);
    }
  }
  EXPECT_EQ(internal::sql_blob_literal(std::string("\x01\xFF", 2), false, false), "X'01ff'");
  EXPECT_EQ(internal::sql_blob_literal("", false, false), "X''");
}

TEST(DBCodecs, UuidsAndDigests) {
  const interned_uuid u = random_uuid();
  const std::string literal = internal::sql_blob_literal(to_bytes(u), false, false);
  EXPECT_EQ(internal::extract_blob_uuid(row({{"u", literal}}), "u", nil_uuid()), u);
  test::LogCapture log;
  // NULL is what QUOTE writes for a missing value, so it yields the default and no warning. The
  // default is u here, which makes its use visible.
  EXPECT_EQ(internal::extract_blob_uuid(row({{"u", "NULL"}}), "u", u), u);
  EXPECT_EQ(log.count(spdlog::level::warn), 0u);
  // Only 15 bytes, one short of a UUID: the default comes back, this time with a warning.
  EXPECT_EQ(internal::extract_blob_uuid(row({{"u", "X'000102030405060708090a0b0c0d0e'"}}), "u", u), u);
  EXPECT_TRUE(log.contains("as UUID"));
  const sha256_digest d = sha256("data");
  EXPECT_EQ(internal::extract_blob_sha(row({{"s", internal::sql_blob_literal(to_bytes(d), false, false)}}), "s", {}), d);
  // The odd digit count decodes to empty bytes, which are no digest, so the default applies.
  EXPECT_EQ(internal::extract_blob_sha(row({{"s", "x'ABC'"}}), "s", {}), sha256_digest{});
}

// Protected texts and large blobs go through SQLite and back as the readers see them.
TEST(DBCodecs, ProtectedTextAndBlobsRoundTripThroughSQLite) {
  sqlite3* raw = nullptr;
  sqlite3_open(":memory:", &raw);
  database_handle db(raw);
  // Has to come before the SELECT below, which calls BASE64.
  ASSERT_EQ(internal::register_extension_functions(db.get()), SQLITE_OK);
  ASSERT_EQ(test::exec(db, "CREATE TABLE b(p BLOB, d BLOB)"), SQLITE_OK);
  // The explicit length carries the text past its NUL; without it the string would end after 23
  // bytes.
  const std::string text = std::string("name with 'quotes' and \0 NUL \xF0\x9F\x98\x80", 33);
  // 10 MB of incompressible data: the literal decoders must not recurse over it.
  std::string big(10 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string frame = zstd_compress(big);
  // The frame is compressed already, so its literal is made with the last flag off; the short text
  // is compressed by the literal function itself.
  const std::string sql = "INSERT INTO b VALUES(" + internal::sql_blob_literal(text, true, true) + "," +
                          internal::sql_base64_literal(frame, true, false) + ")";
  ASSERT_EQ(test::exec(db, sql), SQLITE_OK);
  struct result {
    std::string p, raw_p, d, d_frame;
  } got;
  // sqlite3_exec takes a plain function pointer, so the lambda captures nothing and reaches the
  // result through arg. The column texts are valid only until the callback returns, which is why
  // the values are extracted inside it.
  sqlite3_exec(
      db.get(), "SELECT QUOTE(p) AS p, BASE64(d) AS d FROM b",
      [](void* arg, int n, char** texts, char** names) {
        db_record r;
        for (int i = 0; i < n; ++i) r.emplace(names[i], texts[i]);
        auto& out = *static_cast<result*>(arg);
        out.p = internal::extract_blob_string(r, "p", true, true);
        // With the last flag off the zstd frame stays packed; the test unpacks it itself further
        // down.
        out.raw_p = internal::extract_blob_string(r, "p", true, false);
        out.d = internal::extract_blob_string(r, "d", true, true);
        out.d_frame = internal::extract_blob_string(r, "d", true, false);
        return 0;
      },
      &got, nullptr);
  EXPECT_EQ(got.p, text);
  EXPECT_EQ(zstd_decompress(got.raw_p), text);
  EXPECT_EQ(got.d_frame, frame);
  // EXPECT_EQ would print both 10 MB strings on a mismatch.
  EXPECT_TRUE(got.d == big);
}

TEST(DBCodecs, StatedSizeOfAStoredFrameIsCapped) {
  // A frame header that claims 1 TiB of content, then a raw block of three bytes.
  const std::string frame = hex_to_bytes("28b52ffd" "e0" "0000000000010000" "190000" "616263");
  const std::string literal = internal::sql_blob_literal(frame, false, false);
  // Unpacking is refused on the stated size and gives an empty string. The next check reads the
  // same literal without unpacking and gets the whole frame, so the literal itself is not the
  // cause.
  EXPECT_EQ(internal::extract_blob_string(row({{"d", literal}}), "d", false, true), "");
  EXPECT_EQ(internal::extract_blob_string(row({{"d", literal}}), "d", false, false), frame);
}

TEST(DBCodecs, Base64SqlFunction) {
  sqlite3* raw = nullptr;
  sqlite3_open(":memory:", &raw);
  database_handle db(raw);
  ASSERT_EQ(internal::register_extension_functions(db.get()), SQLITE_OK);
  // The function works in both directions by argument type: a blob becomes base64 text, and a text
  // is decoded to a blob, with white space skipped.
  EXPECT_EQ(query_one(db, "SELECT base64(X'68656c6c6f')"), "aGVsbG8=");
  EXPECT_EQ(query_one(db, "SELECT hex(base64(' aGVs\nbG8= '))"), "68656C6C6F");
  EXPECT_EQ(query_one(db, "SELECT base64(NULL) IS NULL"), "1");
  // Empty text decodes to an empty blob, not to NULL.
  EXPECT_EQ(query_one(db, "SELECT typeof(base64(''))"), "blob");
  EXPECT_NE(test::exec(db, "SELECT base64('@@@')"), SQLITE_OK);
  // The other extension functions are there too.
  EXPECT_EQ(query_one(db, "SELECT length(uuid())"), "36");
  EXPECT_EQ(query_one(db, "SELECT 'abc' REGEXP '^a.c$'"), "1");
  EXPECT_EQ(query_one(db, "SELECT sha1('abc')"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(DBCodecs, UrlsAndJson) {
  string_pool pool;
  EXPECT_EQ(internal::extract_url(row({{"u", "https://example.com/a"}}), "u", {}).buffer(), "https://example.com/a");
  EXPECT_TRUE(internal::extract_url(row({{"u", ""}}), "u", {}).empty());
  // Unlike a bad number, a text that is no URL throws instead of giving the default.
  EXPECT_THROW(internal::extract_url(row({{"u", "no url"}}), "u", {}), std::invalid_argument);
  const auto list = internal::extract_json_list(row({{"l", R"(["a","b"])"}}), pool, "l", {});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], "b");
  // Malformed JSON is not thrown on here; the list just stays empty.
  EXPECT_TRUE(internal::extract_json_list(row({{"l", "[1"}}), pool, "l", {}).empty());
  const auto map = internal::extract_json_map(row({{"m", R"({"x":"1"})"}}), pool, "m", {});
  EXPECT_EQ(map.at("x"), "1");
}

TEST(DBCodecs, ApplicationsMap) {
  const internal::json_bool_converter as_bool = [](const boost::json::value& v) { return v.as_bool(); };
  const internal::bool_map everywhere{{"*", true}};
  struct map_case {
    std::string text;
    internal::bool_map expected;
  };
  // Only an empty text falls back to the default. Empty or malformed JSON gives an empty map,
  // which is something else than "*". An array turns its names into true entries, with duplicates
  // merged.
  const map_case cases[] = {
      {"", everywhere},
      {"{}", {}},
      {"[]", {}},
      {R"(["a","b","a"])", {{"a", true}, {"b", true}}},
      {R"({"a": false})", {{"a", false}}},
      {"*", everywhere},
      {"{bad}", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal::extract_json_bool_map(row({{"apps", c.text}}), as_bool, "apps", everywhere), c.expected)
        << c.text;
  }
  EXPECT_EQ(internal::extract_json_bool_map(row({}), as_bool, "apps", everywhere), everywhere);
  // The JSON is well formed but 1 is no bool, so as_bool throws and the exception reaches the
  // caller.
  EXPECT_ANY_THROW(internal::extract_json_bool_map(row({{"apps", R"({"a": 1})"}}), as_bool, "apps", everywhere));
}

}  // namespace
}  // namespace quillomat
