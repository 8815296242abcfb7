// The core's JSON command interface: the checks, every kind with a real payload (the import
// kinds through stand-ins for the importers), the model save that joins sets to a synced
// directory, and the dumps of a command. The export with the real importers is tested with them.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreApi.h"
#include "core/QuillomatCoreCommands.h"
#include "foundation/BoostUtilsUuid.h"
#include "foundation/StringUtilsBytes.h"
#include "model/ModelFixture.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatModelOrder.h"
#include "platform/Environment.h"
#include "quillomat/quillomat.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using test::uuid_n;

// The import kinds' operations the commands are given; none unless a test sets them.
import_commands g_imports;

// As the export runs it: the size query holds the result for the second call, and an
// exception's text is the result.
std::string command(std::string_view text) {
  // Both calls must use the same export name and input, or the second would not find the result
  // held by the first and would run the command again, saves included.
  const auto run = [text] { return handle_command(text, g_imports); };
  std::string out(internal::held_command_export("handle_command", {text}, nullptr, 0, run), '\0');
  EXPECT_EQ(internal::held_command_export("handle_command", {text}, out.data(), out.size(), run), out.size());
  // The size includes the NUL, so an empty result has size 1 and becomes an empty string here.
  out.pop_back();
  return out;
}

// Wraps the payload in the document form that every command expects, then takes the same path as
// the raw text, so tests can use either.
std::string command(std::string_view kind, const json::object& payload) {
  json::object document;
  document["kind"] = kind;
  document["payload"] = payload;
  return command(json::serialize(document));
}

std::string uuid_text(int n) { return to_string(uuid_n(n)); }

// What the stand-in import layer was asked.
struct import_calls {
  std::vector<std::string> seen;
};
import_calls g_calls;

const import_commands stand_in_imports = {
    .import_preflight = [](std::string_view path) -> std::string {
      g_calls.seen.push_back("preflight " + std::string(path));
      return R"({"format":3})";
    },
    .import_detected = [](std::string_view path, std::string_view options) -> std::string {
      g_calls.seen.push_back("import " + std::string(path) + " " + std::string(options));
      return R"({"total_imported_count":1})";
    },
    .export_qset = [](std::string_view sets, std::string_view options, std::string_view path) -> std::string {
      g_calls.seen.push_back("export " + std::string(sets) + " " + std::string(options) + " " + std::string(path));
      return R"({"exported":true})";
    },
};

