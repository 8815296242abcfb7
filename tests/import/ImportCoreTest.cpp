// Imports through the exported functions into a real core on a temporary base folder: what
// lands in the core's model, in its matcher and in the local database, and the preflight and
// "import" dispatch on real files.

#include <cstring>
#include <filesystem>
#include <map>
#include <vector>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "ImportTestSupport.h"
#include "core/QuillomatCoreContext.h"
#include "foundation/DateUtils.h"
#include "import/QuillomatImportPreflight.h"
#include "import/QuillomatQsetFile.h"
#include "quillomat/quillomat.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {

namespace fs = std::filesystem;

using import_export = std::size_t (*)(const char*, const char*, char*, std::size_t);

// The third row repeats ;sg, so an import gives two rules and one skip, and "again" must not
// replace "Best regards". The semicolons belong to the abbreviations; the comma separates the
// columns.
constexpr std::string_view csv_file = ";sg,Best regards\n;ad,12 Main St\n;sg,again\n";
constexpr std::string_view espanso_file = R"(matches:
  - triggers: [":hi", ":hey"]
    replace: "Hello {there}"
  - trigger: ":bye"
    replace: Goodbye
)";
// Two groups, which land as two sets, Mail and Code, with one usable snippet each. The last
// snippet has an empty abbreviation and is the one skipped.
constexpr std::string_view atext_file =
    R"({"0": "aText", "4": [{"99": 1, "2": "Mail", "13": [{"1": ["mm"], "4": "Mail text"}]},
                           {"99": 1, "2": "Code", "13": [{"1": ["cc"], "4": "Code text"}, {"1": [""], "4": "x"}]}]})";

// Runs a real core on a base folder for each test, with helpers that import through the exported
// functions and then look at the core's current snapshot. A test may shut the core down and call
// init() again to see what survives on disk, since base_ stays the same.
class RealCore : public test::ImportFiles {
 protected:
  // The order matters: base_ is derived from the base class's folder(), and the directory is
  // created before the core is pointed at it. TearDown goes the other way and stops the core
  // first.
  void SetUp() override {
    ImportFiles::SetUp();
    base_ = folder() / "base";
    fs::create_directories(base_);
    init();
  }
  void TearDown() override {
    shut_down_quillomat();
    ImportFiles::TearDown();
  }
  void init() { ASSERT_EQ(set_quillomat_base_dirs_without_synced_dirs(base_.c_str()), 0); }

  // The two-call protocol: the size first, then the text.
  static std::string call(import_export fn, const fs::path& path, std::string_view options = "") {
    const std::string p = path.string();
    const std::string o(options);
    // The returned size counts the terminating NUL, so the buffer is made that large and the last
    // character is dropped at the end. The second call passes the same path and options and must
    // report the same size.
    std::string text(fn(p.c_str(), o.c_str(), nullptr, 0), '\0');
    EXPECT_EQ(fn(p.c_str(), o.c_str(), text.data(), text.size()), text.size());
    text.pop_back();
    return text;
  }
  static std::string preflight(const fs::path& path) {
    const std::string p = path.string();
    std::string text(import_preflight_file(p.c_str(), nullptr, 0), '\0');
    import_preflight_file(p.c_str(), text.data(), text.size());
    text.pop_back();
    return text;
  }
  static std::string import_command(const fs::path& path, std::string_view options = "") {
    return import_detected(path.string(), options);
  }

  // The live rules of the live set of the name: abbreviation -> rule.
  static std::map<std::string, QuillomatRule> live_rules(std::string_view set_name) {
    const auto model = internal::current_snapshot()->model;
    std::map<std::string, QuillomatRule> rules;
    for (const auto& [uuid, set] : model->sets) {
      if (set.deleted || set.name != set_name) continue;
      // The map orders by abbreviation, which is why the expected lists in the tests are sorted,
      // for example :bye, :hey, :hi. If two live rules shared an abbreviation, emplace would keep
      // the first one met.
      for (const auto& [rule_uuid, rule] : model->rules)
        if (rule.set_uuid == uuid && !rule.deleted) rules.emplace(rule.abbreviation, rule);
    }
    return rules;
  }
  fs::path local_database() const {
    return base_ / "AppData" / "hosts" / to_string(internal::current_snapshot()->host_uuid) / "sets.qldb";
  }

