/*
 * Writes small files of each import format and compares what the preflight reports about them as
 * exact JSON text, so the order and spelling of the members are pinned as well.
 * inspect_import_file turns a path into a QuillomatImportPreflight from the file's bytes and its
 * extension, and import_preflight_to_json_string turns that into text. The last test hands the
 * detected format on to read_import_items, so detection and reading have to agree about the same
 * file.
 */
#include <gtest/gtest.h>

#include <string>

#include "ImportTestSupport.h"
#include "import/QuillomatImportItems.h"
#include "import/QuillomatImportPreflight.h"

namespace quillomat::internal {
namespace {

// Adds nothing to the fixture; the name gives these tests a suite of their own. GoogleTest builds
// a new fixture per test, so each one starts with an empty folder.
class PreflightFiles : public test::ImportFiles {};

// The first match has two triggers and a shell variable. It yields one rule per trigger, so the
// file has 2 + 1 = 3 rules, and the script counts once for each of the two, which makes
// script_count 2.
constexpr std::string_view espanso_file = R"(matches:
  - triggers: [":a", ":b"]
    replace: "{{out}}"
    vars:
      - {name: out, type: shell, params: {cmd: ls}}
  - trigger: ":c"
    replace: plain
)";
// Group "G" yields two rules. The one entry of group "Empty" has an empty abbreviation, and the
// expected JSON does not list that group at all.
constexpr std::string_view atext_json =
    R"({"0": "aText", "4": [{"99": 1, "2": "G", "13": [{"1": ["a"], "4": "A"}, {"1": ["b"], "4": "B"}]},
                           {"99": 1, "2": "Empty", "13": [{"1": [""], "4": "A"}]}]})";

