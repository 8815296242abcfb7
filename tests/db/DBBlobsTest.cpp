/*
 * Checks how expansion data are stored in SQLite: saving and reading single blobs, preload limits,
 * copying between databases and the text of the generated INSERT statements. A blob saved through
 * save_frame is keyed by the SHA-256 of the uncompressed text, while the bytes in the row are the
 * zstd frame, so readers choose between the two forms. Save functions consume the database handle
 * and return it, empty on failure, so a handle needed again must be reassigned. The DBCopies tests
 * drop loaded data from memory, which leaves each rule's database_path as the only way to reach
 * them.
 */
#include <map>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DBFixture.h"
#include "foundation/StringUtilsBytes.h"
#include "model/QuillomatJSONRules.h"
#include "model/QuillomatModelImport.h"
#include "model/QuillomatModelMerge.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {

using test::exec;
using test::query_one;

class DBBlobs : public test::DBFixture {
 protected:
  // The digest and the recorded size both come from the uncompressed text, not from the frame. The
  // handle is taken by reference because the save consumes it; after a failure it is empty, so
  // callers check db once their saves are done.
  static sha256_digest save_frame(database_handle& db, const std::string& frame) {
    const sha256_digest sha = sha256(zstd_decompress(frame));
    db = save_blob_data_to_database(std::move(db), sha, test::at_ms(1), zstd_decompressed_size(frame), frame);
    return sha;
  }
};

// Eight rows are read under four options. At limit 1024, for example, the rows of 256, 257 and
// 1024 bytes must load and the one of 1025 must not.
TEST_F(DBBlobs, PreloadLimitsHoldAtTheirBoundaries) {
  database_handle db = new_database(host_dir());
  const QuillomatModel empty(random_uuid(), make_string_pool());
  struct limit_case {
    expansion_preload_option option;
    std::size_t limit;
  };
  const limit_case cases[] = {{expansion_preload_option::level_0, 256},
                              {expansion_preload_option::level_1, 1024},
                              {expansion_preload_option::level_2, 16384},
                              {expansion_preload_option::level_3, 1048576}};
  // Rows whose stored data have exactly the lengths around each limit.
  std::vector<std::pair<std::size_t, sha256_digest>> stored;
  for (const auto& c : cases) {
    for (const std::size_t length : {c.limit, c.limit + 1}) {
      // The digest only has to be a distinct key, so it is made from the length's decimal text,
      // not from the random data.
      const sha256_digest sha = sha256(std::to_string(length));
      // Plain SQL with randomblob gives stored lengths exact to the byte. Both number columns are
      // 1 in every row, so the expectations hold only if the loader goes by the length of the
      // data.
      ASSERT_EQ(exec(db, "INSERT INTO expansion_blobs VALUES(" +
                             internal::sql_blob_literal(to_bytes(sha), false, false) + ",1,1,randomblob(" +
                             std::to_string(length) + "))"),
                SQLITE_OK);
      stored.emplace_back(length, sha);
    }
  }
  for (const auto& c : cases) {
    const expansion_map loaded = load_expansion_data_from_database(db, empty, c.option);
    for (const auto& [length, sha] : stored) {
      EXPECT_EQ(loaded.contains(sha), length <= c.limit) << length << " at limit " << c.limit;
    }
  }
  // An option outside the four levels loads nothing; it does not fall back to one of the limits.
  EXPECT_TRUE(load_expansion_data_from_database(db, empty, static_cast<expansion_preload_option>(4)).empty());
  // A model that holds everything gets nothing more.
  QuillomatModel full(random_uuid(), make_string_pool());
  // This holds every row except the one of 1048577 bytes, which is above the level_3 limit in the
  // next load as well.
  full.expansions = load_expansion_data_from_database(db, empty, expansion_preload_option::level_3);
  EXPECT_TRUE(load_expansion_data_from_database(db, full, expansion_preload_option::level_3).empty());
  // This overload removes from wanted the digests the model already holds. Here that is all of
  // them, so nothing loads and the set ends up empty.
  digest_set wanted;
  for (const auto& [sha, e] : full.expansions) wanted.insert(sha);
  EXPECT_TRUE(load_expansion_data_from_database(db, full, wanted, expansion_preload_option::level_3).empty());
  EXPECT_TRUE(wanted.empty());
}