  fs::path base_;
};

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST_F(RealCore, EachImporterLandsOnceInTheModelTheMatcherAndTheLocalDatabase) {
  struct import_case {
    const char* file;
    std::string_view bytes;
    import_export fn;
    const char* set;
    std::vector<std::string> abbreviations;
    const char* counts;
  };
  // Each case names one set to look at. The aText file gives two sets, so its counts cover both
  // while the abbreviations are those of Code alone; Mail is checked after the loop.
  const import_case cases[] = {
      {"Mail Snippets.csv", csv_file, &import_csv_file, "Mail Snippets", {";ad", ";sg"},
       R"("total_imported_count":2,"total_skipped_count":1)"},
      {"match.yml", espanso_file, &import_espanso_file, "Espanso", {":bye", ":hey", ":hi"},
       R"("total_imported_count":3,"total_skipped_count":0)"},
      {"lib.json", atext_file, &import_atext_file, "Code", {"cc"},
       R"("total_imported_count":2,"total_skipped_count":1)"},
  };
  for (const auto& c : cases) {
    const fs::path path = write(c.file, c.bytes);
    // The size query imports; the fetch hands over the same result rather than importing again.
    EXPECT_TRUE(has(call(c.fn, path), c.counts)) << c.file;
    std::vector<std::string> found;
    for (const auto& [abbreviation, rule] : live_rules(c.set)) found.push_back(abbreviation);
    EXPECT_EQ(found, c.abbreviations) << c.file;
    // This call starts with a fresh size query, which runs the import again, and the rules are
    // already in the set by then.
    EXPECT_TRUE(has(call(c.fn, path), R"("total_imported_count":0)")) << c.file << ": a second import adds nothing";
  }
  EXPECT_EQ(live_rules("Mail").size(), 1u);

  // The matcher has the new rules at once.
  char rule[40] = {};
  char text[64] = {};
  const std::size_t n = find_and_expand_abbreviation("hello ;sg", "*", text, sizeof text, rule, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::string(text), "Best regards");
  EXPECT_EQ(std::string(rule), to_string(live_rules("Mail Snippets").at(";sg").uuid));

  // And the local database: a new core reads them back.
  shut_down_quillomat();
  init();
  EXPECT_EQ(live_rules("Mail Snippets").size(), 2u);
  EXPECT_EQ(live_rules("Espanso").size(), 3u);
  EXPECT_EQ(live_rules("Code").size(), 1u);
}

TEST_F(RealCore, AnImportWhoseRulesCannotBeWrittenFailsAndTheNextSyncWritesThem) {
  const fs::path path = write("notes.csv", csv_file);
  const fs::path db = local_database();
  const fs::path aside = db.parent_path() / "aside.qldb";
  // With the database file moved away the new rules cannot be written, and the import must say so
  // instead of reporting two imported rules. The core keeps them in memory, where the later update
  // finds them.
  fs::rename(db, aside);
  {
    test::LogCapture log;
    EXPECT_EQ(call(&import_csv_file, path), "CSV import failed, the imported rules could not be saved");
  }
  fs::rename(aside, db);
  // With the file back in place, one model update writes the pending rules. The restart drops what
  // is only in memory, so the two rules found at the end must have come from disk.
  update_quillomat_model();
  shut_down_quillomat();
  init();
  EXPECT_EQ(live_rules("notes").size(), 2u);
}

