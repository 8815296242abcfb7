// The read side of the core through its exports: counts, rule windows, sets by directory,
// rule details, blobs, expansion data, settings, statistics and quick searches.

#include <algorithm>
#include <thread>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreLifecycle.h"
#include "core/QuillomatCoreQueries.h"
#include "db/QuillomatDB.h"
#include "db/QuillomatDBInternal.h"
#include "foundation/StringUtilsBytes.h"
#include "model/ModelFixture.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatModelOrder.h"
#include "quillomat/quillomat.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

namespace quillomat {
namespace {

namespace fs = std::filesystem;
using test::add_rule;
using test::add_set;
using test::uuid_n;

// Text form of the fixture UUID with number n, so that tests can name records by small numbers,
// such as id(101) for rule 101.
std::string id(int n) { return to_string(uuid_n(n)); }

// A text export under the two-call protocol.
std::string fetch(const std::function<std::size_t(char*, std::size_t)>& get) {
  // The first call, without a buffer, asks for the size including the NUL: "[]" gives 3. The
  // second must return the same number. The export therefore runs twice, which matters for calls
  // that write or log.
  const std::size_t n = get(nullptr, 0);
  std::string text(n, '\0');
  EXPECT_EQ(get(text.data(), text.size()), n);
  // Drops the NUL that the export wrote. A size of 0 leaves the text empty and there is nothing to
  // drop.
  if (!text.empty()) text.pop_back();
  return text;
}

boost::json::value parsed(const std::string& text) {
  // With an error code a malformed answer becomes a test failure that shows the text, instead of
  // an exception. The value returned is then null.
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(text, ec);
  EXPECT_FALSE(ec) << text;
  return value;
}

std::vector<std::string> uuids_of(const boost::json::value& array, const char* key = "uuid") {
  std::vector<std::string> list;
  // Anything but an array gives an empty list, so an expected empty list alone does not prove that
  // an array came back; parsed() reports text that is no JSON.
  if (!array.is_array()) return list;
  for (const auto& entry : array.as_array()) list.emplace_back(entry.at(key).as_string());
  return list;
}

// An empty search text reads the core model, and an empty set text asks for the flat list. The
// window runs from `from` up to, but without, `to`.
std::string set_rules(const std::string& search, const std::string& set, bool include_deleted, std::int32_t from,
                      std::int32_t to) {
  return fetch([&](char* buf, std::size_t size) {
    return ::get_all_quillomat_set_rules(search.c_str(), set.c_str(), include_deleted, from, to, buf, size);
  });
}

// Fixture that starts the library on a new base directory before each test. Tests change the model
// through save(), which takes the path of a host, and read it back through the exports. To test a
// restart, call shut_down_quillomat() and then init(), which uses the same directory again.
class Queries : public test::BaseDirectoryTest {
 protected:
  void SetUp() override {
    BaseDirectoryTest::SetUp();
    fs::create_directories(base_ / "base");
    init();
  }
  void init() { ASSERT_EQ(set_quillomat_base_dirs((base_ / "base").c_str()), 0); }
  interned_uuid host() const { return internal::current_snapshot()->host_uuid; }
  // Folder of the host's own sets.qldb. Some tests put a directory in place of that file to make
  // the database fail to open.
  fs::path host_dir() const { return base_ / "base" / "AppData" / "hosts" / to_string(host()); }

  // Saves a model document of the core's host built by the function.
  void save(const std::function<void(QuillomatModel&)>& build) {
    // A model with a string pool of its own, independent of the core's. Text fields that build()
    // sets must be interned through this model.
    QuillomatModel model(host(), make_string_pool());
    model.timestamp = now();
    build(model);
    // Fills in a purpose only where build() left it empty, so a test can still choose its own.
    for (auto& [uuid, set] : model.sets.writable())
      if (set.purpose.empty()) set.purpose = model.intern("shortcut_expansion");
    // Every rule has its data; a rule without any cannot be stored.
    for (auto& [uuid, rule] : model.rules.writable()) {
      // A rule whose digest was set by build() keeps it, and build() must then supply the matching
      // expansion as well.
      if (rule.expansion_sha != sha256_digest{}) continue;
      const std::string text = "expansion of " + rule.abbreviation;
      rule.expansion_sha = sha256(text);
      model.expansions[rule.expansion_sha] = QuillomatExpansion{zstd_compress(text)};
    }
    // The grouping is derived from the rules, so it has to be computed after build() and the
    // defaults, and before the model is turned into JSON.
    model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
    const std::string json = internal::model_to_json_string(model);
    const std::string result = fetch([&](char* buf, std::size_t size) {
      return save_quillomat_model(json.c_str(), buf, size);
    });
    // A model comes back as a JSON object, while an error is plain text; the first character tells
    // them apart. The text is printed when the check fails.
    ASSERT_EQ(result.front(), '{') << result;
  }