// Gives each test its own folder with a local base and a personal directory, and points the
// temporary folder there as well, so that dumps land where the test can look at them.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before TMPDIR is changed below, since temp_directory_path reads that variable. The
    // random name keeps runs at the same time apart.
    base_ = fs::temp_directory_path() / ("quillomat-commands-" + to_string(random_uuid()));
    fs::create_directories(base_ / "local");
    fs::create_directories(base_ / "personal");
    // The old values are saved in the same order in which TearDown puts them back by index.
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) saved_.push_back(platform::get_env(name));
    // The library's own temporary folder now lies below base_. The other two are emptied, which
    // counts as not set.
    platform::set_env("TMPDIR", base_.c_str());
    platform::set_env("TMP", "");
    platform::set_env("TEMP", "");
    init();
    g_calls.seen.clear();
    g_imports = {};
  }
  // The library is shut down first, while its folder and environment are still there.
  void TearDown() override {
    shut_down_quillomat();
    const char* names[] = {"TMPDIR", "TMP", "TEMP"};
    // A variable that was not set before is given back as empty, which the lookup of the temporary
    // folder treats alike.
    for (std::size_t i = 0; i < 3; ++i) platform::set_env(names[i], saved_[i] ? saved_[i]->c_str() : "");
    // With an error code, a failed removal does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  // Also used for a restart: called again after a shutdown, it opens the same local folder with
  // what was stored there.
  void init() { ASSERT_EQ(set_quillomat_base_dirs((base_ / "local").c_str()), 0); }
  // The name must match the one user_temp_directory builds, with the user's number at the end.
  fs::path temp_jsons() const { return base_ / ("Quillomat-" + std::to_string(::getuid())) / "jsons"; }
  fs::path app_data_jsons() const { return base_ / "local" / "AppData" / "jsons"; }

  // Set 10 "Phrases" with rules 20 "brb" (text) and 21 "sig" (deleted), a variable 30.
  json::object model_document() const {
    // The document takes the current host, so the library must be initialised before this is
    // called.
    QuillomatModel model(internal::current_snapshot()->host_uuid, make_string_pool());
    model.timestamp = now();
    test::add_set(model, 10, "Phrases", 1.0, 100).purpose = model.intern("shortcut_expansion");
    QuillomatRule& brb = test::add_rule(model, 20, 10, "brb", 0.0, 100);
    brb.expansion_sha = sha256("be right back");
    model.expansions[brb.expansion_sha] = QuillomatExpansion{zstd_compress("be right back")};
    QuillomatRule& sig = test::add_rule(model, 21, 10, "sig", 1.0, 100);
    // The deleted rule keeps its text, so that listings with and without deleted rules differ by
    // exactly this one.
    sig.deleted = true;
    sig.expansion_sha = sha256("Best");
    model.expansions[sig.expansion_sha] = QuillomatExpansion{zstd_compress("Best")};
    QuillomatVariable variable;
    variable.uuid = uuid_n(30);
    variable.timestamp = test::ms(100);
    variable.host_uuid = model.host_uuid;
    variable.scope = model.intern("expansion");
    variable.name = model.intern("greeting");
    // The value is itself JSON, hence the quotes inside the string.
    variable.value = model.intern("\"hello\"");
    model.variables.emplace(variable.uuid, variable);
    // Done last, as the grouping covers just the rules the model has at this point.
    model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
    // Goes through the library's own writer and back into an object, so that a test can change or
    // remove single members before saving.
    return json::parse(internal::model_to_json_string(model)).as_object();
  }
  // Directory 50 is personal, writable and without sets. Tests that join a set to it name it by
  // this number.
  json::object synced_dirs_payload() const {
    json::object directory;
    directory["uuid"] = uuid_text(50);
    directory["timestamp"] = "2026-01-01T00:00:00.000Z";
    directory["label"] = "Mine";
    directory["synced_dir"] = (base_ / "personal").string();
    directory["synced_dir_mode"] = "rw";
    directory["sets"] = json::array();
    json::object settings;
    settings["personal_synced_directories"] = json::array{directory};
    settings["team_synced_directories"] = json::array();
    return json::object{{"synced_dirs_json", settings}};
  }

  fs::path base_;
  std::vector<std::optional<std::string>> saved_;
};