TEST_F(RealCore, InputErrorsOfTheExports) {
  test::LogCapture log;
  EXPECT_EQ(call(&import_csv_file, folder() / "missing.csv"), "CSV file does not exist");
  // Both the file and the options are wrong here, and the options error is the one reported, so
  // options are read before the file is looked for.
  EXPECT_EQ(call(&import_espanso_file, folder() / "missing.yml", "[]"),
            "invalid Espanso import options JSON: expected a JSON object");
  const std::string bad_path = "\xFF.csv";
  char buf[128];
  import_preflight_file(bad_path.c_str(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf), "invalid import file path: invalid UTF8 input encoding");
}

// Options that do not read are refused and import nothing: read with the default format, the
// header row would become a rule.
TEST_F(RealCore, CsvOptionsThatDoNotReadAreRefusedNamingWhat) {
  const fs::path path = write("Header.csv", "abbreviation,expansion\n;a,Alpha\n");
  struct option_case {
    std::string options, result;
  };
  // A message names the faulty member by its path, such as /has_header, and several faults are
  // joined with a semicolon, so the third case lists both. Text that is not JSON, or JSON that is
  // not an object, gets a general message without a path.
  const option_case refused[] = {
      {R"({"has_header":"yes"})", "invalid CSV import options JSON: /has_header boolean expected but is: string"},
      {R"({"value_separator":"tab"})",
       R"(invalid CSV import options JSON: /value_separator one of ["comma","semicolon"] expected, but is: tab)"},
      {R"({"value_separator":3,"has_header":1})",
       "invalid CSV import options JSON: /value_separator string expected but is: int64; /has_header boolean "
       "expected but is: int64"},
      {"{bad json", "invalid CSV import options JSON: syntax error"},
      {"[]", "invalid CSV import options JSON: expected a JSON object"},
      {"{\"has_header\":\"\xFF\"}", "invalid CSV import options JSON: invalid UTF8 input encoding"},
      {"\xEF\xBB\xBF{}", "invalid CSV import options JSON: UTF8 begins with BOM"},
  };
  test::LogCapture log;
  for (const auto& c : refused) {
    EXPECT_EQ(call(&import_csv_file, path, c.options), c.result) << c.options;
    EXPECT_TRUE(live_rules("Header").empty()) << c.options;
  }
  // {} and absent members keep the defaults; the header row is asked for by name.
  EXPECT_TRUE(has(call(&import_csv_file, write("Plain.csv", ";p,P\n"), "{}"), R"("total_imported_count":1)"));
  EXPECT_TRUE(has(call(&import_csv_file, write("Comma.csv", ";c,C\n"), R"({"has_header":false})"),
                  R"("total_imported_count":1)"));
  // The file refused above now imports. Its header row is neither a rule nor a skipped row, so two
  // lines of text give the counts one and zero.
  EXPECT_TRUE(has(call(&import_csv_file, path, R"({"value_separator":"comma","has_header":true})"),
                  R"("total_imported_count":1,"total_skipped_count":0)"));
  std::vector<std::string> imported;
  for (const auto& [abbreviation, rule] : live_rules("Header")) imported.push_back(abbreviation);
  EXPECT_EQ(imported, std::vector<std::string>{";a"});
}