  // Set 1 with rules 101..110 of ranks 1..10; set 2 (deleted) with rule 201; rule 110 deleted.
  void save_ten_rules() {
    // i serves as number, rank and name, so rule 104 is "r4" with rank 4 and stands at index 3 of
    // the set. Set 2 is deleted though its rule g1 is not marked, which lets tests see how the
    // state of a set affects its rules.
    save([](QuillomatModel& m) {
      add_set(m, 1, "ten", 1.0);
      for (int i = 1; i <= 10; ++i) add_rule(m, 100 + i, 1, "r" + std::to_string(i), i).deleted = i == 10;
      add_set(m, 2, "gone", 2.0).deleted = true;
      add_rule(m, 201, 2, "g1", 1.0);
    });
  }
};

TEST(QueriesBeforeInit, EveryExportAnswersItsFailure) {
  // This test has no fixture and shares its process with others, so it first ends whatever library
  // state they may have left.
  shut_down_quillomat();
  const std::string not_initialized = "QuillomatCore not initialized";
  EXPECT_EQ(::count_quillomat_hosts(), -1);
  EXPECT_EQ(::count_quillomat_sets(true), -1);
  EXPECT_EQ(::count_quillomat_subscriptions(false), -1);
  EXPECT_EQ(::count_quillomat_set_rules("", id(1).c_str(), true), -1);
  // One entry per text export. All of them must answer the same message in place of their usual
  // JSON or text.
  const std::vector<std::function<std::size_t(char*, std::size_t)>> texts = {
      [](char* b, std::size_t s) { return ::get_all_quillomat_hosts(b, s); },
      [](char* b, std::size_t s) { return ::get_quillomat_host(id(1).c_str(), b, s); },
      [](char* b, std::size_t s) { return ::get_all_quillomat_sets("", true, b, s); },
      [](char* b, std::size_t s) { return ::get_all_quillomat_set_rules("", id(1).c_str(), true, 0, 10, b, s); },
      [](char* b, std::size_t s) { return ::get_all_quillomat_subscriptions(true, b, s); },
      [](char* b, std::size_t s) { return ::get_all_quillomat_data_extensions(b, s); },
      [](char* b, std::size_t s) { return ::get_quillomat_data_extension(id(1).c_str(), b, s); },
      [](char* b, std::size_t s) { return ::get_quillomat_rule_details(id(1).c_str(), b, s); },
      [](char* b, std::size_t s) { return ::get_abbreviation(id(1).c_str(), b, s); },
      [](char* b, std::size_t s) { return ::get_model_data_for_uuid(id(1).c_str(), b, s); },
      [](char* b, std::size_t s) { return ::get_quillomat_model_metadata(b, s); },
      [](char* b, std::size_t s) { return ::get_quillomat_expansion_stats(b, s); },
      [](char* b, std::size_t s) { return ::get_all_local_settings(b, s); },
      [](char* b, std::size_t s) { return ::get_local_setting("k", b, s); },
      [](char* b, std::size_t s) { return ::get_search_result(id(1).c_str(), "", b, s); },
  };
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(fetch(texts[i]), not_initialized) << "text export " << i;
  // Filled beforehand, because a failed save must leave the caller's buffer as it was. The search
  // UUID below is checked in the same way.
  char sha[80] = "untouched";
  EXPECT_EQ(::save_blob_data("ab", 2, sha), 0);
  EXPECT_STREQ(sha, "untouched");
  EXPECT_EQ(::get_blob_data_size(to_sha256_str(sha256("ab")).c_str()), 0u);
  EXPECT_EQ(::get_expansion_data_size(id(1).c_str()), 0u);
  // Unlike the digest and the search UUID, the MIME type is emptied on failure, so the caller
  // never reads an old type beside a size of 0.
  char mime[256] = "x";
  EXPECT_EQ(::get_expansion_data(id(1).c_str(), nullptr, 0, mime), 0u);
  EXPECT_STREQ(mime, "");
  EXPECT_EQ(::set_rule_formatted_expansion(id(1).c_str(), "{\\rtf1}", 7), 0);
  EXPECT_EQ(::delete_all_local_settings(), 0);
  char uuid[40] = "untouched";
  EXPECT_EQ(::create_search_context("a", R"({"kind":"quick"})", uuid), -1);
  EXPECT_STREQ(uuid, "untouched");
}

TEST(QueriesRange, ClampsBothEndsAndNeverFails) {
  struct range_case {
    std::int32_t from;
    std::int32_t to;
    std::size_t begin;
    std::size_t end;
  };
  // For 10 entries both ends are brought into 0..10, and an end before the start gives an empty
  // range at the start: 5..2 becomes 5..5, 11..20 becomes 10..10 and -5..-1 becomes 0..0. The
  // extreme values of int32 must not overflow on the way.
  for (const range_case c : {range_case{5, 2, 5, 5}, {-3, 100, 0, 10}, {8, 100, 8, 10}, {0, 0, 0, 0}, {2, 5, 2, 5},
                             {10, 11, 10, 10}, {11, 20, 10, 10}, {INT32_MIN, INT32_MAX, 0, 10}, {-5, -1, 0, 0}}) {
    const internal::query_range r = internal::clamp_query_range(10, c.from, c.to);
    EXPECT_EQ(r.begin, c.begin) << c.from << ".." << c.to;
    EXPECT_EQ(r.end, c.end) << c.from << ".." << c.to;
  }
}

TEST_F(Queries, RuleWindowsOfASet) {
  save_ten_rules();
  std::vector<std::string> all;
  for (int i = 1; i <= 10; ++i) all.push_back(id(100 + i));
  // Without the last one, rule 110, which save_ten_rules() marks as deleted.
  const std::vector<std::string> live(all.begin(), all.end() - 1);
  struct window_case {
    std::int32_t from;
    std::int32_t to;
    bool include_deleted;
    std::vector<std::string> expected;
  };
  // A host passing unsigned 32-bit indices: 0xFFFFFFFD is -3.
  const auto minus_three = static_cast<std::int32_t>(std::uint32_t{0xFFFFFFFD});
  // The end is exclusive: 2..4 gives indices 2 and 3, which are rules 103 and 104. With 8..100 the
  // deleted rule 110 appears only when deleted rules are asked for.
  for (const window_case& c : {window_case{5, 2, true, {}},
                               {-3, 100, true, all},
                               {minus_three, 100, true, all},
                               {8, 100, true, {all[8], all[9]}},
                               {8, 100, false, {all[8]}},
                               {0, 100, false, live},
                               {2, 4, true, {all[2], all[3]}}}) {
    EXPECT_EQ(uuids_of(parsed(set_rules("", id(1), c.include_deleted, c.from, c.to))), c.expected)
        << c.from << ".." << c.to << " deleted " << c.include_deleted;
  }
}

TEST_F(Queries, RuleListsAndCountsOfOddSets) {
  save_ten_rules();
  // All rules of a deleted set count as deleted.
  EXPECT_EQ(set_rules("", id(2), false, 0, 100), "[]");
  // Rule 201 is not deleted itself, so it is the deleted set that hides it from the call before
  // this one.
  EXPECT_EQ(uuids_of(parsed(set_rules("", id(2), true, 0, 100))), std::vector<std::string>{id(201)});
  EXPECT_EQ(::count_quillomat_set_rules("", id(2).c_str(), false), 0);
  EXPECT_EQ(::count_quillomat_set_rules("", id(2).c_str(), true), 1);
  EXPECT_EQ(::count_quillomat_set_rules("", id(1).c_str(), false), 9);
  EXPECT_EQ(::count_quillomat_set_rules("", id(1).c_str(), true), 10);
  // A malformed set UUID counts 0, not -1.
  EXPECT_EQ(::count_quillomat_set_rules("", "not-a-uuid", true), 0);
  EXPECT_EQ(::count_quillomat_set_rules("", "", true), 0);
  // Only malformed text is an error here. An empty UUID and a well-formed but unknown one both
  // give an empty list.
  EXPECT_EQ(set_rules("", "not-a-uuid", true, 0, 10), "set UUID not-a-uuid is malformed");
  EXPECT_EQ(set_rules("", "", true, 0, 10), "[]");
  EXPECT_EQ(set_rules("", id(77), true, 0, 10), "[]");
  // The deleted set 2 counts only when deleted sets are included.
  EXPECT_EQ(::count_quillomat_sets(true), 2);
  EXPECT_EQ(::count_quillomat_sets(false), 1);
  // A lower bound, as the test needs no more than the library's own host to be known.
  EXPECT_GE(::count_quillomat_hosts(), 1);
  EXPECT_EQ(::count_quillomat_subscriptions(true), 0);
}

TEST_F(Queries, UnknownSearchContextWarnsOnceAndAnswersFromTheCoreModel) {
  save_ten_rules();
  const std::string unknown = id(999);
  test::LogCapture log;
  // Counting is a single call. A text export read through fetch() would run twice and could log
  // the warning twice.
  EXPECT_EQ(::count_quillomat_set_rules(unknown.c_str(), id(1).c_str(), true), 10);
  const std::string warning = "QuillomatSearchContext " + unknown + " not found";
  std::size_t warnings = 0;
  // Each line adds 1 when it contains the warning, so a repeated warning fails the check as well
  // as a missing one.
  for (const std::string& line : log.lines()) warnings += line.find(warning) != std::string::npos;
  EXPECT_EQ(warnings, 1u);
  // A malformed one is silent.
  test::LogCapture quiet;
  // Malformed or unknown, the count still comes from the core model: all ten rules of set 1.
  EXPECT_EQ(::count_quillomat_set_rules("zzz", id(1).c_str(), true), 10);
  EXPECT_FALSE(quiet.contains("not found"));
}

TEST_F(Queries, FlatListsFollowTheSearchContext) {
  save_ten_rules();
  char uuid[40] = {};
  // A UUID in text form has 36 characters and a NUL, so 40 bytes are enough.
  ASSERT_EQ(::create_search_context("r1", R"({"kind":"regular","options":["include_deleted"]})", uuid), 1);
  // Copied, because the same buffer receives the UUID of another search further down.
  const std::string search(uuid);
  // The regular search keeps r1 and r10 (deleted); the flat list shows what it keeps.
  const boost::json::value flat = parsed(set_rules(search, "", true, 0, 100));
  EXPECT_EQ(uuids_of(flat), (std::vector<std::string>{id(101), id(110)}));
  // A flat list can mix rules of several sets, so each entry names the set it comes from.
  EXPECT_EQ(flat.at(0).at("set_name").as_string(), "ten");
  EXPECT_EQ(flat.at(0).at("set_uuid").as_string(), id(1));
  EXPECT_EQ(uuids_of(parsed(set_rules(search, "", false, 0, 100))), std::vector<std::string>{id(101)});
  // The search narrows the count as well: two of the ten rules of set 1.
  EXPECT_EQ(::count_quillomat_set_rules(search.c_str(), id(1).c_str(), true), 2);
  // The window applies to what the search keeps, so index 1 is rule 110 and not rule 102.
  EXPECT_EQ(uuids_of(parsed(set_rules(search, id(1), true, 1, 100))), std::vector<std::string>{id(110)});
  // An unknown context lists the core model; a malformed one nothing.
  EXPECT_EQ(uuids_of(parsed(set_rules(id(999), "", false, 0, 100))).size(), 9u);
  EXPECT_EQ(set_rules("bad", "", false, 0, 100), "[]");
  // A quick search keeps hits, not records: the getters answer from the core model.
  ASSERT_EQ(::create_search_context("r1", R"({"kind":"quick"})", uuid), 1);
  EXPECT_EQ(::count_quillomat_set_rules(uuid, id(1).c_str(), true), 10);
  EXPECT_EQ(quillomat::get_all_quillomat_set_rules_flat("", false, 0, 3).front(), '[');
  // All ten rules of set 1 and the one of the deleted set 2. Without deleted rules the same list
  // has nine entries, as checked above for the unknown context.
  EXPECT_EQ(uuids_of(parsed(quillomat::get_all_quillomat_set_rules_flat("", true, 0, 100))).size(), 11u);
}

// A save refreshes a held regular search to the current versions of the rules it shows: no
// other rule of their set comes in, and a reader's earlier view stays whole.
TEST_F(Queries, SaveRefreshesARegularSearchToItsOwnRules) {
  save_ten_rules();
  char uuid[40] = {};
  ASSERT_EQ(::create_search_context("r1", R"({"kind":"regular","options":["include_deleted"]})", uuid), 1);
  const std::string search(uuid);
  // Holding this pointer plays the part of a reader that took its view before the save and is
  // still using it.
  const std::shared_ptr<const QuillomatModel> before = internal::chosen_query_model(nullptr, search);
  ASSERT_NE(before, nullptr);
  ASSERT_EQ(before->rules.size(), 2u);

  // The save edits r1 and adds r11. The name r11 contains the search text too, so a refresh that
  // ran the search again could let it in; the refresh has to keep to the rules already shown.
  save([](QuillomatModel& m) {
    add_set(m, 1, "ten", 1.0);
    add_rule(m, 101, 1, "r1", 1.0, 5000).description = m.intern("edited");
    add_rule(m, 111, 1, "r11", 11.0);
  });
  const boost::json::value flat = parsed(set_rules(search, "", true, 0, 100));
  // Rule 110 was not part of the saved document and still stays in the search, while the new rule
  // 111 stays out.
  EXPECT_EQ(uuids_of(flat), (std::vector<std::string>{id(101), id(110)}));
  const auto after = internal::chosen_query_model(nullptr, search);
  ASSERT_NE(after, nullptr);
  // find_rule() answers a pointer, so the check against null must come before the description is
  // read.
  const QuillomatRule* edited = internal::find_rule(*after, uuid_n(101));
  ASSERT_NE(edited, nullptr);
  EXPECT_EQ(edited->description, "edited");
  // The view taken before the save is another object, unchanged.
  EXPECT_NE(before.get(), after.get());
  // A refresh that changed the held model in place would show here as a different count or as the
  // edited description.
  ASSERT_EQ(before->rules.size(), 2u);
  EXPECT_EQ(internal::find_rule(*before, uuid_n(101))->description, "");
}

// Getters read a held search without the core mutex while saves refresh it.
TEST_F(Queries, RegularSearchReadOnThreadsBesideSaves) {
  save_ten_rules();
  char uuid[40] = {};
  ASSERT_EQ(::create_search_context("r1", R"({"kind":"regular"})", uuid), 1);
  const std::string search(uuid);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const std::string rules = set_rules(search, "", true, 0, 100);
      // Rule 110 is deleted and this search does not include deleted rules, so each read must show
      // exactly r1, whichever save it falls beside.
      EXPECT_EQ(uuids_of(parsed(rules)), std::vector<std::string>{id(101)});
      ++reads;
    }
  });
  // Goes on until there were at least 20 saves and 20 reads, so that a slow reader still overlaps
  // with the saves.
  for (int i = 0; i < 20 || reads.load() < 20; ++i) {
    // i is captured by value, and the value passed for r1 grows with each round, from 5000
    // upwards.
    save([i](QuillomatModel& m) {
      add_set(m, 1, "ten", 1.0);
      add_rule(m, 101, 1, "r1", 1.0, 5000 + i);
    });
  }
  // Must come before the join, as the reader ends only when it sees this flag.
  stop = true;
  reader.join();
}