TEST_F(DBBlobs, SingleBlobsAndMetadata) {
  database_handle db = new_database(host_dir());
  const std::string text = "the expansion";
  const std::string frame = zstd_compress(text);
  const sha256_digest sha = save_frame(db, frame);
  ASSERT_TRUE(db);
  // The same digest again: no change, still success.
  db = save_blob_data_to_database(std::move(db), sha, test::at_ms(99), 1, "other");
  ASSERT_TRUE(db);
  // The timestamp is still 1, not 99: the first row wins, and the later data and size are ignored
  // with it.
  EXPECT_EQ(query_one(db, "SELECT timestamp FROM expansion_blobs"), "1");
  // The last argument selects the form: false returns the stored frame, true the decompressed
  // text.
  auto raw = load_blob_data_from_database(db, sha, false);
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, frame);
  EXPECT_EQ(*load_blob_data_from_database(db, sha, true), text);
  auto missing = load_blob_data_from_database(db, sha256("none"), false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), db_error::missing);
  // An empty digest list means all rows here, whereas a filled one selects: of the two digests
  // below only one is stored, so one entry comes back.
  const auto all = load_blob_metadata_from_database(db, {});
  ASSERT_EQ(all.size(), 1u);
  // size is the length of the uncompressed text, data_size that of the stored frame.
  EXPECT_EQ(all[0].size, text.size());
  EXPECT_EQ(all[0].data_size, frame.size());
  const sha256_digest two[] = {sha, sha256("none")};
  EXPECT_EQ(load_blob_metadata_from_database(db, two).size(), 1u);
  EXPECT_TRUE(internal::load_one_blob_metadata_from_database(db, sha));
  EXPECT_EQ(load_blob_shas_from_database(db).size(), 1u);
}

TEST_F(DBBlobs, BlobAboveTheLengthLimitIsRefused) {
  // The data reach SQLite as base64 text, four characters for every three bytes.
  database_handle db = new_database(host_dir());
  // 3072 bytes become 3072 / 3 * 4 = 4096 characters, exactly the limit. One byte more needs
  // another padded group of four, 4100 characters, and is refused.
  sqlite3_limit(db.get(), SQLITE_LIMIT_LENGTH, 4096);
  const std::string exact(3072, 'a');
  db = save_blob_data_to_database(std::move(db), sha256(exact), test::at_ms(1), exact.size(), exact);
  ASSERT_TRUE(db);
  // Capture starts after the save that succeeds, so the single error counted below belongs to the
  // refused one.
  test::LogCapture log;
  const std::string over(3073, 'a');
  EXPECT_FALSE(save_blob_data_to_database(std::move(db), sha256(over), test::at_ms(1), over.size(), over));
  EXPECT_TRUE(log.contains("too big"));
  EXPECT_EQ(log.count(spdlog::level::err), 1u);
}