TEST_F(RealCore, PackagePreflightComparesItsSetsWithTheCore) {
  ASSERT_TRUE(has(call(&import_csv_file, write("Local.csv", csv_file)), R"("total_imported_count":2)"));
  const auto model = internal::current_snapshot()->model;
  const QuillomatSet* local = nullptr;
  for (const auto& [uuid, set] : model->sets)
    if (set.name == "Local") local = &set;
  ASSERT_NE(local, nullptr);
  const std::string uuid = to_string(local->uuid);
  // Gives the local set's own time moved by some milliseconds, as text for a package header: 0
  // means identical, 5 makes the package newer and -5 older.
  const auto stamp = [&](std::int64_t ms) {
    return to_utc_iso_time_stamp_str(local->timestamp + ticks{ms * ticks_per_millisecond});
  };
  QsetHeader header;
  // Four entries share the local set's uuid, so their status depends on the time stamp alone. The
  // odd values show the fallbacks: a rule count of -1 is reported as 0, the unreadable time
  // "yesterday" counts as identical, and text that is no uuid is listed as new.
  header.sets = {{uuid, "Same", "d", stamp(0), 2},       {uuid, "Newer", "", stamp(5), 3},
                 {uuid, "Older", "", stamp(-5), -1},     {uuid, "Odd time", "", "yesterday", 1},
                 {"not-a-uuid", "Bad", "", stamp(0), 1}, {to_string(random_uuid()), "Unknown", "", stamp(0), 1}};
  // The package body holds no sets while its header lists six, so the entries expected below can
  // only come from the header.
  const auto bytes = internal::write_qset_file(R"({"sets":[]})", header);
  ASSERT_TRUE(bytes);
  const std::string json = preflight(write("p.qset", *bytes));
  EXPECT_TRUE(has(json, R"({"importable":true,"format":"qset","format_version":1,"reason":"ok","sets":[)")) << json;
  const auto entry = [](const std::string& u, const char* name, const char* description, int count,
                        const char* status) {
    return R"({"uuid":")" + u + R"(","name":")" + name + R"(","description":")" + description +
           R"(","rule_count":)" + std::to_string(count) + R"(,"local_status":")" + status + "\"}";
  };
  EXPECT_TRUE(has(json, entry(uuid, "Same", "d", 2, "existing_identical"))) << json;
  EXPECT_TRUE(has(json, entry(uuid, "Newer", "", 3, "existing_file_newer"))) << json;
  EXPECT_TRUE(has(json, entry(uuid, "Older", "", 0, "existing_file_older"))) << json;
  EXPECT_TRUE(has(json, entry(uuid, "Odd time", "", 1, "existing_identical"))) << json;
  EXPECT_TRUE(has(json, entry("not-a-uuid", "Bad", "", 1, "new"))) << json;
  EXPECT_TRUE(has(json, R"("name":"Unknown","description":"","rule_count":1,"local_status":"new")")) << json;

  struct broken_case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  // All three are made from the valid package: its first 12 bytes, its first 20 bytes, and the
  // whole with the single byte at offset 8 changed to 9, which is read as the version.
  const broken_case broken[] = {
      {"short.qset", bytes->substr(0, 12), "truncated"},
      {"version.qset", std::string(bytes->substr(0, 8)) + "\x09" + bytes->substr(9), "unsupported_version"},
      {"cut.qset", bytes->substr(0, 20), "truncated"},
  };
  for (const auto& b : broken) {
    EXPECT_EQ(preflight(write(b.name, b.bytes)),
              std::string(R"({"importable":false,"format":"qset","reason":")") + b.reason + R"(","sets":[]})")
        << b.name;
  }
}

TEST_F(RealCore, ImportCommandTakesTheImporterOfTheDetectedFormat) {
  test::LogCapture log;
  EXPECT_TRUE(has(import_command(write("a.CSV", csv_file)), R"("set_name":"a","imported_count":2)"));
  EXPECT_TRUE(has(import_command(write("m.yaml", espanso_file)), R"("set_name":"Espanso","imported_count":3)"));
  EXPECT_TRUE(has(import_command(write("lib.atext", atext_file)), R"("set_name":"Mail","imported_count":1)"));
  {
    // The same snippets under another name and extension are there already. Existing rules are not
    // counted as skipped, and a set that brings nothing new is left out of imported_sets, so the
    // list is empty.
    const std::string again = import_command(write("lib2.json", atext_file));
    EXPECT_TRUE(has(again, R"x("total_imported_count":0,"total_skipped_count":0,"imported_sets":[])x")) << again;
  }
  // An alias without an anchor spoils only its match. The file still gives a result, with the line
  // of the fault in the reason and an empty abbreviation.
  EXPECT_TRUE(has(import_command(write("bad.yml", "matches:\n  - trigger: *x\n")),
                  R"("skipped_rules":[{"abbreviation":"","reason":"match not read, line 2: unknown alias *x"}])"));
  // The importer's own option rules apply.
  EXPECT_EQ(import_command(write("o.yml", espanso_file), "[]"), "invalid Espanso import options JSON: expected a JSON object");
  // other.json is valid JSON without the aText structure, so its extension alone does not select
  // the importer. missing.csv is never written, and there the unreadable file is reported although
  // the extension is known.
  for (const char* name : {"notes.txt", "other.json", "missing.csv"}) {
    const bool missing = std::string_view(name) == "missing.csv";
    const fs::path path = missing ? folder() / name : write(name, "{\"0\": 1}");
    const std::string message =
        "can't import " + path.string() + (missing ? ", file not readable" : ", unrecognized file format");
    EXPECT_EQ(import_command(path), message) << name;
    EXPECT_TRUE(log.contains(message)) << name;
  }
  QsetHeader header;
  const auto package = internal::write_qset_file(R"({"sets":[]})", header);
  ASSERT_TRUE(package);
  EXPECT_EQ(import_command(write("p.csv", *package)).find("unrecognized file format"), std::string::npos)
      << "a package goes by its bytes, whatever its name";
}

