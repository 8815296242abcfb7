// Two hosts, each a process of the host program, over one shared synced folder: host A
// exports a package, host B imports it under each policy, both sync, and what each holds
// afterwards is read back through an export by a new process.

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "db/QuillomatDB.h"
#include "foundation/DateUtils.h"
#include "foundation/StringUtilsBytes.h"
#include "import/ImportTestSupport.h"
#include "import/QuillomatQsetFile.h"
#include "model/ModelFixture.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatJSONRules.h"
#include "model/QuillomatJSONSets.h"
#include "model/QuillomatModelOrder.h"
#include "support/TestFiles.h"

namespace quillomat {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::uuid_n;

struct host_run {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// 5,000 letters no compressor shrinks below the preload limit, so the sync drops them from
// memory and a new process must read them from the database.
std::string big_text() {
  std::string text;
  std::uint32_t state = 12345;
  for (int i = 0; i < 5000; ++i) {
    state = state * 1103515245u + 12345u;
    text += static_cast<char>('a' + (state >> 16) % 26);
  }
  return text;
}

void add_text_rule(QuillomatModel& model, int uuid, std::string_view abbreviation, std::string_view text,
                   std::int64_t stamp, bool deleted = false) {
  QuillomatRule& rule = test::add_rule(model, uuid, 10, abbreviation, uuid, stamp);
  rule.expansion_sha = sha256(text);
  rule.deleted = deleted;
  model.expansions.insert_or_assign(rule.expansion_sha, QuillomatExpansion{zstd_compress(text)});
}

std::string model_document(const std::function<void(QuillomatModel&)>& build) {
  QuillomatModel model = test::new_model();
  model.timestamp = now_ms();
  build(model);
  for (auto& [uuid, set] : model.sets.writable()) set.purpose = model.intern("shortcut_expansion");
  model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
  return internal::model_to_json_string(model);
}

// The package's sets and rules read as the import reads them.
std::optional<QuillomatModel> package_model(const fs::path& path) {
  const auto bytes = internal::read_qset_file_bytes(path, qset_max_header_size, qset_max_payload_size);
  if (!bytes) return std::nullopt;
  const auto contents = internal::read_qset_file(*bytes, qset_max_header_size, qset_max_payload_size);
  if (!contents) return std::nullopt;
  boost::json::value payload = boost::json::parse(contents->payload);
  boost::json::object document;
  document["timestamp"] = "2026-01-01T00:00:00.000Z";
  document["host_uuid"] = to_string(uuid_n(1));
  document["sets"] = payload.as_object()["sets"];
  identifier_map uuids;
  return model_from_json_value(document, make_string_pool(), uuids);
}

// Rule UUID -> expansion text of the package's live rules.
std::map<interned_uuid, std::string> package_rules(const fs::path& path, interned_uuid set) {
  std::map<interned_uuid, std::string> rules;
  const auto model = package_model(path);
  if (!model) return rules;
  for (const auto& [uuid, rule] : model->rules) {
    if (rule.deleted || rule.set_uuid != set) continue;
    const auto data = model->expansions.find(rule.expansion_sha);
    rules[uuid] = data == model->expansions.end() ? "<no data>" : zstd_decompress(data->second.data);
  }
  return rules;
}

class QsetTwoHosts : public test::ImportFiles {
 protected:
  void SetUp() override {
    ImportFiles::SetUp();
    for (const char* dir : {"a", "b", "shared"}) fs::create_directories(folder() / dir);
    const std::string shared = (folder() / "shared").string();
    write("synced.json", R"({"personal_synced_directories":[{"uuid":")" + to_string(uuid_n(900)) +
                             R"(","timestamp":"2026-01-01T00:00:00.000Z","label":"Shared","synced_dir":")" + shared +
                             R"(","synced_dir_mode":"rw","sets":[]}],"team_synced_directories":[]})");
  }

  // One process of the host program on the base folder, running the script lines.
  host_run run(const char* base, const std::vector<std::string>& lines) {
    const fs::path script = folder() / "script.txt";
    {
      std::ofstream out(script);
      for (const auto& line : lines) out << line << "\n";
    }
    const fs::path out = folder() / "out.txt";
    const fs::path err = folder() / "err.txt";
    const std::string command = std::string(QUILLOMAT_HOST_PROGRAM) + " script '" + (folder() / base).string() +
                                "' < '" + script.string() + "' > '" + out.string() + "' 2> '" + err.string() + "'";
    host_run result;
    const int status = std::system(command.c_str());
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_file(out);
    result.err = read_file(err);
    return result;
  }

  std::string at(std::string_view name) const { return (folder() / name).string(); }
};