TEST_F(DBBlobs, FramesOfTheDigestsUpToAStoredSize) {
  database_handle db = new_database(host_dir());
  const std::string small = zstd_compress("short");
  std::string varied;
  // Changing digits (0, 919, 838 and so on) keep this frame longer than the one for the short
  // text; the limits below depend on that order.
  for (int i = 0; i < 200; ++i) varied += std::to_string(i * 7919 % 1000);
  const std::string large = zstd_compress(varied);
  ASSERT_LT(small.size(), large.size());
  const sha256_digest small_sha = save_frame(db, small);
  const sha256_digest large_sha = save_frame(db, large);
  ASSERT_TRUE(db);
  // The unknown digest sits in the middle, so it must be skipped without losing the one after it.
  const std::vector<sha256_digest> wanted = {small_sha, sha256("not stored"), large_sha};
  // Results are gathered in a map, so the order in which rows come back does not matter.
  const auto frames = [&](std::span<const sha256_digest> digests, std::size_t limit) {
    std::map<sha256_digest, std::string> found;
    for (const auto& [sha, expansion] : load_expansion_frames_from_database(db, digests, limit))
      found.emplace(sha, expansion.data);
    return found;
  };
  struct limit_case {
    std::size_t limit;
    std::map<sha256_digest, std::string> expected;
  };
  // The limit is inclusive: one byte below the small frame finds nothing, its exact size lets it
  // in.
  const limit_case cases[] = {{small.size() - 1, {}},
                              {small.size(), {{small_sha, small}}},
                              {large.size(), {{small_sha, small}, {large_sha, large}}}};
  for (const auto& c : cases) EXPECT_EQ(frames(wanted, c.limit), c.expected) << c.limit;
  // No digests means no frames, unlike the metadata loader, where an empty list asks for every
  // row.
  EXPECT_TRUE(frames({}, large.size()).empty());
}

TEST_F(DBBlobs, RuleDataOnDemand) {
  const auto dir = host_dir();
  QuillomatModel model = test::full_model();
  database_handle db = save_model_to_database(model, new_database(dir));
  QuillomatModel loaded = *load_model_update_from_database(db, QuillomatModel(model.host_uuid, make_string_pool()),
                                                           expansion_preload_option::level_0);
  // With the data gone from memory, the next call has to fetch them through the rule's
  // database_path.
  loaded.expansions.clear();
  // A copy, so the broken paths and digest set below leave the record in the model intact.
  QuillomatRule rule = loaded.rules.writable().begin()->second;
  auto data = internal::load_expansion_data_for_rule(rule, loaded);
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, "Expansion text");

  test::LogCapture log;
  // Three failures follow: an empty path and a database that cannot be opened both give
  // unavailable, while a readable database without the row gives missing.
  rule.database_path = {};
  auto no_path = load_compressed_expansion_data_from_database(rule, loaded);
  ASSERT_FALSE(no_path);
  EXPECT_EQ(no_path.error(), db_error::unavailable);
  EXPECT_TRUE(log.contains("has no underlying database path"));
  rule.database_path = loaded.intern((root_ / "gone").string());
  auto gone = load_compressed_expansion_data_from_database(rule, loaded);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), db_error::unavailable);
  EXPECT_TRUE(log.contains("cannot open the underlying database"));
  // Starting again from the intact record restores a working path, so only the digest is wrong in
  // this case.
  rule = loaded.rules.writable().begin()->second;
  rule.expansion_sha = sha256("no such blob");
  auto no_row = load_compressed_expansion_data_from_database(rule, loaded);
  ASSERT_FALSE(no_row);
  EXPECT_EQ(no_row.error(), db_error::missing);
}

// Rules read from other databases whose data the model does not hold: the save copies the data
// inside SQLite from each source, and fails rather than store a rule without them.
class DBCopies : public DBBlobs {
 protected:
  // A source database with one rule and its data; the model that was read from it, data dropped.
  QuillomatModel source_model(const std::string& expansion) {
    test::model_texts texts;
    // A text of its own gives each source a different digest; equal texts would collapse into one
    // data row.
    texts.expansion = expansion;
    const QuillomatModel original = test::full_model(texts);
    const auto dir = host_dir();
    database_handle db = save_model_to_database(original, new_database(dir));
    QuillomatModel loaded = *load_model_update_from_database(
        db, QuillomatModel(original.host_uuid, make_string_pool()), expansion_preload_option::level_0);
    loaded.expansions.clear();
    return loaded;
  }
};