TEST_F(Queries, SetsByDirectory) {
  const fs::path personal = base_ / "personal";
  fs::create_directories(personal);
  // Four ways a set can be stored: local, synced and listed by a directory, synced but listed by
  // none, and deleted with no storage given. Each takes its own path through the grouping.
  save([](QuillomatModel& m) {
    add_set(m, 1, "local", 1.0).storage = internal::storage_kind::local;
    add_set(m, 2, "listed", 2.0).storage = internal::storage_kind::synced;
    add_set(m, 3, "imported", 3.0).storage = internal::storage_kind::synced;
    add_set(m, 4, "deleted", 4.0).deleted = true;
    add_rule(m, 11, 1, "a");
    add_rule(m, 12, 1, "b").deleted = true;
    add_rule(m, 21, 2, "c");
  });
  // One personal directory, number 500, that lists set 2 alone. Set 3 is left out on purpose.
  const std::string settings = R"({"personal_synced_directories":[{"uuid":")" + id(500) +
                               R"(","timestamp":"2026-01-01T00:00:00.000Z","label":"P","synced_dir":")" +
                               personal.string() + R"(","synced_dir_mode":"rw","sets":[")" + id(2) +
                               R"("]}],"team_synced_directories":[]})";
  fetch([&](char* b, std::size_t s) { return update_synced_dirs_settings(settings.c_str(), b, s); });

  const boost::json::value live = parsed(fetch([](char* b, std::size_t s) {
    return ::get_all_quillomat_sets("", false, b, s);
  }));
  // A synced set that no directory lists still shows, with the local ones.
  EXPECT_EQ(uuids_of(live.at("local_sets")), (std::vector<std::string>{id(1), id(3)}));
  ASSERT_EQ(live.at("personal_sets").as_array().size(), 1u);
  const boost::json::value& directory = live.at("personal_sets").at(0);
  EXPECT_EQ(directory.at("uuid").as_string(), id(500));
  EXPECT_EQ(directory.at("label").as_string(), "P");
  EXPECT_EQ(directory.at("synced_dir_mode").as_string(), "rw");
  // A set that a directory lists appears under that directory and is not repeated among the local
  // sets.
  EXPECT_EQ(uuids_of(directory.at("sets")), std::vector<std::string>{id(2)});
  EXPECT_TRUE(live.at("team_sets").as_array().empty());
  const boost::json::value& local = live.at("local_sets").at(0);
  // Set 1 has one live and one deleted rule. Without deleted records rules_count leaves the
  // deleted one out, and deleted_rules_count gives it separately; with them included, below,
  // rules_count is 2.
  EXPECT_EQ(local.at("rules_count").as_int64(), 1);
  EXPECT_EQ(local.at("deleted_rules_count").as_int64(), 1);

  const boost::json::value all = parsed(fetch([](char* b, std::size_t s) {
    return ::get_all_quillomat_sets("", true, b, s);
  }));
  // The deleted set 4 joins the local sets, after 1 and 3.
  EXPECT_EQ(uuids_of(all.at("local_sets")), (std::vector<std::string>{id(1), id(3), id(4)}));
  EXPECT_EQ(all.at("local_sets").at(0).at("rules_count").as_int64(), 2);
}