TEST_F(PreflightFiles, EachFormatByItsBytesAndExtension) {
  struct preflight_case {
    std::string name, bytes, json;
  };
  // Puts 5001 bytes, the opening brace included, in front of the key "0" in far.json, which is
  // then not recognised.
  const std::string padding(5000, ' ');
  // Extensions match in any letter case, while the set name keeps its own: "My List.Csv" gives "My
  // List". A blank CSV line counts as a rule, so "a,b", "c,d" and the empty line make 3. The full
  // eight-byte magic outweighs the .csv extension, and without an inspector the package is not
  // importable.
  const preflight_case cases[] = {
      {"My List.Csv", "a,b\nc,d\n\n",
       R"({"importable":true,"format":"csv","reason":"ok","sets":[{"uuid":"","name":"My List","description":"","rule_count":3,"local_status":"new","script_count":0}]})"},
      {"open.csv", "a,\"b\n", R"({"importable":false,"format":"csv","reason":"malformed_content","sets":[]})"},
      {"match.yml", std::string(espanso_file),
       R"({"importable":true,"format":"espanso","reason":"ok","sets":[{"uuid":"","name":"Espanso","description":"","rule_count":3,"local_status":"new","script_count":2}]})"},
      // A match that cannot be read is left out; the file is still importable.
      {"bad.YAML", "matches:\n  - trigger: *x\n",
       R"({"importable":true,"format":"espanso","reason":"ok","sets":[{"uuid":"","name":"Espanso","description":"","rule_count":0,"local_status":"new","script_count":0}]})"},
      {"lib.JSON", std::string(atext_json),
       R"({"importable":true,"format":"atext","reason":"ok","sets":[{"uuid":"","name":"G","description":"","rule_count":2,"local_status":"new","script_count":0}]})"},
      {"lib.atext", std::string(atext_json),
       R"({"importable":true,"format":"atext","reason":"ok","sets":[{"uuid":"","name":"G","description":"","rule_count":2,"local_status":"new","script_count":0}]})"},
      {"broken.atext", "{", R"({"importable":false,"format":"atext","reason":"malformed_content","sets":[]})"},
      {"empty.json", "", R"({"importable":false,"format":"unknown","reason":"unrecognized_format","sets":[]})"},
      {"blank.json", " \n\t ", R"({"importable":false,"format":"unknown","reason":"unrecognized_format","sets":[]})"},
      {"other.json", R"({"0": "x", "5": []})", R"({"importable":false,"format":"unknown","reason":"unrecognized_format","sets":[]})"},
      {"far.json", "{" + padding + R"("0": "x", "4": []})", R"({"importable":false,"format":"unknown","reason":"unrecognized_format","sets":[]})"},
      {"notes.txt", "a,b\n", R"({"importable":false,"format":"unknown","reason":"unrecognized_format","sets":[]})"},
      // Seven bytes of the package magic are no package.
      {"short.csv", "QSET\r\n\x1A", R"({"importable":true,"format":"csv","reason":"ok","sets":[{"uuid":"","name":"short","description":"","rule_count":2,"local_status":"new","script_count":0}]})"},
      {"pkg.csv", "QSET\r\n\x1A\n12345678", R"({"importable":false,"format":"qset","reason":"unrecognized_format","sets":[]})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(import_preflight_to_json_string(inspect_import_file(write(c.name, c.bytes))), c.json) << c.name;
}

TEST_F(PreflightFiles, UnreadablePathsPackagesAndLimits) {
  const std::string not_readable = R"({"importable":false,"format":"unknown","reason":"file_not_readable","sets":[]})";
  EXPECT_EQ(import_preflight_to_json_string(inspect_import_file(folder() / "missing.csv")), not_readable);
  EXPECT_EQ(import_preflight_to_json_string(inspect_import_file(folder())), not_readable);

  // Packages go to the inspector of the package reader.
  const auto package = write("set.bin", "QSET\r\n\x1A\nrest of header");
  // The inspector ignores its path and returns fixed values, so finding them in the JSON shows
  // that it was called and its result passed on. The .bin extension gives no hint; the magic alone
  // leads here.
  const auto preflight = inspect_import_file(package, [](const std::filesystem::path&) {
    QuillomatImportPreflight p;
    p.importable = true;
    p.format = import_file_format::qset;
    p.format_version = 2;
    p.reason = import_preflight_reason::ok;
    // The 3 is the local status, written as "existing_file_older". The empty optional leaves
    // script_count out of the JSON.
    p.sets.push_back({"0b5c5d2e-0000-4000-8000-000000000001", "S", "d", 4, 3, std::nullopt});
    return p;
  });
  EXPECT_EQ(import_preflight_to_json_string(preflight),
            R"({"importable":true,"format":"qset","format_version":2,"reason":"ok","sets":[{"uuid":"0b5c5d2e-0000-4000-8000-000000000001","name":"S","description":"d","rule_count":4,"local_status":"existing_file_older"}]})");

  // The stream sits in a block of its own so that the file is closed before it is resized to one
  // byte over the limit.
  const auto big = folder() / "big.yml";
  { std::ofstream out(big); }
  std::filesystem::resize_file(big, max_import_file_size + 1);
  EXPECT_EQ(inspect_import_file(big).reason, import_preflight_reason::malformed_content);

  QuillomatImportPreflight odd;
  // 42 is none of the reasons; the JSON falls back to "unrecognized_format".
  odd.reason = static_cast<import_preflight_reason>(42);
  EXPECT_EQ(import_preflight_to_json_string(odd),
            R"({"importable":false,"format":"unknown","reason":"unrecognized_format","sets":[]})");
}

TEST_F(PreflightFiles, ImportDispatchFollowsTheDetectedFormat) {
  const auto yml = write("m.yml", espanso_file);
  EXPECT_EQ(read_import_items(inspect_import_file(yml).format, yml).sets.at(0).set_name, "Espanso");
  const auto lib = write("lib.json", atext_json);
  EXPECT_EQ(read_import_items(inspect_import_file(lib).format, lib).sets.at(0).set_name, "G");
  const auto csv = write("semi.csv", "a;b\n");
  // The preflight result carries no delimiter, so the caller has to pass it for "a;b" to split
  // into "a" and "b".
  QuillomatCSVFormat semicolon;
  semicolon.delimiter = ';';
  EXPECT_EQ(read_import_items(inspect_import_file(csv).format, csv, semicolon).sets.at(0).rules.at(0).expansion, "b");
  const auto txt = write("x.txt", "a");
  try {
    read_import_items(inspect_import_file(txt).format, txt);
    FAIL() << "no error";
  } catch (const QuillomatImportRefusal& e) {
    EXPECT_EQ(std::string(e.what()), "can't import " + txt.string() + ", unrecognized file format");
  }
  EXPECT_THROW(read_import_items(import_file_format::qset, txt), std::invalid_argument);
}

}  // namespace
}  // namespace quillomat::internal