struct two_host_case {
  std::string policy;
  int imported, skipped;
  // On both hosts after the syncs: the texts of hi and bye, and whether big is live. A's
  // newer bye reaches B by the syncs under every policy.
  std::string hi, bye;
  bool big_live;
  friend void PrintTo(const two_host_case& c, std::ostream* os) { *os << c.policy; }
};

class QsetTwoHostPolicies : public QsetTwoHosts, public ::testing::WithParamInterface<two_host_case> {};

TEST_P(QsetTwoHostPolicies, SurviveSyncsBothWaysAndANewProcess) {
  const two_host_case& c = GetParam();
  const std::string big = big_text();
  const std::string set = to_string(uuid_n(10));
  // A makes the set and shares it.
  write("a1.json", model_document([&](QuillomatModel& m) {
          test::add_set(m, 10, "Shared set", 1.0, 100);
          add_text_rule(m, 11, "hi", "Hello", 100);
          add_text_rule(m, 12, "bye", "Bye", 100);
          add_text_rule(m, 13, "big", big, 100);
        }));
  host_run a = run("a", {"synced-dirs " + at("synced.json"), "save " + at("a1.json"), "force-sync"});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  // B takes it from the shared folder, edits hi and deletes big.
  write("b1.json", model_document([&](QuillomatModel& m) {
          test::add_set(m, 10, "Shared set", 1.0, 100);
          add_text_rule(m, 11, "hi", "Hi from B", 200);
          add_text_rule(m, 13, "big", big, 200, true);
        }));
  host_run b = run("b", {"synced-dirs " + at("synced.json"), "sync", "save " + at("b1.json")});
  ASSERT_EQ(b.exit_code, 0) << b.err;
  // A changes bye without syncing and exports.
  write("a2.json", model_document([&](QuillomatModel& m) {
          test::add_set(m, 10, "Shared set", 1.0, 100);
          add_text_rule(m, 12, "bye", "Bye, newer", 300);
        }));
  a = run("a", {"save " + at("a2.json"), "export " + at("p.qset") + " " + set});
  ASSERT_EQ(a.exit_code, 0) << a.err;

  // B imports and syncs; A syncs; B reloads in a new process and syncs again.
  const std::string options = R"({"conflict_policy":")" + c.policy + "\"}";
  b = run("b", {"import " + at("p.qset") + " " + options, "force-sync"});
  ASSERT_EQ(b.exit_code, 0) << b.err;
  const boost::json::object result = boost::json::parse(b.out.substr(0, b.out.find('\n'))).as_object();
  EXPECT_EQ(result.at("total_imported_count").to_number<int>(), c.imported) << b.out;
  EXPECT_EQ(result.at("total_skipped_count").to_number<int>(), c.skipped) << b.out;
  const std::string target = std::string(result.at("imported_sets").as_array()[0].as_object().at("set_uuid").as_string());

  a = run("a", {"sync", "export " + at("a.qset") + " " + set + "," + target});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  b = run("b", {"sync", "export " + at("b.qset") + " " + set + "," + target});
  ASSERT_EQ(b.exit_code, 0) << b.err;

  for (const char* package : {"a.qset", "b.qset"}) {
    SCOPED_TRACE(package);
    std::map<interned_uuid, std::string> original = package_rules(folder() / package, uuid_n(10));
    std::map<interned_uuid, std::string> imported = package_rules(folder() / package, uuid_from_str(target));
    if (c.policy == "always-new") {
      // The original set as B left it; the copy holds all of the package, under new UUIDs.
      EXPECT_EQ(original[uuid_n(11)], "Hi from B");
      EXPECT_EQ(original[uuid_n(12)], "Bye, newer");
      EXPECT_FALSE(original.contains(uuid_n(13)));
      ASSERT_NE(target, set);
      std::vector<std::string> texts;
      for (const auto& [uuid, text] : imported) {
        EXPECT_FALSE(uuid == uuid_n(11) || uuid == uuid_n(12) || uuid == uuid_n(13));
        texts.push_back(text == big ? "big" : text);
      }
      std::sort(texts.begin(), texts.end());
      EXPECT_EQ(texts, (std::vector<std::string>{"Bye, newer", "Hello", "big"}));
      continue;
    }
    EXPECT_EQ(original[uuid_n(11)], c.hi);
    EXPECT_EQ(original[uuid_n(12)], c.bye);
    EXPECT_EQ(original.contains(uuid_n(13)), c.big_live);
    if (c.big_live) {
      EXPECT_TRUE(original[uuid_n(13)] == big) << original[uuid_n(13)].substr(0, 40);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Packages, QsetTwoHostPolicies,
                         ::testing::Values(two_host_case{"skip-existing", 0, 3, "Hi from B", "Bye, newer", false},
                                           two_host_case{"overwrite-older", 2, 1, "Hi from B", "Bye, newer", true},
                                           two_host_case{"overwrite-always", 3, 0, "Hello", "Bye, newer", true},
                                           two_host_case{"always-new", 3, 0, "", "", false}),
                         [](const auto& info) {
                           std::string name = info.param.policy;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// A failing import before the model is replaced leaves the core and its databases untouched.
TEST_F(QsetTwoHosts, AFailedImportChangesNoDatabase) {
  write("a1.json", model_document([&](QuillomatModel& m) {
          test::add_set(m, 10, "Shared set", 1.0, 100);
          add_text_rule(m, 11, "hi", "Hello", 100);
        }));
  host_run a = run("a", {"save " + at("a1.json"), "export " + at("p.qset") + " " + to_string(uuid_n(10))});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  std::string bytes = read_file(folder() / "p.qset");
  bytes.back() ^= 1;
  write("broken.qset", bytes);
  const auto database_files = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder() / "a" / "AppData" / "hosts")) {
      if (entry.is_regular_file()) files[entry.path().string()] = read_file(entry.path());
    }
    return files;
  };
  const auto before = database_files();
  a = run("a", {"import " + at("broken.qset"), "import " + at("p.qset") + R"( {"conflict_policy":"Always-New"})"});
  EXPECT_EQ(a.exit_code, 1);
  EXPECT_NE(a.err.find("can't import .qset file, payload hash mismatch (file is corrupted)"), std::string::npos)
      << a.err;
  EXPECT_NE(a.err.find("unknown conflict policy Always-New"), std::string::npos) << a.err;
  EXPECT_EQ(database_files(), before);
}