TEST_F(Queries, RuleDetailsAbbreviationsAndExpansionData) {
  const std::string text = "Hello world";
  // The length is given because the bytes contain a NUL; built from the literal alone, the string
  // would end after eight bytes.
  const std::string png("\x89PNG\r\n\x1a\n\0\x01", 10);
  save([&](QuillomatModel& m) {
    add_set(m, 1, "s");
    QuillomatRule& plain = add_rule(m, 11, 1, "hw");
    plain.expansion_sha = sha256(text);
    m.expansions[plain.expansion_sha] = QuillomatExpansion{zstd_compress(text)};
    QuillomatRule& image = add_rule(m, 12, 1, "img");
    image.expansion_type = m.intern("image/png");
    image.expansion_sha = sha256(png);
    m.expansions[image.expansion_sha] = QuillomatExpansion{zstd_compress(png)};
  });
  const boost::json::value details = parsed(fetch([](char* b, std::size_t s) {
    return ::get_quillomat_rule_details(id(11).c_str(), b, s);
  }));
  // Text is handed out as it is under the name "binary", while the bytes of an image travel as
  // base64, since JSON strings cannot carry them.
  EXPECT_EQ(details.at("expansion_encoding").as_string(), "binary");
  EXPECT_EQ(details.at("expansion").as_string(), text);
  EXPECT_EQ(details.at("expansion_sha").as_string(), to_sha256_str(sha256(text)));
  const boost::json::value image = parsed(fetch([](char* b, std::size_t s) {
    return ::get_quillomat_rule_details(id(12).c_str(), b, s);
  }));
  EXPECT_EQ(image.at("expansion_encoding").as_string(), "base64");
  EXPECT_EQ(image.at("expansion").as_string(), base64_encode(png));

  struct text_case {
    std::function<std::size_t(char*, std::size_t)> call;
    std::string expected;
  };
  // The cases follow one pattern: an unknown but well-formed UUID gives an empty object or text, a
  // malformed one gives a message that repeats it, and a list without records is "[]".
  for (const text_case& c : {
           text_case{[](char* b, std::size_t s) { return ::get_quillomat_rule_details(id(99).c_str(), b, s); }, "{}"},
           {[](char* b, std::size_t s) { return ::get_quillomat_rule_details("x", b, s); }, "rule UUID x is malformed"},
           {[](char* b, std::size_t s) { return ::get_abbreviation(id(11).c_str(), b, s); }, "hw"},
           {[](char* b, std::size_t s) { return ::get_abbreviation(id(99).c_str(), b, s); }, ""},
           {[](char* b, std::size_t s) { return ::get_abbreviation("x", b, s); }, "rule UUID x is malformed"},
           {[](char* b, std::size_t s) { return ::get_quillomat_host("x", b, s); }, "host UUID x is malformed"},
           {[](char* b, std::size_t s) { return ::get_quillomat_host(id(99).c_str(), b, s); }, "{}"},
           {[](char* b, std::size_t s) { return ::get_quillomat_data_extension(id(99).c_str(), b, s); }, "{}"},
           {[](char* b, std::size_t s) { return ::get_all_quillomat_data_extensions(b, s); }, "[]"},
           {[](char* b, std::size_t s) { return ::get_all_quillomat_subscriptions(true, b, s); }, "[]"},
       }) {
    EXPECT_EQ(fetch(c.call), c.expected);
  }
  EXPECT_EQ(quillomat::get_all_quillomat_variables(true), "[]");
  const boost::json::value hosts = parsed(fetch([](char* b, std::size_t s) { return ::get_all_quillomat_hosts(b, s); }));
  const std::string own = to_string(host());
  const std::vector<std::string> host_uuids = uuids_of(hosts);
  // Searched for, not compared with a whole list, so the test does not depend on which other hosts
  // are known.
  EXPECT_NE(std::find(host_uuids.begin(), host_uuids.end(), own), host_uuids.end());
  EXPECT_EQ(parsed(fetch([&](char* b, std::size_t s) { return ::get_quillomat_host(own.c_str(), b, s); }))
                .at("uuid")
                .as_string(),
            own);

  // Text data count their NUL; images are raw bytes.
  char mime[256];
  // "Hello world" has 11 characters and reports 12, the 10 image bytes report 10. The buffer
  // passed to the read must have this size.
  EXPECT_EQ(::get_expansion_data_size(id(11).c_str()), text.size() + 1);
  // Filled with x, so that a missing NUL at the end shows in the comparison.
  std::string out(text.size() + 1, 'x');
  EXPECT_EQ(::get_expansion_data(id(11).c_str(), out.data(), out.size(), mime), text.size() + 1);
  EXPECT_STREQ(mime, "text/plain");
  EXPECT_EQ(out, text + '\0');
  EXPECT_EQ(::get_expansion_data_size(id(12).c_str()), png.size());
  std::string bytes(png.size(), 'x');
  EXPECT_EQ(::get_expansion_data(id(12).c_str(), bytes.data(), bytes.size(), mime), png.size());
  EXPECT_STREQ(mime, "image/png");
  EXPECT_EQ(bytes, png);
  // Leaves no NUL anywhere in the buffer, so the empty string checked below can only have been
  // written by the call.
  std::memset(mime, 'm', sizeof mime);
  EXPECT_EQ(::get_expansion_data(id(99).c_str(), nullptr, 0, mime), 0u);
  EXPECT_STREQ(mime, "");
  EXPECT_EQ(::get_expansion_data_size("x"), 0u);

  // The model document of one rule holds the rule and its set.
  const boost::json::value reduced =
      parsed(fetch([](char* b, std::size_t s) { return ::get_model_data_for_uuid(id(11).c_str(), b, s); }));
  // Asked for a rule, the export also returns the set it belongs to, so the document can be
  // understood without the rest of the model.
  EXPECT_EQ(uuids_of(reduced.at("sets")), std::vector<std::string>{id(1)});
}

