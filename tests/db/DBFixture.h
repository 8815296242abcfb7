/*
 * Supplies the database tests with a folder, a database and a filled model. A test usually goes
 * from host_dir() to new_database(), saves what full_model() builds, and then looks at the tables
 * with query_one() or changes them with exec(). The SQL helpers work on the raw SQLite connection,
 * so they see the stored rows and not what the loading functions make of them.
 */
#pragma once
// Real database files in a temporary folder that goes with the fixture, and a few helpers to
// run SQL on them directly.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/QuillomatDB.h"
#include "db/QuillomatDBInternal.h"
#include "foundation/BoostUtilsUuid.h"
#include "foundation/StringUtilsBytes.h"

namespace quillomat::test {

// The random UUID in the name keeps tests that run at the same time out of each other's files.
inline std::filesystem::path make_temp_folder() {
  const auto base = std::filesystem::temp_directory_path() / ("quillomat-db-test-" + to_string(random_uuid()));
  std::filesystem::create_directories(base);
  return base;
}

class DBFixture : public ::testing::Test {
 protected:
  // A derived fixture that overrides this must call it first: until then root_ is empty, and
  // host_dir() would create its folder in the working directory.
  void SetUp() override { root_ = make_temp_folder(); }
  // GoogleTest calls this before it destroys the fixture, so database handles held as members are
  // still open while their files go. The error_code overload keeps a failed removal from throwing
  // out of the teardown.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // A directory named by a new host UUID below the fixture's folder.
  std::filesystem::path host_dir(const std::string& name = {}) {
    // With a name, a second call gives the same directory again, since create_directories accepts
    // one that exists.
    const auto dir = root_ / (name.empty() ? to_string(random_uuid()) : name);
    std::filesystem::create_directories(dir);
    return dir;
  }

  // A database at the current version, open read-write.
  database_handle new_database(const std::filesystem::path& dir) {
    // The handle moves through both calls and comes back from the second. A failure is recorded
    // below, but the test goes on with the empty handle, because ASSERT_ macros cannot be used in
    // a function that returns a value.
    database_handle db = setup_database_schema(create_empty_database(dir));
    EXPECT_TRUE(db);
    return db;
  }

  std::filesystem::path root_;
};

// Runs SQL on the connection; the SQLite result code.
inline int exec(const database_handle& db, const std::string& sql) {
  // Several statements may be given, separated by semicolons; SQLite runs them in order and stops
  // at the first that fails.
  return sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr);
}

// The first column of every row as text ("NULL" for NULL).
inline std::vector<std::string> query_column(const database_handle& db, const std::string& sql) {
  std::vector<std::string> out;
  // The result code is dropped: after an SQL error the vector holds just the rows that came before
  // it.
  sqlite3_exec(
      db.get(), sql.c_str(),
      [](void* arg, int, char** texts, char**) {
        // The text is copied into a string because SQLite reuses its buffer after the callback.
        static_cast<std::vector<std::string>*>(arg)->push_back(texts[0] ? texts[0] : "NULL");
        return 0;
      },
      &out, nullptr);
  return out;
}

inline std::string query_one(const database_handle& db, const std::string& sql) {
  const auto rows = query_column(db, sql);
  // The marker tells a missing row from a row with empty text. A statement that fails before its
  // first row gives the marker too.
  return rows.empty() ? std::string("<no row>") : rows.front();
}

// A plain connection without our set-up, as another program would open the file.
inline database_handle open_plain(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  return database_handle(raw);
}

}  // namespace quillomat::test