// What a rule lands as, the whole of what an import sets: its template text as the host
// fetches it, case, expand and description.
struct landed_rule {
  std::string expansion;
  int letter_case = 0;
  int expand = 0;
  std::string description;
  friend bool operator==(const landed_rule&, const landed_rule&) = default;
  friend std::ostream& operator<<(std::ostream& out, const landed_rule& r) {
    return out << "{" << testing::PrintToString(r.expansion) << ", case " << r.letter_case << ", expand " << r.expand
               << ", " << testing::PrintToString(r.description) << "}";
  }
};

std::string expansion_data(const QuillomatRule& rule) {
  const std::string uuid = to_string(rule.uuid);
  // Size first, then data, as with the imports, but a NUL at the end is dropped only if there is
  // one. The test for empty comes first because back() on an empty string is undefined.
  std::string data(get_expansion_data_size(uuid.c_str()), '\0');
  char mime[256] = {};
  EXPECT_EQ(get_expansion_data(uuid.c_str(), data.data(), data.size(), mime), data.size());
  if (!data.empty() && data.back() == '\0') data.pop_back();
  return data;
}

std::map<std::string, landed_rule> landed(const std::map<std::string, QuillomatRule>& rules) {
  std::map<std::string, landed_rule> out;
  for (const auto& [abbreviation, rule] : rules)
    out[abbreviation] = {expansion_data(rule), static_cast<int>(rule.letter_case), static_cast<int>(rule.expand),
                         std::string(rule.description)};
  return out;
}

// The result's skipped rules of its one set, as (abbreviation, reason).
using skip_list = std::vector<std::pair<std::string, std::string>>;
skip_list skipped_rules(const std::string& result) {
  skip_list skips;
  boost::system::error_code ec;
  // A failed import answers with a plain message instead of JSON. Parsing with an error code turns
  // that into a test failure showing the message, and the empty list lets the caller go on; the
  // throwing overload would hide the message.
  const auto json = boost::json::parse(result, ec);
  if (ec || !json.is_object()) {
    ADD_FAILURE() << "no import result: " << result;
    return skips;
  }
  for (const auto& set : json.at("imported_sets").as_array())
    for (const auto& skip : set.at("skipped_rules").as_array())
      skips.emplace_back(skip.at("abbreviation").as_string().c_str(), skip.at("reason").as_string().c_str());
  return skips;
}

// These are the numeric values of the core's case and expand enums, since landed() casts them to
// int. They have to change together with those enums, or the comparisons below would test the
// wrong modes.
constexpr int case_match = 1, case_apply = 3, on_match = 1, at_word_break = 2;