// Each input must be stopped by its own check and answered with a text, not with an exception. The
// order of the checks shows in the results: the bytes are looked at before the JSON, and the JSON
// before the kind and its payload.
TEST_F(Commands, ChecksComeFirst) {
  struct check_case {
    const char* name;
    std::string input;
    std::string result;  // or, with prefix "~", a text the result contains
  };
  // A syntax error gives the same message as an array, since neither yields an object. 4294967296
  // is 2 to the power of 32, the first value that no longer fits 32 bits.
  const std::vector<check_case> cases = {
      {"invalid UTF-8", "{\"kind\":\"\xff\"}", "invalid UTF8 input encoding"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "invalid UTF8 input begins with BOM"},
      {"empty", "", ""},
      {"syntax error", "{\"kind\":", "/ is not an object\n"},
      {"no object", "[]", "/ is not an object\n"},
      {"unknown kind", R"({"kind":"frobnicate","payload":{}})", "~/kind"},
      {"payload missing", R"({"kind":"get_local_setting"})", "/payload object expected\n"},
      {"range end missing",
       R"({"kind":"get_all_quillomat_set_rules","payload":{"include_deleted":true,"from_index_incl":0}})",
       "~to_index_excl"},
      {"range beyond 32 bits",
       R"({"kind":"get_all_quillomat_set_rules","payload":{"include_deleted":true,"from_index_incl":4294967296,"to_index_excl":1}})",
       "~from_index_incl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string result = command(c.input);
    // Without the "~" the whole text must match, including the line break at the end of a message.
    if (c.result.starts_with("~")) {
      EXPECT_NE(result.find(c.result.substr(1)), std::string::npos) << result;
    } else {
      EXPECT_EQ(result, c.result);
    }
  }
  // After the shutdown even a well-formed command is refused, and the refusal is also logged. The
  // capture starts after the shutdown, so it sees just this command.
  shut_down_quillomat();
  test::LogCapture log;
  EXPECT_EQ(command(R"({"kind":"get_all_local_settings"})"), "QuillomatCore not initialized");
  EXPECT_TRUE(log.contains("QuillomatCore not initialized"));
}

// The cases form one session and depend on their order: the directory and the model are stored
// before anything is read, the search is created before its result is fetched, and the settings
// are deleted last.
TEST_F(Commands, EveryKindRunsWithARealPayload) {
  g_imports = stand_in_imports;
  std::string search_uuid;
  std::string evaluation_uuid;
  struct kind_case {
    const char* kind;
    // A function, not a finished object: some payloads need a UUID that an earlier case's check
    // has stored, so they can be built only when their turn comes.
    std::function<json::object()> payload;
    std::function<void(const std::string&)> check;
  };
  const auto parsed = [](const std::string& text) { return json::parse(text); };
  const std::vector<kind_case> cases = {
      {"update_synced_dirs_settings", [&] { return synced_dirs_payload(); },
       [](const std::string& r) { EXPECT_EQ(r, ""); }},
      {"save_quillomat_model", [&] { return json::object{{"input_json", model_document()}}; },
       [](const std::string& r) { EXPECT_NE(r.find("Phrases"), std::string::npos) << r; }},
      {"update_local_settings",
       [] { return json::object{{"local_settings_json", json::object{{"theme", "dark"}}}}; },
       [](const std::string& r) { EXPECT_EQ(r, "1"); }},
      {"get_local_setting", [] { return json::object{{"settings_key", "theme"}}; },
       [](const std::string& r) { EXPECT_NE(r.find("dark"), std::string::npos) << r; }},
      {"get_all_local_settings", [] { return json::object{}; },
       [&](const std::string& r) {
         const json::value v = parsed(r);
         ASSERT_TRUE(v.is_object()) << r;
         EXPECT_TRUE(v.as_object().contains("theme")) << r;
       }},
      {"get_all_quillomat_sets", [] { return json::object{{"include_deleted", false}}; },
       [&](const std::string& r) {
         const json::value v = parsed(r);
         ASSERT_TRUE(v.is_object()) << r;
         // The set was saved without naming a synced directory, so it is listed among the local
         // ones.
         EXPECT_TRUE(v.as_object().contains("local_sets")) << r;
         EXPECT_NE(r.find(uuid_text(10)), std::string::npos) << r;
       }},
      {"get_all_quillomat_set_rules",
       [] {
         return json::object{{"set_uuid", uuid_text(10)}, {"include_deleted", true},
                             {"from_index_incl", 0}, {"to_index_excl", 10}};
       },
       [&](const std::string& r) {
         const json::value v = parsed(r);
         ASSERT_TRUE(v.is_array()) << r;
         // Both "brb" and the deleted "sig", as deleted rules were asked for.
         EXPECT_EQ(v.as_array().size(), 2u) << r;
       }},
      {"get_all_quillomat_set_rules",
       [] { return json::object{{"include_deleted", false}, {"from_index_incl", -3}, {"to_index_excl", 100}}; },
       [&](const std::string& r) {
         // Without set_uuid the rules of all sets are meant, and the start of -3 is taken as the
         // beginning. Deleted rules are left out, so "brb" alone remains.
         const json::value v = parsed(r);
         ASSERT_TRUE(v.is_array()) << r;
         ASSERT_EQ(v.as_array().size(), 1u) << r;
         EXPECT_EQ(v.as_array()[0].as_object().at("set_name"), "Phrases") << r;
       }},
      {"get_quillomat_rule_details", [] { return json::object{{"rule_uuid", uuid_text(20)}}; },
       [](const std::string& r) { EXPECT_NE(r.find("be right back"), std::string::npos) << r; }},
      {"get_all_quillomat_variables", [] { return json::object{{"include_deleted", true}}; },
       [](const std::string& r) { EXPECT_NE(r.find("greeting"), std::string::npos) << r; }},
      {"quillomat_lang_to_json", [] { return json::object{{"quillomat_lang_input", "Hi {tab}"}}; },
       [&](const std::string& r) { EXPECT_FALSE(parsed(r).is_null()) << r; }},
      {"evaluate_quillomat_lang",
       [] { return json::object{{"quillomat_lang_input", "plain text"}, {"application_id", "app"}}; },
       [&](const std::string& r) {
         const json::object o = parsed(r).as_object();
         // Exactly two members, with the output first, so the order in the text is checked too.
         ASSERT_EQ(o.size(), 2u);
         EXPECT_EQ(o.begin()->key(), "output");
         EXPECT_EQ(o.at("output"), "plain text") << r;
         // Kept for the preview case, which continues in this evaluation context.
         evaluation_uuid = std::string(o.at("evaluation_context_uuid").as_string());
         EXPECT_TRUE(is_uuid_str(evaluation_uuid));
         // The nil UUID is what a failed evaluation answers with.
         EXPECT_NE(evaluation_uuid, to_string(nil_uuid()));
       }},
      {"preview_quillomat_lang",
       [&] {
         return json::object{{"quillomat_lang_input", "x"}, {"application_id", "app"},
                             {"evaluation_context_uuid", evaluation_uuid}};
       },
       [&](const std::string& r) {
         const json::object o = parsed(r).as_object();
         EXPECT_EQ(o.at("output"), "x") << r;
         // The context given in the payload comes back, so the preview used it and did not make a
         // new one.
         EXPECT_EQ(o.at("evaluation_context_uuid").as_string(), evaluation_uuid) << r;
       }},
      {"create_search_context",
       [] { return json::object{{"search_text", "brb"}, {"search_options_json", json::object{{"kind", "quick"}}}}; },
       [&](const std::string& r) {
         // The answer is the bare UUID text, not JSON, so it is not parsed. It is kept for the
         // next case.
         ASSERT_EQ(r.size(), 36u) << r;
         EXPECT_TRUE(is_uuid_str(r));
         search_uuid = r;
       }},
      {"get_search_result",
       [&] { return json::object{{"search_context_uuid", search_uuid}, {"search_result_options_json", json::object{}}}; },
       [&](const std::string& r) {
         const json::value v = parsed(r);
         ASSERT_TRUE(v.is_array()) << r;
         // The search for "brb" must lead to rule 20, the one that has this abbreviation.
         EXPECT_NE(r.find(uuid_text(20)), std::string::npos) << r;
       }},
      {"get_quillomat_expansion_stats", [] { return json::object{}; },
       [&](const std::string& r) { EXPECT_TRUE(parsed(r).is_object() || parsed(r).is_array()) << r; }},
      {"import_preflight", [] { return json::object{{"file_path", "/data/in.csv"}}; },
       [](const std::string& r) {
         EXPECT_EQ(r, R"({"format":3})");
         EXPECT_EQ(g_calls.seen.back(), "preflight /data/in.csv");
       }},
      {"import",
       [] {
         return json::object{{"file_path", "/data/in.csv"}, {"import_options_json", json::object{{"has_header", true}}}};
       },
       [](const std::string& r) {
         EXPECT_EQ(r, R"({"total_imported_count":1})");
         // The options reach the importer as compact JSON text, not as an object.
         EXPECT_EQ(g_calls.seen.back(), R"(import /data/in.csv {"has_header":true})");
       }},
      {"export",
       [] {
         return json::object{{"file_path", "/data/out.qset"}, {"set_uuids", json::array{uuid_text(10)}},
                             {"export_options_json", nullptr}};
       },
       [](const std::string& r) {
         EXPECT_EQ(r, R"({"exported":true})");
         // Null options arrive as an empty text, which leaves two spaces in a row between the sets
         // and the path.
         EXPECT_EQ(g_calls.seen.back(), "export [\"" + uuid_text(10) + "\"]  /data/out.qset");
       }},
      {"delete_all_local_settings", [] { return json::object{}; },
       [](const std::string& r) { EXPECT_EQ(r, "1"); }},
  };
  // Collects the different kinds: the rule listing occurs twice among the twenty cases, which
  // leaves 19. A case for a further kind has to raise that number.
  std::vector<std::string> kinds;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    if (std::find(kinds.begin(), kinds.end(), c.kind) == kinds.end()) kinds.push_back(c.kind);
    // The payload is built right before the command, after the checks of all earlier cases have
    // run.
    c.check(command(c.kind, c.payload()));
  }
  EXPECT_EQ(kinds.size(), 19u);
  // The last case deleted the settings, so the theme stored earlier must be gone.
  EXPECT_EQ(command("get_all_local_settings", {}), "{}");
}