TEST_F(DBCopies, DataAreCopiedFromTheirSourceDatabases) {
  // Eleven sources: ten can be attached, the eleventh comes through memory.
  QuillomatModel combined(random_uuid(), make_string_pool());
  std::vector<std::string> expansions;
  for (int i = 0; i < 11; ++i) {
    expansions.push_back("expansion " + std::to_string(i));
    QuillomatModel source = source_model(expansions.back());
    for (auto& [uuid, rule] : source.rules.writable()) {
      // The source model ends with this loop pass, so the rule's texts and its path are moved into
      // the combined model's pool before the rule is stored there.
      internal::intern_record_texts(rule, combined);
      rule.database_path = combined.intern(rule.database_path);
      combined.rules.emplace(uuid, rule);
    }
  }
  const auto target = host_dir();
  database_handle db = new_database(target);
  digest_set stored = load_blob_shas_from_database(db);
  // The last argument caps the attached databases at 10. The eleventh source must not end up in
  // unavailable, since its data are read and written into the statement itself.
  const auto blobs =
      internal::make_expansion_blobs_insert_sql_statement(internal::expansion_blobs_head(), combined, stored, 10);
  EXPECT_EQ(blobs.attachments.size(), 10u);
  EXPECT_EQ(blobs.copied.size(), 10u);
  EXPECT_TRUE(blobs.unavailable.empty());
  const std::string statements[] = {blobs.statement};
  // The statement reads from the attached sources, so it has to run with the attachments that were
  // built along with it.
  db = internal::run_transaction(std::move(db), statements, blobs.attachments);
  ASSERT_TRUE(db);
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM expansion_blobs"), "11");
  for (const auto& text : expansions) {
    // Reading with decompression shows that the copied frames arrived whole, not just that the row
    // count is right.
    auto data = load_blob_data_from_database(db, sha256(text), true);
    ASSERT_TRUE(data) << text;
    EXPECT_EQ(*data, text);
  }
}

TEST_F(DBCopies, MissingDataFailTheSave) {
  QuillomatModel source = source_model("copied text");
  const std::string source_dir(source.rules.writable().begin()->second.database_path);
  const auto target = host_dir();
  // The source row vanishes after the statement was built: the transaction must fail.
  {
    database_handle db = new_database(target);
    digest_set stored = load_blob_shas_from_database(db);
    // The statement only refers to the source row and does not carry its data, so a row deleted
    // after this point is noticed when the transaction runs.
    const auto blobs =
        internal::make_expansion_blobs_insert_sql_statement(internal::expansion_blobs_head(), source, stored, 10);
    // Opened with false because the DELETE needs write access; the check at the end passes true
    // since it only reads.
    database_handle src = open_database(source_dir, false);
    ASSERT_EQ(exec(src, "DELETE FROM expansion_blobs;"), SQLITE_OK);
    const std::string statements[] = {blobs.statement, "INSERT INTO settings VALUES(1,'k','1');"};
    test::LogCapture log;
    EXPECT_FALSE(internal::run_transaction(std::move(db), statements, blobs.attachments));
    EXPECT_TRUE(log.contains("is missing in its source database"));
  }
  // The source database is gone: the save fails and says which rule.
  std::filesystem::remove(internal::database_file_path(source_dir));
  test::LogCapture log;
  EXPECT_FALSE(save_model_to_database(source, new_database(target)));
  EXPECT_TRUE(log.contains("expansion data could not be loaded"));
  EXPECT_TRUE(log.contains("are not available"));
  // The failed save consumed its handle, so the target is opened again to see that no rule was
  // stored without its data.
  database_handle check = open_database(target, true);
  EXPECT_EQ(query_one(check, "SELECT count(*) FROM rules"), "0");
}