TEST_F(Queries, BlobsRoundTripWithoutLookingLikeAnUpdate) {
  const std::string data = "some blob bytes";
  const std::string digest = to_sha256_str(sha256(data));
  char sha[80] = {};
  ASSERT_EQ(::save_blob_data(data.data(), data.size(), sha), 1);
  EXPECT_EQ(std::string(sha), digest);
  // The write is the library's own: the sync has nothing to reload.
  EXPECT_EQ(quillomat_model_update_available(), 0);
  // Saving the same bytes again is a success, so a caller need not ask first whether the blob
  // exists.
  EXPECT_EQ(::save_blob_data(data.data(), data.size(), sha), 1);
  EXPECT_EQ(::get_blob_data_size(digest.c_str()), data.size());
  // A null buffer of size 0 asks for the size only. Blobs are raw bytes, and no NUL is added to
  // the count.
  EXPECT_EQ(::get_blob_data(digest.c_str(), nullptr, 0), data.size());
  std::string out(data.size(), 'x');
  EXPECT_EQ(::get_blob_data(digest.c_str(), out.data(), out.size()), data.size());
  EXPECT_EQ(out, data);
  // A digest without its prefix is the same blob; a too small buffer gets nothing.
  std::string small(3, 'x');
  // substr(7) cuts off "sha256:". The call answers the full size of 15 though only 3 bytes were
  // offered, so a caller learns that the buffer was too small by comparing the two.
  EXPECT_EQ(::get_blob_data(digest.substr(7).c_str(), small.data(), small.size()), data.size());
  EXPECT_EQ(small, "xxx");
  const std::string unknown = to_sha256_str(sha256("other"));
  // A digest that is too short, none at all, and a proper digest of data that was never saved all
  // give 0.
  for (const char* bad : {"sha256:00", "", unknown.c_str()}) {
    EXPECT_EQ(::get_blob_data_size(bad), 0u) << bad;
    EXPECT_EQ(::get_blob_data(bad, out.data(), out.size()), 0u) << bad;
  }
  // No bytes at all are a blob too.
  ASSERT_EQ(::save_blob_data(nullptr, 0, sha), 1);
  EXPECT_EQ(std::string(sha), to_sha256_str(sha256("")));
  // The size of an empty blob is 0, the same answer as for an unknown digest, so the size alone
  // does not tell whether a blob exists.
  EXPECT_EQ(::get_blob_data_size(sha), 0u);
}

