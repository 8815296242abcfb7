/*
 * Writes models to a database file, loads them back and compares, so that a change in the writer,
 * the reader or the update logic shows in records, row counts or log lines. A save takes the
 * database handle by move and hands it back, or an empty one on failure, which is why the tests
 * assign the result to db and open the file again after a failed save. Update saves add record
 * versions the file does not hold yet, and loads return what the given model lacks. Log text
 * serves as evidence where the rows alone cannot tell two paths apart.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DBFixture.h"
#include "foundation/StringUtilsBytes.h"
#include "support/LogCapture.h"
#include "support/RecordForms.h"

namespace quillomat {
namespace {

using test::exec;
using test::query_one;

class DBSaveLoad : public test::DBFixture {
 protected:
  // The result holds only what the database has beyond "into"; it is not "into" with the news
  // merged in. With a model from empty_like() that is the whole content. EXPECT stands here
  // because gtest's ASSERT macros return without a value and so do not compile in a function that
  // returns one.
  QuillomatModel load(const database_handle& db, const QuillomatModel& into,
                      expansion_preload_option option = expansion_preload_option::level_3) {
    auto update = load_model_update_from_database(db, into, option);
    EXPECT_TRUE(update);
    // The model is a part of the optional, so without the explicit move the return would copy it.
    return std::move(*update);
  }
  // Same host, but a string pool of its own, so the loaded model does not start from the pool of
  // the saved one.
  static QuillomatModel empty_like(const QuillomatModel& m) { return QuillomatModel(m.host_uuid, make_string_pool()); }
};

using test::stored_form;

// Equal sizes plus finding each saved key in the loaded map mean the key sets are equal, so one
// walk also catches extra loaded records. The ASSERTs leave only this helper, not the calling
// test: after a size mismatch in one record kind the other kinds are still compared.
template <typename Record, typename Form>
void expect_same(const record_map<Record>& saved, const record_map<Record>& loaded, Form form) {
  ASSERT_EQ(loaded.size(), saved.size());
  for (const auto& [uuid, record] : saved) {
    const auto found = loaded.find(uuid);
    // Must stop here on a missing record, since the next line dereferences the iterator.
    ASSERT_NE(found, loaded.end()) << to_string(uuid);
    EXPECT_EQ(form(found->second), form(record));
  }
}

// Whole records: a member the writer or the reader drops shows here.
void expect_same_records(const QuillomatModel& a, const QuillomatModel& b) {
  const auto same = [](const auto& r) { return r; };
  expect_same(a.hosts, b.hosts, same);
  expect_same(a.sets, b.sets, same);
  // Rules pass through stored_form on both sides, so a difference that it levels out does not
  // count. The other kinds must be equal as they stand. Expansions and statistics are not compared
  // here; a test that needs them checks them itself.
  expect_same(a.rules, b.rules, [](const QuillomatRule& r) { return stored_form(r); });
  expect_same(a.subscriptions, b.subscriptions, same);
  expect_same(a.variables, b.variables, same);
  expect_same(a.extensions, b.extensions, same);
}

TEST_F(DBSaveLoad, EveryRecordKindRoundTripsWithUnusualTexts) {
  const std::string mb(1 << 20, 'x');
  struct text_case {
    const char* label;
    test::model_texts texts;
  };
  // The strings with a NUL need their explicit length 3, since a plain literal would end at the
  // NUL and test only "a". The NUL stays out of the abbreviation, because a save refuses one
  // there, as a later test shows. For the same case list, the empty texts still keep a one-letter
  // abbreviation.
  const text_case cases[] = {
      {"quotes", {"O'Brien \"q\" ''", "it's 'plain'", "a'b", "Dear O'Brien"}},
      {"nul in protected texts", {std::string("a\0b", 3), "plain", "abbr", std::string("x\0y", 3)}},
      {"emoji", {"\xF0\x9F\x98\x80 set", "\xF0\x9F\x8E\x89", "\xF0\x9F\x91\x8B", "\xE2\x9C\x85 done"}},
      {"1 MB expansion", {"big", "plain", "big", mb}},
      {"empty texts", {"", "", "a", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A folder for each case keeps the records of one case out of the next one's load.
    const auto dir = host_dir();
    const QuillomatModel model = test::full_model(c.texts);
    database_handle db = save_model_to_database(model, new_database(dir));
    ASSERT_TRUE(db);
    const QuillomatModel loaded = load(db, empty_like(model));
    expect_same_records(model, loaded);
    const QuillomatRule& rule = loaded.rules.begin()->second;
    // The path is filled in on loading: it names the folder, not the file, with links resolved and
    // in generic UTF-8 form.
    EXPECT_EQ(rule.database_path, internal::path_to_generic_utf8(std::filesystem::canonical(dir)));
    // Expansion texts are fetched separately through the loaded rule, so expect_same_records would
    // not notice a damaged one.
    auto data = internal::load_expansion_data_for_rule(rule, loaded);
    ASSERT_TRUE(data);
    // EXPECT_EQ would print both values on a mismatch, a megabyte each in the large case.
    EXPECT_TRUE(*data == c.texts.expansion);
  }
}

// Ranks are computed (midpoints between neighbours), so they use all 17 digits.
TEST_F(DBSaveLoad, RanksReadBackBitForBit) {
  // 0.1 + 0.2 is 0.30000000000000004; written with 15 digits it would come back as 0.3, a
  // different double. 5e-324 and 1.797e308 are the smallest positive and the largest finite
  // double, and 2.0 is a value that could be written like an integer.
  for (const double rank : {0.1 + 0.2, 1.0 / 3.0, 12345.678901234567, 5e-324, 1.7976931348623157e308, 2.0}) {
    SCOPED_TRACE(rank);
    const auto dir = host_dir();
    QuillomatModel model = test::full_model();
    model.sets.writable().begin()->second.rank = rank;
    model.rules.writable().begin()->second.rank = rank;
    database_handle db = save_model_to_database(model, new_database(dir));
    ASSERT_TRUE(db);
    const QuillomatModel loaded = load(db, empty_like(model));
    // Exact equality is intended: EXPECT_DOUBLE_EQ would accept a neighbour a few bits away and
    // hide a lost digit.
    EXPECT_EQ(loaded.sets.begin()->second.rank, rank);
    EXPECT_EQ(loaded.rules.at(model.rules.begin()->first).rank, rank);
  }
}

TEST_F(DBSaveLoad, ExtensionWithoutReferenceIsSaved) {
  QuillomatModel model = test::full_model();
  QuillomatDataExtension free = model.extensions.begin()->second;
  free.uuid = random_uuid();
  // The nil reference points to no record. The row must still be written and read, and come back
  // as nil: two extensions in the end, the one of full_model() and this one.
  free.reference_uuid = nil_uuid();
  free.reference_kind = model.intern("None");
  model.extensions.emplace(free.uuid, free);
  database_handle db = save_model_to_database(model, new_database(host_dir()));
  ASSERT_TRUE(db);
  const QuillomatModel loaded = load(db, empty_like(model));
  ASSERT_EQ(loaded.extensions.size(), 2u);
  EXPECT_TRUE(is_nil(loaded.extensions.at(free.uuid).reference_uuid));
}

TEST_F(DBSaveLoad, TextsSQLCannotCarryFailTheSaveAndLeaveTheDatabaseUsable) {
  const auto dir = host_dir();
  // The last one made the error message's formatting abort the process.
  for (const std::string& abbreviation : {std::string("a\0b", 3), std::string("\xFF\xFE"),
                                          "'; DROP TABLE v" + std::string(60, '\xF0') + "; --"}) {
    // The three abbreviations are one with a NUL, one with bytes that never occur in UTF-8, and
    // one that ends in 60 lead bytes without their continuation bytes. All rounds use the same
    // folder, so the row count further down covers every failed save together.
    test::model_texts texts;
    texts.abbreviation = abbreviation;
    test::LogCapture log;
    EXPECT_FALSE(save_model_to_database(test::full_model(texts), new_database(dir)));
    EXPECT_TRUE(log.contains("cannot be stored"));
  }
  QuillomatModel nan_rank = test::full_model();
  // SQLite has no NaN to store and turns one into NULL, so the save has to fail instead of losing
  // the rank silently.
  nan_rank.sets.writable().begin()->second.rank = std::nan("");
  EXPECT_FALSE(save_model_to_database(nan_rank, new_database(dir)));
  // Nothing was written, and a sound save after them works.
  database_handle db = new_database(dir);
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM rules"), "0");
  QuillomatModel unranked = test::full_model();
  // A rank that was not given is no error, unlike NaN: it is stored as 0.0.
  unranked.rules.writable().begin()->second.rank = rank_not_given;
  db = save_model_to_database(unranked, std::move(db));
  ASSERT_TRUE(db);
  EXPECT_EQ(query_one(db, "SELECT rank FROM rules"), "0.0");
}

TEST_F(DBSaveLoad, UpdatesLoadOnlyWhatTheModelLacks) {
  const auto dir = host_dir();
  QuillomatModel model = test::full_model();
  database_handle db = save_model_to_database(model, new_database(dir));
  QuillomatModel loaded = load(db, empty_like(model));
  // The same versions: nothing comes back.
  QuillomatModel again = load(db, loaded);
  EXPECT_TRUE(again.rules.empty());
  EXPECT_TRUE(again.sets.empty());
  EXPECT_TRUE(again.expansions.empty());
  // A newer version of one rule: only that one arrives.
  QuillomatModel newer = loaded;
  QuillomatRule& rule = newer.rules.writable().begin()->second;
  // The time stamp is what makes a version newer; the changed abbreviation only lets the test
  // recognise the one that arrives.
  rule.timestamp = test::at_ms(1800000000000);
  rule.abbreviation = "changed";
  db = save_model_update_to_database(newer, std::move(db));
  ASSERT_TRUE(db);
  // "loaded" still has the old time stamp of the rule, so exactly this rule comes back, while the
  // set, equal on both sides, stays out.
  QuillomatModel update = load(db, loaded);
  ASSERT_EQ(update.rules.size(), 1u);
  EXPECT_EQ(update.rules.writable().begin()->second.abbreviation, "changed");
  EXPECT_TRUE(update.sets.empty());
  // An update save adds a row and leaves the older version in place: two rows for one rule.
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM rules"), "2");
  // The metadata lists every version unless asked for the latest.
  EXPECT_EQ(load_model_metadata(db, loaded, false).rules.size(), 2u);
  EXPECT_EQ(load_model_metadata(db, loaded, true).rules.size(), 1u);
}

TEST_F(DBSaveLoad, UnchangedModelSavedTwiceWritesNothingTheSecondTime) {
  const auto dir = host_dir();
  // Time stamps finer than the milliseconds the tables keep.
  QuillomatModel model = test::full_model({}, 1700000000000);
  // The stored stamp has lost this fine part. Compared at full precision, the model would look
  // newer than its own row on every save and add the same version again.
  for (auto& [uuid, rule] : model.rules.writable()) rule.timestamp += ticks(1234);
  for (auto& [uuid, set] : model.sets.writable()) set.timestamp += ticks(9999);
  database_handle db = save_model_update_to_database(model, new_database(dir));
  ASSERT_TRUE(db);
  // SQLite counts the rows changed by this connection since it was opened. The two readings can be
  // compared only because the handle passes through the save and stays the same connection.
  const std::string changes = query_one(db, "SELECT total_changes()");
  test::LogCapture log;
  db = save_model_update_to_database(model, std::move(db));
  ASSERT_TRUE(db);
  EXPECT_TRUE(log.contains("is empty."));
  EXPECT_EQ(query_one(db, "SELECT total_changes()"), changes);
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM rules"), "1");
}

// The update save remembers what a file holds while it is unchanged; any other change to the
// file, or the file replaced by an older copy, must make it look again.
TEST_F(DBSaveLoad, UpdateSaveNoticesChangesMadeBehindItsBack) {
  const auto dir = host_dir();
  const auto file = internal::database_file_path(dir);
  QuillomatModel model = test::full_model();
  database_handle db = save_model_update_to_database(model, new_database(dir));
  ASSERT_TRUE(db);
  db = save_model_update_to_database(model, std::move(db));  // remembered: nothing written
  // Another connection removes the rules.
  {
    // The block closes the second connection before the next save begins.
    database_handle other = test::open_plain(file);
    ASSERT_EQ(exec(other, "DELETE FROM rules;"), SQLITE_OK);
  }
  // A save that relied on its memory would write nothing and leave the count at 0; looking again
  // finds the rule gone and restores it.
  db = save_model_update_to_database(model, std::move(db));
  ASSERT_TRUE(db);
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM rules"), "1");
  // An older copy of the file put in its place.
  db.reset();
  // The copy is taken while the file holds one version of the rule; the newer one is saved after
  // it.
  const auto copy = root_ / "older.qldb";
  std::filesystem::copy_file(file, copy);
  QuillomatModel newer = model;
  newer.rules.writable().begin()->second.timestamp += std::chrono::hours(1);
  db = save_model_update_to_database(newer, open_database(dir, false));
  ASSERT_TRUE(db);
  // This second save has nothing to add. It leaves the file remembered as holding both versions,
  // which is the state the swap below must invalidate.
  db = save_model_update_to_database(newer, std::move(db));
  db.reset();
  // The handle is closed first, as an open connection would go on using the replaced file. The
  // file now has one rule row again, so the next save must add the newer version to reach 2;
  // trusting the memory would leave 1.
  std::filesystem::rename(copy, file);
  db = save_model_update_to_database(newer, open_database(dir, false));
  ASSERT_TRUE(db);
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM rules"), "2");
}

// Touches, statistics and settings change no record version, so the update save keeps what it
// remembers across them; a commit of another connection still makes it look again.
TEST_F(DBSaveLoad, UpdateSaveRemembersAcrossTouchesStatisticsAndSettings) {
  const auto dir = host_dir();
  const auto file = internal::database_file_path(dir);
  QuillomatModel model = test::full_model();
  database_handle db = save_model_update_to_database(model, new_database(dir));
  ASSERT_TRUE(db);
  const QuillomatStats stats[] = {{random_uuid(), random_uuid(), test::at_ms(1), test::at_ms(2), test::at_ms(3), 7}};
  const QuillomatSetting settings[] = {{test::at_ms(5), "k1", "true"}};
  {
    ASSERT_TRUE(touch_database(dir));
    db = save_stats_to_database(stats, std::move(db));
    db = save_settings_to_database(settings, std::move(db));
    ASSERT_TRUE(touch_database(dir));
    // Capturing starts only now, so the log covers the update save and not the touches, statistics
    // and settings before it.
    test::LogCapture log;
    db = save_model_update_to_database(model, std::move(db));
    ASSERT_TRUE(db);
    // This log line marks a look into the file. Its absence, together with the empty update, shows
    // that the remembered state was used.
    EXPECT_FALSE(log.contains("loading metadata"));
    EXPECT_TRUE(log.contains("is empty."));
  }
  {
    database_handle other = test::open_plain(file);
    ASSERT_EQ(exec(other, "DELETE FROM rules;"), SQLITE_OK);
  }
  // The touch and the statistics come after the foreign delete on purpose: if they renewed the
  // memory to the file's present state, the delete would go unnoticed and the rule stay missing.
  ASSERT_TRUE(touch_database(dir));
  db = save_stats_to_database(stats, std::move(db));
  test::LogCapture log;
  db = save_model_update_to_database(model, std::move(db));
  ASSERT_TRUE(db);
  EXPECT_TRUE(log.contains("loading metadata"));
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM rules"), "1");
}

// Loading into an empty model reads the newest version of each record without the metadata.
TEST_F(DBSaveLoad, LoadIntoAnEmptyModelTakesTheNewestVersions) {
  const auto dir = host_dir();
  QuillomatModel model = test::full_model();
  database_handle db = save_model_to_database(model, new_database(dir));
  QuillomatModel newer = model;
  for (auto& [uuid, rule] : newer.rules.writable()) {
    rule.timestamp = test::at_ms(1800000000000);
    rule.abbreviation = "newest";
  }
  // The file now has an old and a new row for the rule, so the load has a choice to make.
  db = save_model_update_to_database(newer, std::move(db));
  ASSERT_TRUE(db);
  test::LogCapture log;
  const QuillomatModel loaded = load(db, empty_like(model));
  EXPECT_FALSE(log.contains("loading metadata"));
  // Compared with "newer", not "model": picking the older row would show in the time stamp and the
  // abbreviation.
  expect_same_records(newer, loaded);
}

// A document's statistics go with its records: when the table refuses a record, neither lands.
TEST_F(DBSaveLoad, StatisticsGivenWithAModelUpdateLandWithItsRecordsOrNotAtAll) {
  const auto dir = host_dir();
  QuillomatModel model = test::full_model();
  const std::vector<QuillomatStats> stats = {
      QuillomatStats{model.host_uuid, model.rules.begin()->first, test::at_ms(1), test::at_ms(2), test::at_ms(3), 4}};
  QuillomatModel refused = model;
  // The table refuses this rank, so the transaction fails after the update has been put together.
  refused.rules.writable().begin()->second.rank = -1;
  database_handle db = save_model_update_to_database(refused, new_database(dir), stats);
  EXPECT_FALSE(db);
  db = open_database(dir, false);
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM rules"), "0");
  // The statistics are valid by themselves; a row here would mean they were written outside the
  // records' transaction.
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM expansion_stats"), "0");
  db = save_model_update_to_database(model, std::move(db), stats);
  ASSERT_TRUE(db);
  const QuillomatModel loaded = load(db, empty_like(model));
  expect_same_records(model, loaded);
  ASSERT_EQ(loaded.stats.size(), 1u);
  EXPECT_EQ(loaded.stats.front(), stats.front());
}

TEST_F(DBSaveLoad, StatisticsOnlyUpdateRunsATransactionWithoutRows) {
  const auto dir = host_dir();
  QuillomatModel model = test::full_model();
  database_handle db = save_model_update_to_database(model, new_database(dir));
  // These statistics are put into the model, not passed as the separate argument of the test
  // above. They count as content, so the update is not treated as empty, but no statistics row is
  // written for them.
  model.stats.push_back(QuillomatStats{model.host_uuid, model.rules.begin()->first, test::at_ms(1), test::at_ms(2),
                                       test::at_ms(3), 4});
  test::LogCapture log;
  db = save_model_update_to_database(model, std::move(db));
  ASSERT_TRUE(db);
  EXPECT_TRUE(log.contains("contains 0 sets, 0 hosts, 0 rules, 0 variables, 1 stats"));
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM expansion_stats"), "0");
}

TEST_F(DBSaveLoad, FailedMetadataReadFailsTheUpdateInsteadOfAppendingEverything) {
  const auto dir = host_dir();
  QuillomatModel model = test::full_model();
  database_handle db = save_model_to_database(model, new_database(dir));
  ASSERT_EQ(exec(db, "DROP TABLE variables;"), SQLITE_OK);  // the UNION ALL query now fails
  // Gives the update something to write, so it cannot succeed just by having nothing to do.
  model.rules.writable().begin()->second.timestamp = test::at_ms(1800000000000);
  test::LogCapture log;
  EXPECT_FALSE(save_model_update_to_database(model, std::move(db)));
  EXPECT_TRUE(log.contains("metadata could not be read"));
  database_handle check = open_database(dir, true);
  // Still the one row of the first save. Taking the failed read for an empty file would have added
  // the set again.
  EXPECT_EQ(query_one(check, "SELECT count(*) FROM sets"), "1");
}

TEST_F(DBSaveLoad, SettingsAndStats) {
  const auto dir = host_dir();
  database_handle db = new_database(dir);
  db = save_settings_to_database({}, std::move(db));
  ASSERT_TRUE(db);
  const QuillomatSetting settings[] = {{test::at_ms(5), "k1", "true"}, {test::at_ms(6), "it's", "[]"}};
  db = save_settings_to_database(settings, std::move(db));
  // The same settings again: they are appended, not replaced by key, so two saves of two settings
  // make four entries, two of them for "it's".
  db = save_settings_to_database(settings, std::move(db));
  ASSERT_TRUE(db);
  QuillomatModel model(random_uuid(), make_string_pool());
  EXPECT_EQ(load_settings_from_database(db, model, "").size(), 4u);
  const auto quoted = load_settings_from_database(db, model, "it's");
  ASSERT_EQ(quoted.size(), 2u);
  EXPECT_EQ(quoted[0].value, "[]");
  // Values must be valid JSON, as "true" and "[]" above are. The refused save returns no handle,
  // so the file is opened anew below.
  const QuillomatSetting bad[] = {{test::at_ms(7), "k", "{not json"}};
  EXPECT_FALSE(save_settings_to_database(bad, std::move(db)));

  db = open_database(dir, false);
  // The order is positional: the second of the three time stamps is begin_timestamp and the last
  // number is expansion_count, as the checks below rely on.
  const QuillomatStats stats[] = {{random_uuid(), random_uuid(), test::at_ms(1), test::at_ms(2), test::at_ms(3), 7}};
  db = save_stats_to_database(stats, std::move(db));
  ASSERT_TRUE(db);
  const auto loaded = load_stats_from_database(db, model);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].expansion_count, 7u);
  EXPECT_EQ(loaded[0].begin_timestamp, test::at_ms(2));
}

TEST_F(DBSaveLoad, SchemaOneDatabaseLoadsSetsWithoutOwner) {
  const auto dir = host_dir();
  const QuillomatModel model = test::full_model();
  database_handle db = save_model_to_database(model, new_database(dir));
  // An older file is imitated by taking away the column and then setting the version back; both
  // steps are needed for columns and version number to agree.
  ASSERT_EQ(exec(db, "ALTER TABLE sets DROP COLUMN owner_id;"), SQLITE_OK);
  db = internal::set_database_version(std::move(db), database_version_tables);
  const QuillomatModel loaded = load(db, empty_like(model));
  ASSERT_EQ(loaded.sets.size(), 1u);
  // A missing owner reads as an empty one, and the name shows that the other columns still reach
  // their members.
  EXPECT_EQ(loaded.sets.begin()->second.owner_id, "");
  EXPECT_EQ(loaded.sets.begin()->second.name, model.sets.begin()->second.name);
}

}  // namespace
}  // namespace quillomat