// The data of imported rules live in memory until the sync after the import writes them; a new process
// reads them back from the database: a new and a revived rule of a text import.
TEST_F(QsetTwoHosts, ImportedDataAboveThePreloadLimitReloadInANewProcess) {
  const std::string big = big_text();
  const std::string other = big_text().substr(1) + "z";
  write("a1.json", model_document([&](QuillomatModel& m) {
          test::add_set(m, 10, "Notes", 1.0, 100);
          add_text_rule(m, 13, "gone", "Old text", 100, true);
        }));
  write("Notes.csv", "new," + big + "\ngone," + other + "\n");
  host_run a = run("a", {"save " + at("a1.json"), "import " + at("Notes.csv")});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_NE(a.out.find(R"("imported_count":2)"), std::string::npos) << a.out;
  a = run("a", {"export " + at("p.qset") + " " + to_string(uuid_n(10))});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  std::map<interned_uuid, std::string> rules = package_rules(folder() / "p.qset", uuid_n(10));
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_TRUE(rules[uuid_n(13)] == other) << rules[uuid_n(13)].substr(0, 40);
  rules.erase(uuid_n(13));
  EXPECT_TRUE(rules.begin()->second == big) << rules.begin()->second.substr(0, 40);
}


// What a new process of the host loads from its database: the newest version of each record.
QuillomatModel database_model(const fs::path& base) {
  const fs::path hosts = base / "AppData" / "hosts";
  for (const auto& entry : fs::directory_iterator(hosts)) {
    if (!entry.is_directory()) continue;
    database_handle db = open_database(entry.path(), true);
    if (!db) continue;
    const QuillomatModel empty(uuid_from_str(entry.path().filename().string()), make_string_pool());
    if (auto model = load_model_update_from_database(db, empty, expansion_preload_option::level_3)) {
      return std::move(*model);
    }
  }
  ADD_FAILURE() << "no database below " << hosts;
  return {};
}