// A file of the shape of the public packages: triggers as a flow set, a match whose anchor
// others merge, global variables, and a block scalar that ends the file without a line break.
TEST_F(RealCore, AnEspansoFileOfRealShapeImportsEveryMatch) {
  const fs::path path = write("package.yml", R"(# a package
global_vars:
  - name: me
    type: echo
    params:
      echo: Jane Doe
matches:
  - triggers: {":ipsl", ":ilat"}
    replace: Lorem ipsum
  - &signature
    trigger: ":sig"
    replace: "Regards, {{me}}"
    word: true
    propagate_case: true
  - <<: *signature
    trigger: ":sig2"
    label: Second signature
  - trigger: ":addr"
    replace: |
      12 Main St
      Springfield)");
  const std::string result = call(&import_espanso_file, path);
  EXPECT_TRUE(has(result, R"("total_imported_count":5,"total_skipped_count":0)")) << result;
  // Five rules: two from the trigger set, two from the signature and its merge, and the address.
  // :sig2 takes replace, word and propagate_case from the anchor but keeps its own trigger, and
  // its label becomes the description. word gives at_word_break, propagate_case gives case_apply,
  // and {{me}} is already replaced by the global value.
  const std::map<std::string, landed_rule> expected = {
      {":addr", {"12 Main St\nSpringfield", case_match, on_match, ""}},
      {":ilat", {"Lorem ipsum", case_match, on_match, ""}},
      {":ipsl", {"Lorem ipsum", case_match, on_match, ""}},
      {":sig", {"Regards, Jane Doe", case_apply, at_word_break, ""}},
      {":sig2", {"Regards, Jane Doe", case_apply, at_word_break, "Second signature"}},
  };
  EXPECT_EQ(landed(live_rules("Espanso")), expected);
  char text[64] = {};
  ASSERT_GT(find_and_expand_abbreviation("see :ipsl", "*", text, sizeof text, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr),
            0u);
  EXPECT_EQ(std::string(text), "Lorem ipsum");
}

TEST_F(RealCore, EspansoConstructsAreReadAndWhatIsNotSkipsItsOneMatchWithTheLine) {
  struct file_case {
    const char* name;
    std::string text;
    std::vector<std::string> imported;
    skip_list skipped;
  };
  const file_case cases[] = {
      {"flow.yml", "matches:\n  - triggers: {\":f1\", \":f2\"}\n    replace: flow\n", {":f1", ":f2"}, {}},
      {"merge.yml",
       "base: &base\n  replace: merged\n  word: true\nmatches:\n  - <<: *base\n    trigger: \":m1\"\n"
       "  - trigger: \":m2\"\n    <<: *base\n    replace: own\n",
       {":m1", ":m2"}, {}},
      {"tabs.yml", "matches:\n\t- trigger: \":t\"\n\t  replace: tab\n", {":t"}, {}},
      {"broken.yml",
       "matches:\n  - trigger: \":ok1\"\n    replace: one\n  - ? [complex]\n    : key\n    trigger: \":q\"\n"
       "  - trigger: \":quote\"\n    replace: \"open\n  - trigger: \":ok2\"\n    replace: two\n",
       {":ok1", ":ok2"},
       {{"", "match not read, line 4: complex keys are not supported"},
        {":quote", "match not read, line 8: unclosed quoted text"}}},
      {"two.yml", "matches:\n  - trigger: \":d1\"\n    replace: one\n---\nmatches:\n  - trigger: \":d2\"\n",
       {":d1"}, {{"", "not read, line 4: a second document, not read"}}},
      {"hub.yml", "---\nhub\n", {}, {}},
  };
  test::LogCapture log;
  for (const auto& c : cases) {
    // Every case adds to the same Espanso set, so the rules of earlier files are left out to see
    // what this file brought. Triggers must therefore be unique across the cases.
    std::map<std::string, QuillomatRule> before = live_rules("Espanso");
    const std::string result = call(&import_espanso_file, write(c.name, c.text));
    std::vector<std::string> imported;
    for (const auto& [abbreviation, rule] : live_rules("Espanso"))
      if (!before.contains(abbreviation)) imported.push_back(abbreviation);
    EXPECT_EQ(imported, c.imported) << c.name << ": " << result;
    EXPECT_EQ(skipped_rules(result), c.skipped) << c.name;
  }
  const auto rules = landed(live_rules("Espanso"));
  // A member written in the match wins over the merged one: :m2 keeps its replacement "own"
  // although the base has "merged", and still takes word from the base.
  EXPECT_EQ(rules.at(":m1"), (landed_rule{"merged", case_match, at_word_break, ""}));
  EXPECT_EQ(rules.at(":m2"), (landed_rule{"own", case_match, at_word_break, ""}));
}