// Needs a set with more rules than the shared document has, so it builds its own: ten rules, "r0"
// to "r9", none deleted.
TEST_F(Commands, RuleWindowsAndCalculationHits) {
  QuillomatModel model(internal::current_snapshot()->host_uuid, make_string_pool());
  model.timestamp = now();
  test::add_set(model, 11, "Ten", 2.0, 100).purpose = model.intern("shortcut_expansion");
  for (int i = 0; i < 10; ++i) {
    QuillomatRule& rule = test::add_rule(model, 100 + i, 11, "r" + std::to_string(i), i, 100);
    // Every rule has its own text and therefore its own hash and its own entry in the expansions.
    const std::string text = "text " + std::to_string(i);
    rule.expansion_sha = sha256(text);
    model.expansions[rule.expansion_sha] = QuillomatExpansion{zstd_compress(text)};
  }
  model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
  // The answer to a save contains the saved sets, so finding the name shows that it worked. The
  // rest of the test would mean nothing without it.
  ASSERT_NE(command("save_quillomat_model",
                    {{"input_json", json::parse(internal::model_to_json_string(model))}}).find("Ten"),
            std::string::npos);
  struct window_case {
    int from, to;
    std::vector<std::string> abbreviations;
  };
  // The window includes its start and excludes its end. It is cut to the rules there are: -3 to
  // 100 becomes 0 to 10, and 8 to 100 gives "r8" and "r9". An end before the start, as in 5 to 2,
  // is an empty list and no error.
  const std::vector<window_case> windows = {
      {5, 2, {}}, {-3, 100, {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9"}}, {8, 100, {"r8", "r9"}},
      {0, 0, {}}, {9, 10, {"r9"}}};
  for (const auto& w : windows) {
    SCOPED_TRACE(std::to_string(w.from) + ".." + std::to_string(w.to));
    const json::value rules = json::parse(command(
        "get_all_quillomat_set_rules",
        {{"set_uuid", uuid_text(11)}, {"include_deleted", false}, {"from_index_incl", w.from}, {"to_index_excl", w.to}}));
    std::vector<std::string> found;
    for (const auto& rule : rules.as_array()) found.emplace_back(rule.at("abbreviation").as_string());
    EXPECT_EQ(found, w.abbreviations);
  }
  // 12*3 is no abbreviation of the model; a quick search also calculates, and the hit's text is
  // 36.
  const std::string search = command(
      "create_search_context", {{"search_text", "12*3"}, {"search_options_json", json::object{{"kind", "quick"}}}});
  ASSERT_TRUE(is_uuid_str(search)) << search;
  const std::string hits = command(
      "get_search_result", {{"search_context_uuid", search}, {"search_result_options_json", json::object{}}});
  EXPECT_NE(hits.find("\"text\":\"36\""), std::string::npos) << hits;
}

// SetUp has emptied g_imports. The payloads are complete, so what is refused is the missing
// operation, and the message begins with the kind.
TEST_F(Commands, ImportAndExportWithoutTheImportLayerAreNotAvailable) {
  EXPECT_EQ(command("import_preflight", {{"file_path", "/x"}}), "import_preflight not available");
  EXPECT_EQ(command("import", {{"file_path", "/x"}}), "import not available");
  EXPECT_EQ(command("export", {{"file_path", "/x"}, {"set_uuids", json::array()}}), "export not available");
}

// Follows one set from a save into directory 50, through a restart, and on to two saves that must
// leave that directory's list as it was.
TEST_F(Commands, SavedSetsJoinTheNamedSyncedDirectoryAcrossARestart) {
  ASSERT_EQ(command("update_synced_dirs_settings", synced_dirs_payload()), "");
  json::object document = model_document();
  // The set comes without a UUID.
  json::object& set = document.at("sets").as_array()[0].as_object();
  // The save has to give the set a new UUID. The rules are removed as well, in the set and at the
  // top level, because they belong to the set by the UUID that is now gone.
  set.erase("uuid");
  set.erase("rules");
  document.erase("rules");
  // Names the directory that synced_dirs_payload has set up; without this member the set would
  // stay local.
  document["synced_directory_uuid"] = uuid_text(50);
  const std::string saved = command("save_quillomat_model", {{"input_json", document}});
  const json::value stored = json::parse(saved);
  ASSERT_TRUE(stored.is_object()) << saved;
  // The new UUID is known from the save's answer alone. It must not be 10, the number that was
  // removed.
  const std::string new_uuid(stored.at("sets").as_array().at(0).at("uuid").as_string());
  EXPECT_TRUE(is_uuid_str(new_uuid));
  EXPECT_NE(new_uuid, uuid_text(10));

  // Reads the published snapshot directly, so the membership is checked apart from what the
  // commands report. It is read afresh on each call and so also works after the restart.
  const auto personal_sets = [&] {
    std::vector<std::string> found;
    for (const auto& uuid : internal::current_snapshot()->synced_directories.at(uuid_n(50)).sets)
      found.push_back(to_string(uuid));
    return found;
  };
  EXPECT_EQ(personal_sets(), std::vector<std::string>{new_uuid});
  // Shutting down and opening the same folder shows that the membership was stored and not just
  // kept in memory.
  shut_down_quillomat();
  init();
  EXPECT_EQ(personal_sets(), std::vector<std::string>{new_uuid});
  const json::value listed = json::parse(command("get_all_quillomat_sets", {{"include_deleted", false}}));
  // The listing must agree with the snapshot: one personal directory holding just the new set.
  const json::array& personal = listed.at("personal_sets").as_array();
  ASSERT_EQ(personal.size(), 1u);
  ASSERT_EQ(personal[0].at("sets").as_array().size(), 1u);
  EXPECT_EQ(personal[0].at("sets").as_array()[0].at("uuid").as_string(), new_uuid);

  // An unknown directory is logged and the save goes on; a malformed one fails verification.
  json::object other = model_document();
  // This document still has its set 10 and its rules, so the save itself has something to store.
  other["synced_directory_uuid"] = uuid_text(999);
  {
    test::LogCapture log;
    EXPECT_NE(command("save_quillomat_model", {{"input_json", other}}).find("Phrases"), std::string::npos);
    EXPECT_TRUE(log.contains("synced set UUID " + uuid_text(999) + " not found"));
  }
  other["synced_directory_uuid"] = "not-a-uuid";
  // The message gives the member's path and the text that was found in place of a UUID.
  EXPECT_EQ(command("save_quillomat_model", {{"input_json", other}}),
            "/synced_directory_uuid UUID string expected but is: not-a-uuid\n");
  // Set 10 was saved with the unknown directory, yet it did not end up in directory 50.
  EXPECT_EQ(personal_sets(), std::vector<std::string>{new_uuid});
}

// Goes through the states a dump folder can be in: missing, private, open to everybody, and a
// link. The temporary folder and the one under the local base are treated alike.
TEST_F(Commands, EachCommandLeavesItsInputAndOutputInTheUsersDumpFolders) {
  const auto files = [](const fs::path& dir) {
    std::vector<std::string> names;
    // With an error code, a missing folder gives an empty list and no exception, which the first
    // check relies on.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    // The order of directory entries is not fixed, so they are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto suffixes = [&](const fs::path& dir) {
    std::vector<std::string> out;
    // What stands before the first underscore differs between runs, so only the rest is compared.
    // Every dump must have an underscore, or substr throws.
    for (const auto& name : files(dir)) out.push_back(name.substr(name.find('_')));
    std::sort(out.begin(), out.end());
    return out;
  };
  command(R"({"kind":"get_all_local_settings"})");
  EXPECT_TRUE(files(temp_jsons()).empty());  // no folder: none made, nothing written

  for (const auto& dir : {temp_jsons(), app_data_jsons()}) {
    // The mode of a new folder depends on the umask, so it is set outright: a folder the group
    // could write to would get no dumps.
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
  }
  command("");  // the empty result is dumped too
  for (const auto& dir : {temp_jsons(), app_data_jsons()}) {
    // One input and one output in each folder, although the helper calls the export twice.
    EXPECT_EQ(suffixes(dir), (std::vector<std::string>{"_command_input.json", "_command_output.json"})) << dir;
    // Emptied by making it anew, so the next check counts only files from the commands that
    // follow; the mode has to be set again.
    fs::remove_all(dir);
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0700);
  }
  command("\xEF\xBB\xBF{}");
  command("{\"kind\":\"nothing\"}");  // fails verification: the input only
  // Two commands but one file: the input with the byte-order mark leaves nothing, and the unknown
  // kind leaves its input without an output.
  EXPECT_EQ(suffixes(temp_jsons()), std::vector<std::string>{"_command_input.json"});

  // A folder open to everybody, or a link, gets nothing.
  fs::remove_all(temp_jsons());
  // The folder is opened up by a separate chmod, because the umask would take bits away at its
  // creation.
  fs::create_directory(temp_jsons());
  ::chmod(temp_jsons().c_str(), 0777);
  fs::remove_all(app_data_jsons());
  // The link's target is itself a private folder of the user, so the link is the one thing that
  // can keep dumps out of it.
  const fs::path elsewhere = base_ / "elsewhere";
  fs::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0700);
  fs::create_directory_symlink(elsewhere, app_data_jsons());
  command(R"({"kind":"get_all_local_settings"})");
  // The command ran without a dump and without failing. The target is looked at by its own path,
  // since that is where a followed link would have put the files.
  EXPECT_TRUE(files(temp_jsons()).empty());
  EXPECT_TRUE(files(elsewhere).empty());
}

}  // namespace
}  // namespace quillomat