std::string record_json(const QuillomatModel& model, const QuillomatRule& rule) {
  return boost::json::serialize(rule_to_json_value(model, rule, {}));
}
std::string record_json(const QuillomatSet& set) { return boost::json::serialize(set_to_json_value(set, {})); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct update_case {
  std::string name, policy;
  // D changes "sig" between the imports, as a host that sends the base_timestamp it was given.
  bool d_edits;
  int imported, skipped;
  // Which package D's newest version of the set, "sig" and "hi" comes from (1 or 3), 0 for
  // D's own edit of "sig".
  int set_from, sig_from, hi_from;
  friend void PrintTo(const update_case& c, std::ostream* os) { *os << c.name; }
};

class QsetUpdates : public QsetTwoHosts, public ::testing::WithParamInterface<update_case> {};

// Host A exports pkg1, changes "sig" and exports pkg3; host D imports pkg1, then, in a new
// process, pkg3. The policies judge D's versions by when their content was made (A's stamps
// for what came from A), not by when D imported them.
TEST_P(QsetUpdates, ALaterPackageUpdatesWhatAnEarlierOneBrought) {
  const update_case& c = GetParam();
  fs::create_directories(folder() / "d");
  const std::string set = to_string(uuid_n(10));
  write("a1.json", model_document([&](QuillomatModel& m) {
          test::add_set(m, 10, "Shared set", 1.0, 100);
          add_text_rule(m, 11, "sig", "Old sig", 100);
          add_text_rule(m, 12, "hi", "Hello", 100);
        }));
  write("a2.json", model_document([&](QuillomatModel& m) {
          test::add_set(m, 10, "Shared set", 1.0, 100);
          add_text_rule(m, 11, "sig", "New sig", 200);
          m.rules.at(uuid_n(11)).base_timestamp = test::ms(100);
        }));
  host_run a = run("a", {"save " + at("a1.json"), "export " + at("p1.qset") + " " + set, "save " + at("a2.json"),
                         "export " + at("p3.qset") + " " + set});
  ASSERT_EQ(a.exit_code, 0) << a.err;

  // D's own edit, newer than its import, keeping the base time of the version it changed.
  const std::int64_t later = to_ticks(now_ms()) / ticks_per_millisecond + 3'600'000;
  const std::string d_edit = model_document([&](QuillomatModel& m) {
    test::add_set(m, 10, "Shared set", 1.0, 100);
    add_text_rule(m, 11, "sig", "Sig from D", later);
    m.rules.at(uuid_n(11)).base_timestamp = test::ms(100);
  });
  write("d1.json", d_edit);

  const std::string options = R"({"conflict_policy":")" + c.policy + "\"}";
  const bool copies = c.policy == "always-new";
  const std::string identical = copies ? "\"local_status\":\"new\"" : "\"local_status\":\"existing_identical\"";
  std::vector<std::string> script = {"import " + at("p1.qset") + " " + options, "preflight " + at("p1.qset")};
  if (c.d_edits) script.push_back("save " + at("d1.json"));
  host_run d = run("d", script);
  ASSERT_EQ(d.exit_code, 0) << d.err;
  std::vector<std::string> out = lines_of(d.out);
  ASSERT_GE(out.size(), 2u) << d.out;
  const boost::json::object first = boost::json::parse(out[0]).as_object();
  EXPECT_EQ(first.at("total_imported_count").to_number<int>(), 2) << out[0];
  // Right after the import the package's set is the one D holds.
  EXPECT_NE(out[1].find(identical), std::string::npos) << out[1];

  d = run("d", {"preflight " + at("p1.qset"), "import " + at("p3.qset") + " " + options});
  ASSERT_EQ(d.exit_code, 0) << d.err;
  out = lines_of(d.out);
  ASSERT_EQ(out.size(), 2u) << d.out;
  EXPECT_NE(out[0].find(identical), std::string::npos) << "after a restart: " << out[0];
  const boost::json::object third = boost::json::parse(out[1]).as_object();
  EXPECT_EQ(third.at("total_imported_count").to_number<int>(), c.imported) << out[1];
  EXPECT_EQ(third.at("total_skipped_count").to_number<int>(), c.skipped) << out[1];

  // What D's next process loads, against what each package brought.
  const std::optional<QuillomatModel> p1 = package_model(folder() / "p1.qset");
  const std::optional<QuillomatModel> p3 = package_model(folder() / "p3.qset");
  ASSERT_TRUE(p1 && p3);
  const QuillomatModel held = database_model(folder() / "d");
  const auto stamp = [](const boost::json::object& result) {
    return *from_utc_iso_time_stamp_str(std::string(result.at("timestamp").as_string()), std::nothrow);
  };
  const time_point t1 = stamp(first), t3 = stamp(third);
  // The written set: the package's content, D's host, stamped with the import; its
  // import_timestamp is the latest stamp written into it.
  const auto expected_set = [&](int from, interned_uuid uuid, time_point written, time_point latest) {
    QuillomatSet s = (from == 1 ? *p1 : *p3).sets.at(uuid_n(10));
    s.uuid = uuid;
    s.host_uuid = held.host_uuid;
    s.timestamp = written;
    s.base_timestamp = test::ms(100);
    s.import_timestamp = latest;
    // Not a column: a loaded set counts none.
    s.rules_count = 0;
    return record_json(s);
  };
  // A written rule: the package's, D's host, stamped with the import, as old as A's content.
  const auto expected_rule = [&](int from, int uuid, time_point written, std::int64_t made) {
    const QuillomatModel& package = from == 1 ? *p1 : *p3;
    QuillomatRule r = package.rules.at(uuid_n(uuid));
    r.host_uuid = held.host_uuid;
    r.timestamp = written;
    r.base_timestamp = test::ms(made);
    return std::pair{&package, r};
  };

  if (copies) {
    // Two independent copies, each as its package brought it.
    EXPECT_FALSE(held.sets.contains(uuid_n(10)));
    EXPECT_EQ(held.sets.size(), 2u);
    EXPECT_EQ(held.rules.size(), 4u);
    for (const auto& [result, written] : {std::pair{&first, t1}, std::pair{&third, t3}}) {
      const int from = result == &first ? 1 : 3;
      const interned_uuid copy =
          uuid_from_str(result->at("imported_sets").as_array()[0].as_object().at("set_uuid").as_string());
      ASSERT_TRUE(held.sets.contains(copy));
      EXPECT_EQ(record_json(held.sets.at(copy)), expected_set(from, copy, written, written));
      for (const auto& [uuid, rule] : held.rules) {
        if (rule.set_uuid != copy) continue;
        EXPECT_FALSE(uuid == uuid_n(11) || uuid == uuid_n(12));
        const bool sig = rule.abbreviation == "sig";
        auto [package, r] = expected_rule(from, sig ? 11 : 12, written, sig && from == 3 ? 200 : 100);
        r.uuid = uuid;
        r.set_uuid = copy;
        EXPECT_EQ(record_json(held, rule), record_json(*package, r)) << rule.abbreviation;
      }
    }
    return;
  }

  ASSERT_EQ(held.sets.size(), 1u);
  ASSERT_EQ(held.rules.size(), 2u);
  const time_point sig_written =
      c.sig_from == 3 ? (c.d_edits ? test::ms(later) + std::chrono::milliseconds(1) : t3) : t1;
  if (c.sig_from == 0) {
    identifier_map uuids;
    auto edit = model_from_json_value(boost::json::parse(d_edit), make_string_pool(), uuids);
    ASSERT_TRUE(edit);
    // D's edit in an imported set is its own content, made when it was saved.
    QuillomatRule& edited = edit->rules.at(uuid_n(11));
    edited.base_timestamp = edited.timestamp;
    EXPECT_EQ(record_json(held, held.rules.at(uuid_n(11))), record_json(*edit, edited));
  } else {
    auto [package, r] = expected_rule(c.sig_from, 11, sig_written, c.sig_from == 3 ? 200 : 100);
    EXPECT_EQ(record_json(held, held.rules.at(uuid_n(11))), record_json(*package, r));
  }
  auto [package, hi] = expected_rule(c.hi_from, 12, c.hi_from == 3 ? t3 : t1, 100);
  EXPECT_EQ(record_json(held, held.rules.at(uuid_n(12))), record_json(*package, hi));
  const time_point set_written = c.set_from == 3 ? t3 : t1;
  const time_point latest = c.set_from == c.sig_from ? std::max(set_written, sig_written) : set_written;
  EXPECT_EQ(record_json(held.sets.at(uuid_n(10))), expected_set(c.set_from, uuid_n(10), set_written, latest));
}