// Matches that are not imported say what they hold, and a reader's warning is logged once
// per import, however often the host asks the preflight first.
TEST_F(RealCore, EspansoSkipsNameWhatWasNotImportedAndAreLoggedOnce) {
  const fs::path path = write("kinds.yml", R"(matches:
  - regex: "(?P<n>[0-9]+)km"
    replace: "{{n}} km"
  - trigger: ":html"
    html: "<b>bold</b>"
  - trigger: ":md"
    markdown: "**bold**"
  - trigger: ":img"
    image_path: "$CONFIG/cat.png"
  - trigger: ":form"
    form: "Hi [[name]]"
  - trigger: ":ok"
    replace: fine
)");
  test::LogCapture log;
  // The preflight counts only the one match that can be imported. Running it twice before the
  // import shows that it adds none of the skip lines counted below.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(has(preflight(path), R"("rule_count":1)"));
  const std::string result = call(&import_espanso_file, path);
  EXPECT_EQ(skipped_rules(result), (skip_list{{"(?P<n>[0-9]+)km", "regex trigger"},
                                              {":html", "html replacement"},
                                              {":md", "markdown replacement"},
                                              {":img", "image"},
                                              {":form", "form"}}));
  for (const char* reason : {"regex trigger", "html replacement", "markdown replacement", "image", "form"}) {
    const std::string line = std::string("skipping Espanso match with ") + reason;
    std::size_t count = 0;
    for (const auto& l : log.lines()) count += l.ends_with(line) ? 1 : 0;
    EXPECT_EQ(count, 1u) << line;
  }
}

TEST_F(RealCore, GlobalVariablesAreTheVariablesOfEveryMatch) {
  const fs::path path = write("globals.yml", R"(global_vars:
  - name: me
    type: echo
    params: {echo: Jane}
  - name: pick
    type: form
    params: {layout: "[[x]]"}
  - name: broken
    type: echo
    params: {echo: *gone}
matches:
  - trigger: ":me"
    replace: "I am {{me}}"
  - trigger: ":own"
    replace: "{{me}} here"
    vars:
      - name: me
        type: echo
        params: {echo: Local}
  - trigger: ":shell"
    replace: "{{out}}"
    vars:
      - name: out
        type: shell
        params: {cmd: "echo {{me}}"}
  - trigger: ":pick"
    replace: "{{pick}}"
  - trigger: ":broken"
    replace: "{{broken}}"
  - trigger: ":other"
    replace: "{{elsewhere}}"
)");
  test::LogCapture log;
  const std::string result = call(&import_espanso_file, path);
  EXPECT_EQ(skipped_rules(result), (skip_list{{":pick", "global variable 'pick' of type 'form' not converted"},
                                              {":broken", "global variable 'broken' not read, line 10: unknown alias *gone"}}));
  // A name that no variable of the file has stays as written (escaped as literal text), as
  // with a match's own.
  const std::map<std::string, landed_rule> expected = {
      {":me", {"I am Jane", case_match, on_match, ""}},
      {":other", {"{.{.elsewhere.}.}", case_match, on_match, ""}},
      {":own", {"Local here", case_match, on_match, ""}},
      {":shell", {"{/Shell\necho Jane\n}", case_match, on_match, ""}},
  };
  EXPECT_EQ(landed(live_rules("Espanso")), expected);
}