namespace quillomat::test {

// Example: at_ms(5) is 50000 ticks, the unit that time_point counts in.
inline time_point at_ms(std::int64_t ms) { return from_ticks(ms * ticks_per_millisecond); }

// A model with one record of every kind (texts chosen by the caller) and one rule whose
// expansion data it holds.
struct model_texts {
  // Goes into the names of the host, set, subscription and variable, into both descriptions, the
  // variable's value and the extension's key.
  std::string name = "Name";
  // Goes into the set's external id, purpose, keywords, applications and macros, and into the
  // subscription's failure message.
  std::string plain = "plain";
  std::string abbreviation = "abbr";
  std::string expansion = "Expansion text";
};

// Each call draws new UUIDs, so two models can be saved to one database without sharing a record.
// The records refer to each other: all belong to the model's host, the rule and the subscription
// point to the set, and the extension points to the rule. Neighbouring fields of one type mostly
// get different values, so that swapped columns show up in a comparison.
inline QuillomatModel full_model(const model_texts& t = {}, std::int64_t ms = 1700000000000) {
  QuillomatModel model(random_uuid(), make_string_pool());
  const interned_uuid host = model.host_uuid;
  QuillomatHost h;
  h.uuid = host;
  h.timestamp = h.base_timestamp = at_ms(ms);
  h.name = model.intern(t.name);
  h.user_name = model.intern("user");
  h.location = model.intern("here");
  h.user_id = model.intern("uid");
  h.license_id = model.intern("lic");
  model.hosts.emplace(h.uuid, h);

  QuillomatSet s;
  s.uuid = random_uuid();
  s.timestamp = at_ms(ms);
  // Five milliseconds before the timestamp, so that the two can be told apart.
  s.base_timestamp = at_ms(ms - 5);
  s.external_id = model.intern(t.plain);
  s.host_uuid = host;
  s.owner_id = model.intern("owner");
  s.name = model.intern(t.name);
  s.rule_type = model.intern("abbreviation_rules");
  s.purpose = model.intern(t.plain);
  s.common_prefix = model.intern(";");
  s.common_suffix = model.intern("");
  s.feedback_sound = model.intern("ding");
  s.description = model.intern(t.name);
  s.import_timestamp = at_ms(5);
  s.publication_timestamp = at_ms(6);
  s.publication_recommended_interval_secs = 3600;
  s.keywords = {model.intern("k1"), model.intern(t.plain)};
  // One application is on and one is off, which a plain list of names could not express.
  s.applications = {{"com.app", true}, {t.plain, false}};
  s.macros = {{"m", model.intern(t.plain)}};
  s.publication_file_path = model.intern("/p/f");
  s.publication_script_path = model.intern("/p/s");
  s.publication_url = boost::urls::url("https://example.com/pub?x=1");
  // 2.25, like the rule's 0.125, is exact in binary and can be compared for equality after a round
  // trip.
  s.rank = 2.25;
  s.storage = internal::storage_kind::local;
  s.letter_case = internal::case_mode::ignore;
  s.access = internal::access_mode::read_write;
  s.quicksearch = internal::quicksearch_mode::include_expansion;
  model.sets.emplace(s.uuid, s);

  QuillomatRule r;
  r.uuid = random_uuid();
  r.timestamp = r.base_timestamp = at_ms(ms);
  r.external_id = model.intern("ext");
  r.host_uuid = host;
  r.set_uuid = s.uuid;
  r.abbreviation = t.abbreviation;
  r.expansion_type = model.intern("text/plain");
  r.description = model.intern(t.name);
  r.rank = 0.125;
  r.letter_case = internal::case_mode::apply;
  r.chain = internal::chain_mode::previous_next;
  r.is_regex = true;
  // The digest is taken over the uncompressed text, while the model stores the compressed frame
  // under it. Rule and expansion must use the same digest, or the rule would point to data that
  // the model does not have.
  r.expansion_sha = sha256(t.expansion);
  model.expansions.emplace(r.expansion_sha, QuillomatExpansion{zstd_compress(t.expansion)});
  model.rules.emplace(r.uuid, r);

  QuillomatSetSubscription sub;
  sub.uuid = random_uuid();
  sub.timestamp = sub.base_timestamp = at_ms(ms);
  sub.external_id = model.intern("sx");
  sub.set_uuid = s.uuid;
  sub.host_uuid = host;
  sub.name = model.intern(t.name);
  sub.subscription_url = boost::urls::url("https://example.com/sub");
  sub.publication_timestamp = at_ms(7);
  sub.latest_check_timestamp = at_ms(8);
  sub.recommended_check_interval_secs = 60;
  sub.check_interval_secs = 120;
  sub.latest_failed_checks_count = 2;
  sub.latest_failed_message = model.intern(t.plain);
  sub.latest_failed_timestamp = at_ms(9);
  sub.storage = internal::storage_kind::synced;
  sub.state = internal::subscription_state::paused;
  model.subscriptions.emplace(sub.uuid, sub);

  QuillomatVariable v;
  v.uuid = random_uuid();
  v.timestamp = v.base_timestamp = at_ms(ms);
  v.host_uuid = host;
  v.scope = model.intern("global");
  v.name = model.intern(t.name);
  v.value = model.intern(t.name);
  v.storage = internal::storage_kind::local;
  model.variables.emplace(v.uuid, v);

  QuillomatDataExtension e;
  e.uuid = random_uuid();
  e.timestamp = e.base_timestamp = at_ms(ms);
  e.host_uuid = host;
  e.reference_uuid = r.uuid;
  e.reference_kind = model.intern("QuillomatRule");
  e.user_id = model.intern("user");
  e.key = model.intern(t.name);
  e.value = model.intern("{\"a\":1}");
  e.enabled = false;
  model.extensions.emplace(e.uuid, e);
  return model;
}

}  // namespace quillomat::test