INSTANTIATE_TEST_SUITE_P(
    Packages, QsetUpdates,
    ::testing::Values(update_case{"skip_existing", "skip-existing", false, 0, 2, 1, 1, 1},
                      update_case{"overwrite_older", "overwrite-older", false, 1, 1, 3, 3, 1},
                      update_case{"overwrite_older_after_a_local_edit", "overwrite-older", true, 0, 2, 1, 0, 1},
                      update_case{"overwrite_always", "overwrite-always", false, 2, 0, 3, 3, 3},
                      update_case{"overwrite_always_after_a_local_edit", "overwrite-always", true, 2, 0, 3, 3, 3},
                      update_case{"always_new", "always-new", false, 2, 0, 0, 0, 0}),
    [](const auto& info) { return info.param.name; });

// A package of a set that its exporter had itself imported: its versions carry the import
// time of that host, and their base_timestamp when their content was made. D made the set,
// A imported it and sends it back unchanged after D edited a rule: the edit stays.
TEST_F(QsetTwoHosts, AnUnchangedPackageFromAnotherImportKeepsALaterLocalEdit) {
  fs::create_directories(folder() / "d");
  const std::string set = to_string(uuid_n(10));
  write("d1.json", model_document([&](QuillomatModel& m) {
          test::add_set(m, 10, "Shared set", 1.0, 100);
          add_text_rule(m, 11, "sig", "Old sig", 100);
        }));
  host_run d = run("d", {"save " + at("d1.json"), "export " + at("pd.qset") + " " + set});
  ASSERT_EQ(d.exit_code, 0) << d.err;
  host_run a = run("a", {"import " + at("pd.qset"), "export " + at("pa0.qset") + " " + set});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  // A's export of what it imported tells its set's time as when the content was made: D, which
  // made it, finds the set it holds.
  d = run("d", {"preflight " + at("pa0.qset")});
  ASSERT_EQ(d.exit_code, 0) << d.err;
  EXPECT_NE(d.out.find("\"local_status\":\"existing_identical\""), std::string::npos) << d.out;
  // D edits after A's import, keeping the base time it was given.
  const std::int64_t later = to_ticks(now_ms()) / ticks_per_millisecond + 3'600'000;
  const std::string edit = model_document([&](QuillomatModel& m) {
    test::add_set(m, 10, "Shared set", 1.0, 100);
    add_text_rule(m, 11, "sig", "Sig from D", later);
    m.rules.at(uuid_n(11)).base_timestamp = test::ms(100);
  });
  write("d2.json", edit);
  d = run("d", {"save " + at("d2.json")});
  ASSERT_EQ(d.exit_code, 0) << d.err;
  a = run("a", {"export " + at("pa.qset") + " " + set});
  ASSERT_EQ(a.exit_code, 0) << a.err;

  d = run("d", {"import " + at("pa.qset")});
  ASSERT_EQ(d.exit_code, 0) << d.err;
  EXPECT_NE(d.out.find(R"("total_imported_count":0,"total_skipped_count":1)"), std::string::npos) << d.out;
  const QuillomatModel held = database_model(folder() / "d");
  identifier_map uuids;
  const auto expected = model_from_json_value(boost::json::parse(edit), make_string_pool(), uuids);
  ASSERT_TRUE(expected);
  ASSERT_EQ(held.rules.size(), 1u);
  EXPECT_EQ(record_json(held, held.rules.at(uuid_n(11))), record_json(*expected, expected->rules.at(uuid_n(11))));
}