TEST_F(Queries, BlobOfTheModelCacheIsCheckedAgainstItsDigest) {
  const std::string text = "cached expansion";
  save([&](QuillomatModel& m) {
    add_set(m, 1, "s");
    // Setting the digest here keeps save() from putting its default expansion in place of this
    // text.
    add_rule(m, 11, 1, "c").expansion_sha = sha256(text);
    m.expansions[sha256(text)] = QuillomatExpansion{zstd_compress(text)};
  });
  const std::string digest = to_sha256_str(sha256(text));
  std::string out(text.size(), 'x');
  // The text came in as the expansion of a rule and never through save_blob_data(), yet its digest
  // finds it.
  EXPECT_EQ(::get_blob_data(digest.c_str(), out.data(), out.size()), text.size());
  EXPECT_EQ(out, text);
  char sha[80];
  EXPECT_EQ(::save_blob_data(text.data(), text.size(), sha), 1);
  EXPECT_EQ(std::string(sha), digest);
}

// Blob reads are routine and a caller's mistake is not the library failing: neither may log
// at error, which a quiet host shows as a failure.
TEST_F(Queries, BlobReadsLogAtDebugAndCallersMistakesAtWarning) {
  const std::string data = "logged blob";
  const std::string digest = to_sha256_str(sha256(data));
  const std::string unknown = to_sha256_str(sha256("other"));
  char sha[80] = {};
  // Saved before the cases run, so that the first case finds the blob and the second meets one
  // that already exists.
  ASSERT_EQ(::save_blob_data(data.data(), data.size(), sha), 1);
  std::string out(64, 'x');
  char uuid[40] = {};
  struct log_case {
    const char* name;
    std::function<void()> call;
    std::string line;
  };
  // Each expected line begins with its log level, so a message that moves to another level fails
  // here even when its words stay the same.
  const std::vector<log_case> cases = {
      {"blob read", [&] { ::get_blob_data(digest.c_str(), out.data(), out.size()); },
       "debug blob " + digest + " with size 11 loaded from the local database"},
      {"blob saved again", [&] { ::save_blob_data(data.data(), data.size(), sha); },
       "debug blob " + digest + " with size 11 exists in the database"},
      {"unknown blob", [&] { ::get_blob_data(unknown.c_str(), out.data(), out.size()); },
       "warning blob " + unknown + " does not exist in the local database"},
      {"malformed rule UUID", [&] { fetch([](char* b, std::size_t s) { return ::get_abbreviation("r-1", b, s); }); },
       "warning rule UUID r-1 is malformed"},
      {"command not JSON", [&] { fetch([](char* b, std::size_t s) { return ::handle_command("{\"kind\":", b, s); }); },
       "warning command JSON verification failed:"},
      {"search options with a BOM",
       [&] { ::create_search_context("a", "\xEF\xBB\xBF{}", uuid); },
       "warning invalid search options input JSON: UTF8 begins with BOM"},
  };
  for (const log_case& c : cases) {
    // Started after the set-up, so the capture holds only what the call itself logs.
    const test::LogCapture log;
    c.call();
    const std::vector<std::string> lines = log.lines();
    // Compares the beginning only, since some messages go on with details, and accepts any
    // position, since fetch() runs an export twice.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(c.line); }))
        << c.name << ": " << ::testing::PrintToString(lines);
    EXPECT_EQ(log.count(spdlog::level::err), 0u) << c.name;
  }
}