// More rows than one INSERT carries: every row and every data row lands once, in the same
// transaction, and the model reads back whole.
TEST_F(DBBlobs, ModelsLargerThanOneStatementRoundTrip) {
  QuillomatModel model(random_uuid(), make_string_pool());
  QuillomatSet set = internal::import_make_abbreviation_set(model, "Many");
  model.sets.emplace(set.uuid, set);
  // Two full statements and a remainder of three rows, so both the split and the short last
  // statement are exercised.
  const std::size_t count = 2 * internal::insert_rows_per_statement + 3;
  for (std::size_t i = 0; i < count; ++i) {
    // Each rule gets its own text and so its own digest; shared texts would make the data rows
    // fewer than the rules.
    QuillomatRule rule = internal::import_make_text_rule(model, set, "ab" + std::to_string(i),
                                                         "text of rule " + std::to_string(i));
    model.rules.emplace(rule.uuid, std::move(rule));
  }
  database_handle db = save_model_to_database(model, new_database(host_dir()));
  ASSERT_TRUE(db);
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM rules"), std::to_string(count));
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM expansion_blobs"), std::to_string(count));
  auto loaded = load_model_update_from_database(db, QuillomatModel(model.host_uuid, make_string_pool()),
                                                expansion_preload_option::level_3);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->rules.size(), count);
  for (const auto& [uuid, rule] : model.rules) {
    const auto found = loaded->rules.find(uuid);
    ASSERT_NE(found, loaded->rules.end());
    // Each rule is rendered with the model it belongs to, so the comparison covers contents and
    // not where either model keeps its texts.
    EXPECT_EQ(rule_to_json_value(*loaded, found->second, {}),
              rule_to_json_value(model, rule, {}));
  }
  EXPECT_EQ(loaded->expansions.size(), count);
}

TEST(DBWriters, StatementShapes) {
  QuillomatModel model = test::full_model();
  // Without records the result is empty, not a head with no rows, which SQLite would reject.
  EXPECT_EQ(internal::make_insert_sql_statement("HEAD", record_map<QuillomatSetSubscription>{}), "");
  const QuillomatSetting two[] = {{test::at_ms(5), "k1", "true"}, {test::at_ms(6), "k2", "[]"}};
  EXPECT_EQ(internal::make_insert_sql_statement("\nINSERT INTO settings(timestamp,key,value) VALUES\n",
                                               std::span<const QuillomatSetting>(two)),
            "\nINSERT INTO settings(timestamp,key,value) VALUES\n(5,'k1','true'),\n(6,'k2','[]');");
  const std::string set_row = internal::sql_values_row(model.sets.writable().begin()->second);
  EXPECT_NE(set_row.find(",'3600',"), std::string::npos);
  EXPECT_NE(set_row.find(R"('{"com.app":true,"plain":false}')"), std::string::npos);
  EXPECT_NE(set_row.find(R"('["local","case_ignore","rw","quicksearch_include_expansion"]')"), std::string::npos);
  const QuillomatStats stats{random_uuid(), random_uuid(), from_ticks(1), from_ticks(-15000), test::at_ms(3), 42};
  const std::string stats_row = internal::sql_values_row(stats);
  EXPECT_NE(stats_row.find(",0,"), std::string::npos);   // 1 tick truncates to 0 ms
  EXPECT_NE(stats_row.find(",-1,"), std::string::npos);  // toward zero
  EXPECT_EQ(stats_row.substr(stats_row.size() - 4), ",42)");
  // Two rules sharing data that the model holds: one data row.
  QuillomatRule twin = model.rules.writable().begin()->second;
  twin.uuid = random_uuid();
  model.rules.emplace(twin.uuid, twin);
  digest_set stored;
  const auto blobs =
      internal::make_expansion_blobs_insert_sql_statement(internal::expansion_blobs_head(), model, stored, 10);
  // The first and the last occurrence are at the same place, so the data were written once for
  // both rules.
  EXPECT_EQ(blobs.statement.find("base64('"), blobs.statement.rfind("base64('"));
  EXPECT_TRUE(blobs.attachments.empty());
  // The first call added the digest it wrote to stored. Given a set that already has it, the
  // builder leaves the data out and returns just a line break.
  digest_set held = stored;
  EXPECT_EQ(internal::make_expansion_blobs_insert_sql_statement(internal::expansion_blobs_head(), model, held, 10)
                .statement,
            "\n");
}

}  // namespace
}  // namespace quillomat