// D edits a rule of a set it imported, keeping the base time it was given; a later package
// updates another rule of the set, which moves the set's import time past the edit. Imported
// once more, that package is no newer than D's edit: the edit stays.
TEST_F(QsetTwoHosts, ALocalEditStaysWhenALaterImportIntoItsSetIsRepeated) {
  fs::create_directories(folder() / "d");
  const std::string set = to_string(uuid_n(10));
  write("a1.json", model_document([&](QuillomatModel& m) {
          test::add_set(m, 10, "Shared set", 1.0, 100);
          add_text_rule(m, 11, "sig", "Old sig", 100);
          add_text_rule(m, 12, "hi", "Hello", 100);
        }));
  write("a2.json", model_document([&](QuillomatModel& m) {
          test::add_set(m, 10, "Shared set", 1.0, 100);
          add_text_rule(m, 11, "sig", "New sig", 200);
          add_text_rule(m, 12, "hi", "Hello again", 300);
        }));
  host_run a = run("a", {"save " + at("a1.json"), "export " + at("p1.qset") + " " + set, "save " + at("a2.json"),
                         "export " + at("p3.qset") + " " + set});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const std::string options = R"({"conflict_policy":"overwrite-older"})";
  host_run d = run("d", {"import " + at("p1.qset") + " " + options});
  ASSERT_EQ(d.exit_code, 0) << d.err;
  // After the import, in a process of its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  write("d1.json", model_document([&](QuillomatModel& m) {
          test::add_set(m, 10, "Shared set", 1.0, 100);
          add_text_rule(m, 11, "sig", "Sig from D", to_ticks(now_ms()) / ticks_per_millisecond);
          m.rules.at(uuid_n(11)).base_timestamp = test::ms(100);
        }));
  d = run("d", {"save " + at("d1.json")});
  ASSERT_EQ(d.exit_code, 0) << d.err;
  const QuillomatModel after_edit = database_model(folder() / "d");
  const QuillomatRule& edited = after_edit.rules.at(uuid_n(11));
  ASSERT_EQ(edited.expansion_sha, sha256("Sig from D")) << record_json(after_edit, edited);
  d = run("d", {"import " + at("p3.qset") + " " + options, "import " + at("p3.qset") + " " + options});
  ASSERT_EQ(d.exit_code, 0) << d.err;
  const std::vector<std::string> out = lines_of(d.out);
  ASSERT_EQ(out.size(), 2u) << d.out;
  EXPECT_NE(out[0].find(R"("total_imported_count":1,"total_skipped_count":1)"), std::string::npos) << out[0];
  EXPECT_NE(out[1].find(R"("total_imported_count":0,"total_skipped_count":2)"), std::string::npos) << out[1];
  const QuillomatModel held = database_model(folder() / "d");
  EXPECT_EQ(record_json(held, held.rules.at(uuid_n(11))), record_json(after_edit, edited));
}

}  // namespace
}  // namespace quillomat