TEST_F(Queries, LocalSettingsNewestWinsAndDeleteReportsFailure) {
  ASSERT_EQ(update_local_settings(R"({"a":1,"b":"x"})"), 1);
  // The second update names only "a". The checks below expect "b" to be still there, so an update
  // adds to the settings and does not replace them as a whole.
  ASSERT_EQ(update_local_settings(R"({"a":2})"), 1);
  const auto setting = [](const char* key) {
    return fetch([key](char* b, std::size_t s) { return ::get_local_setting(key, b, s); });
  };
  // A value comes back as JSON text: the string x keeps its quotes, while a missing key gives no
  // text at all. A setting that holds an empty string therefore differs from one that does not
  // exist.
  EXPECT_EQ(setting("a"), "2");
  EXPECT_EQ(setting("b"), "\"x\"");
  EXPECT_EQ(setting("missing"), "");
  EXPECT_EQ(setting(""), "");
  const boost::json::value all = parsed(fetch([](char* b, std::size_t s) { return ::get_all_local_settings(b, s); }));
  EXPECT_EQ(all.at("a").as_int64(), 2);
  EXPECT_EQ(all.at("b").as_string(), "x");

  ASSERT_EQ(::delete_all_local_settings(), 1);
  // The deletion is the library's own write and must not look like an outside change to be loaded.
  EXPECT_EQ(quillomat_model_update_available(), 0);
  EXPECT_EQ(fetch([](char* b, std::size_t s) { return ::get_all_local_settings(b, s); }), "{}");
  EXPECT_EQ(setting("a"), "");

  // A database that cannot be opened deletes nothing: that is a failure, not a success.
  fs::remove(host_dir() / "sets.qldb");
  // SQLite cannot open a directory as a database, so this makes the open fail whatever rights the
  // user running the tests has.
  fs::create_directory(host_dir() / "sets.qldb");
  EXPECT_EQ(::delete_all_local_settings(), 0);
  // Reading answers as if there were no settings, so only the result of the delete shows that
  // something failed.
  EXPECT_EQ(fetch([](char* b, std::size_t s) { return ::get_all_local_settings(b, s); }), "{}");
  fs::remove(host_dir() / "sets.qldb");
}

TEST_F(Queries, FormattedExpansionSurvivesARestart) {
  save([](QuillomatModel& m) {
    add_set(m, 1, "s");
    add_rule(m, 11, 1, "sig");
  });
  const std::string rule = id(11);
  const std::string rtf = "{\\rtf1\\ansi {\\b bold}}";
  const std::string stamp_before =
      std::string(parsed(quillomat::get_quillomat_rule_details(rule)).at("timestamp").as_string());
  // Four calls that must be refused: no bytes, a null pointer, an unknown rule and a malformed
  // UUID. They come before the valid call, so the rule is still unformatted when they run.
  EXPECT_EQ(::set_rule_formatted_expansion(rule.c_str(), rtf.data(), 0), 0);
  EXPECT_EQ(::set_rule_formatted_expansion(rule.c_str(), nullptr, 5), 0);
  EXPECT_EQ(::set_rule_formatted_expansion(id(99).c_str(), rtf.data(), rtf.size()), 0);
  EXPECT_EQ(::set_rule_formatted_expansion("x", rtf.data(), rtf.size()), 0);
  ASSERT_EQ(::set_rule_formatted_expansion(rule.c_str(), rtf.data(), rtf.size()), 1);
  EXPECT_EQ(quillomat_model_update_available(), 0);
  const boost::json::value details = parsed(quillomat::get_quillomat_rule_details(rule));
  // Compared as text, which works because the time stamps have one fixed form with the largest
  // unit first. The rule must carry a later time than before.
  EXPECT_GT(std::string(details.at("timestamp").as_string()), stamp_before);

  // After the restart nothing is left in memory, so the formatted text read below must come from
  // the database.
  shut_down_quillomat();
  init();
  char mime[256];
  std::string out(rtf.size() + 1, 'x');
  // RTF is treated as text, so the size includes a NUL.
  EXPECT_EQ(::get_expansion_data(rule.c_str(), out.data(), out.size(), mime), rtf.size() + 1);
  EXPECT_STREQ(mime, "text/rtf");
  EXPECT_EQ(out, rtf + '\0');
}