TEST_F(RealCore, ABlockScalarThatEndsTheFileKeepsOnlyTheBreakThatIsThere) {
  struct block_case {
    const char* name;
    std::string text;
    std::string expansion;
  };
  // The plain | keeps one final break only if the file has one, which is the difference between
  // the first two cases. |+ keeps the blank line inside and adds nothing at the end, > joins the
  // two lines with a space, and |- drops the final break.
  const block_case cases[] = {
      {"clip.yml", "matches:\n  - trigger: \":c\"\n    replace: |\n      a\n      b", "a\nb"},
      {"clip-break.yml", "matches:\n  - trigger: \":cb\"\n    replace: |\n      a\n      b\n", "a\nb\n"},
      {"keep.yml", "matches:\n  - trigger: \":k\"\n    replace: |+\n      a\n\n      b", "a\n\nb"},
      {"fold.yml", "matches:\n  - trigger: \":f\"\n    replace: >\n      a\n      b", "a b"},
      {"strip.yml", "matches:\n  - trigger: \":s\"\n    replace: |-\n      a\n", "a"},
  };
  for (const auto& c : cases) {
    call(&import_espanso_file, write(c.name, c.text));
    const auto rules = live_rules("Espanso");
    // The trigger follows from the file name: a colon and the first letter, so keep.yml gives :k,
    // with a b added for clip-break.yml, which gives :cb. The files land in one set, so a new case
    // needs a trigger not yet used.
    const std::string trigger = ":" + std::string(c.name).substr(0, 1) +
                                (std::string_view(c.name) == "clip-break.yml" ? "b" : "");
    ASSERT_TRUE(rules.contains(trigger)) << c.name;
    EXPECT_EQ(expansion_data(rules.at(trigger)), c.expansion) << c.name;
  }
}

TEST_F(RealCore, AnATextFileOfTheWrongStructureGetsTheBareMessageLoggedOnce) {
  test::LogCapture log;
  struct atext_case {
    const char* name;
    const char* text;
    std::string message;
  };
  // A wrong structure is reported by its message alone, while text that is no complete JSON gets
  // the "aText import failed" prefix and the parser's reason.
  const atext_case cases[] = {
      {"root.json", "42", "aText document root is neither object nor array"},
      {"nogroups.atext", R"({"0": "aText"})", "aText JSON has no groups array (key '4')"},
      {"broken.atext", "{", "aText import failed, aText JSON parse error: incomplete JSON"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(&import_atext_file, write(c.name, c.text)), c.message) << c.name;
    std::size_t count = 0;
    for (const auto& l : log.lines()) count += l.ends_with(c.message) ? 1 : 0;
    EXPECT_EQ(count, 1u) << c.name;
  }
}

// The commands reach the same operations; the size query's result is handed over, so the
// import runs once.
TEST_F(RealCore, ImportCommandsThroughTheCommandExport) {
  const auto command = [](const std::string& json) {
    std::string text(handle_command(json.c_str(), nullptr, 0), '\0');
    EXPECT_EQ(handle_command(json.c_str(), text.data(), text.size()), text.size());
    text.pop_back();
    return text;
  };
  const std::string path = write("cmd.csv", csv_file).string();
  EXPECT_TRUE(has(command(R"({"kind":"import_preflight","payload":{"file_path":")" + path + R"("}})"),
                  R"("format":"csv","reason":"ok")"));
  EXPECT_TRUE(has(command(R"({"kind":"import","payload":{"file_path":")" + path + R"("}})"),
                  R"("total_imported_count":2,"total_skipped_count":1)"));
  EXPECT_EQ(live_rules("cmd").size(), 2u);
  test::LogCapture log;
  // This file is never written. An existing txt file would be an unrecognized format, so
  // readability is checked first.
  const std::string none = (folder() / "none.txt").string();
  EXPECT_EQ(command(R"({"kind":"import","payload":{"file_path":")" + none + R"("}})"),
            "can't import " + none + ", file not readable");
}

}  // namespace
}  // namespace quillomat