TEST_F(Queries, FormattedExpansionThatCannotBeSavedChangesNothing) {
  save([](QuillomatModel& m) {
    add_set(m, 1, "s");
    add_rule(m, 11, 1, "sig");
  });
  const fs::path file = host_dir() / "sets.qldb";
  const fs::path aside = base_ / "aside.qldb";
  // Moved aside and not deleted, because the test needs the intact database again for its second
  // half.
  fs::rename(file, aside);
  fs::create_directory(file);
  EXPECT_EQ(::set_rule_formatted_expansion(id(11).c_str(), "{\\rtf1}", 7), 0);
  char mime[256];
  ::get_expansion_data(id(11).c_str(), nullptr, 0, mime);
  // The rule still has its plain text, so the model in memory was not changed ahead of the write
  // that failed.
  EXPECT_STREQ(mime, "text/plain");
  // The directory has to go first, or the file could not be renamed back to its place.
  fs::remove(file);
  fs::rename(aside, file);
  // Nothing is left to be written behind the caller's back.
  EXPECT_EQ(update_quillomat_model(), 0);
  ::get_expansion_data(id(11).c_str(), nullptr, 0, mime);
  // With the database working again and a sync done, the type is still plain: the refused change
  // was not kept for a later write.
  EXPECT_STREQ(mime, "text/plain");
}

TEST_F(Queries, StatisticsAreFlushedFirstAndMetadataListsTheRecords) {
  const std::string text = "hello there";
  save([&](QuillomatModel& m) {
    add_set(m, 1, "s").applications = {{"*", true}};
    QuillomatRule& rule = add_rule(m, 11, 1, "hth");
    rule.expansion_sha = sha256(text);
    m.expansions[rule.expansion_sha] = QuillomatExpansion{zstd_compress(text)};
  });
  char buf[256];
  char rule_out[40];
  // The typed text ends with the abbreviation "hth". The optional outputs are passed as null, and
  // a size above 0 means that an expansion was made.
  ASSERT_GT(find_and_expand_abbreviation("say hth", "app", buf, sizeof buf, rule_out, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr),
            0u);
  const boost::json::value stats =
      parsed(fetch([](char* b, std::size_t s) { return ::get_quillomat_expansion_stats(b, s); }));
  // No sync and no shutdown lies between the expansion and this read, so the count is 1 only if
  // the pending statistics are written first.
  EXPECT_EQ(stats.at("counts").at("expansion_count").to_number<std::uint64_t>(), 1u);
  EXPECT_EQ(stats.at("counts").at("distinct_rules_used").to_number<std::uint64_t>(), 1u);
  // Input counts the three letters of "hth", not the whole typed text "say hth"; output counts the
  // 11 characters of "hello there".
  EXPECT_EQ(stats.at("keystrokes").at("expansion_input").to_number<std::uint64_t>(), 3u);
  EXPECT_EQ(stats.at("keystrokes").at("expansion_output").to_number<std::uint64_t>(), text.size());
  EXPECT_EQ(stats.at("meta").at("host_uuid").as_string(), to_string(host()));
  // The flush is the library's own write.
  EXPECT_EQ(quillomat_model_update_available(), 0);

  const boost::json::value metadata =
      parsed(fetch([](char* b, std::size_t s) { return ::get_quillomat_model_metadata(b, s); }));
  ASSERT_TRUE(metadata.is_object()) << metadata;
  EXPECT_EQ(uuids_of(metadata.at("rules")), std::vector<std::string>{id(11)});
}

TEST_F(Queries, QuickSearchThroughTheExports) {
  save([](QuillomatModel& m) {
    add_set(m, 1, "greetings");
    add_rule(m, 11, 1, "hello");
  });
  char uuid[40] = {};
  ASSERT_EQ(::create_search_context("hello", R"({"kind":"quick"})", uuid), 1);
  // Kept as a copy, since the later searches overwrite the buffer and the first one is asked for
  // again near the end.
  const std::string search(uuid);
  const boost::json::value hits =
      parsed(fetch([&](char* b, std::size_t s) { return ::get_search_result(search.c_str(), "", b, s); }));
  // A fatal check, as the next line reads the first hit.
  ASSERT_FALSE(hits.as_array().empty());
  EXPECT_EQ(hits.at(0).at("uuid").as_string(), id(11));
  ASSERT_EQ(::create_search_context("12*3", R"({"kind":"quick"})", uuid), 1);
  const std::string calculation =
      fetch([&](char* b, std::size_t s) { return ::get_search_result(uuid, "", b, s); });
  // A quick search also works out arithmetic: 12*3 yields a hit with the text 36. The answer is
  // checked as raw text, so the place of the hit in the list does not matter.
  EXPECT_NE(calculation.find(R"("text":"36")"), std::string::npos) << calculation;
  EXPECT_EQ(fetch([](char* b, std::size_t s) { return ::get_search_result(id(999).c_str(), "", b, s); }), "[]");
  // Four newer searches push the first out: it reads as a search without hits.
  for (int k = 0; k < 4; ++k) ASSERT_EQ(::create_search_context("hello", R"({"kind":"quick"})", uuid), 1);
  EXPECT_EQ(fetch([&](char* b, std::size_t s) { return ::get_search_result(search.c_str(), "", b, s); }), "[]");
  // Options that do not verify make no search; a null text is the empty one.
  EXPECT_EQ(::create_search_context("a", R"({"kind":"fast"})", uuid), -1);
  // The options and the UUID buffer may be null as well; the search is then made without telling
  // the caller its UUID.
  EXPECT_EQ(::create_search_context(nullptr, nullptr, nullptr), 1);
}

}  // namespace
}  // namespace quillomat
