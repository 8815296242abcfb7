// Saves a host can trust: a document the database would refuse is refused whole and leaves
// the process able to save, a failed local write leaves the model as it was, and what a save
// reports as saved comes back whole in a fresh process.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>
#include <functional>
#include <string>
#include <thread>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/QuillomatCoreContext.h"
#include "db/QuillomatDB.h"
#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "foundation/StringUtilsBytes.h"
#include "model/QuillomatJSONModel.h"
#include "quillomat/quillomat.h"
#include "support/ExportCalls.h"
#include "support/RecordForms.h"
#include "support/TestFiles.h"

namespace quillomat {
namespace {

namespace fs = std::filesystem;
using test::call_text;

// Builds model documents, passes them to save_quillomat_model and checks both the running model
// and what a core started anew reads back from the files under base_. Fixed documents come from
// document(), varied ones from document_generator. The tests save, shut the core down and start
// another one, in the same process or in a forked child, because the running model alone does not
// prove what was written. Documents carry the running core's host UUID, so a core must be started
// before document(), good_model() or local_file() is used.
interned_uuid core_host() { return internal::current_snapshot()->host_uuid; }

// The good document and the lookups share these two UUIDs, so saving the document again after a
// failed attempt addresses the same set and rule.
constexpr const char* good_set_uuid = "0a1b2c3d-0000-4000-8000-000000000001";
constexpr const char* good_rule_uuid = "0a1b2c3d-0000-4000-8000-000000000002";

// A model document of the core's host with one set, its members after the fixed ones, and
// one nested rule with its members.
std::string document(const std::string& set_uuid, const std::string& rule_uuid, const std::string& set_members,
                     const std::string& rule_members) {
  // The arguments are spliced in as raw JSON without escaping, so a member fragment must be empty
  // or begin with its own comma. The fragments follow the fixed members, which lets a case repeat
  // a key: a second "abbreviation" overrides "ab", and the case with a NUL in it depends on that.
  // The closing brace must stay the last character, because top-level members are inserted right
  // before it.
  return R"({"timestamp":"2026-03-01T10:00:00.000Z","host_uuid":")" + to_string(core_host()) +
         R"(","sets":[{"uuid":")" + set_uuid +
         R"(","timestamp":"2026-03-01T10:00:00.123Z","rule_type":"abbreviation_rules","purpose":"shortcut_expansion","name":"Set")" +
         set_members + R"(,"rules":[{"uuid":")" + rule_uuid +
         R"(","timestamp":"2026-03-01T10:00:00.456Z","abbreviation":"ab","expansion":"text")" + rule_members +
         "}]}]}";
}

// Adds ranks, a prefix and an external id that other documents here leave out, so that comparing
// whole records covers optional members too.
std::string good_document() {
  return document(good_set_uuid, good_rule_uuid, R"(,"rank":2.5,"common_prefix":";")", R"(,"rank":1,"external_id":"e1")");
}

// The records the good document names, read by the model reader as a save does.
QuillomatModel good_model() {
  identifier_map uuids;
  boost::system::error_code ec;
  auto model = model_from_json_value(parse_json(good_document(), make_json_arena(), ec), make_string_pool(), uuids);
  EXPECT_TRUE(model);
  // A fatal assertion cannot be used in a function that returns a value, so a failed read is
  // recorded above and an empty model is returned; looking a record up in that with at() then
  // throws.
  return model ? *model : QuillomatModel();
}

using test::stored_form;

// The object of the rule with the UUID anywhere in a JSON value; null when there is none.
const boost::json::object* find_rule_object(const boost::json::value& value, std::string_view uuid) {
  // Searches depth first and returns the first match. The pointer refers into the given value,
  // which must outlive it.
  if (const boost::json::object* object = value.if_object()) {
    // The "abbreviation" test passes over objects that mention the UUID without being the rule
    // itself. Such an object is still searched for nested ones.
    if (const auto* u = object->if_contains("uuid"); u && u->is_string() && u->get_string() == uuid &&
                                                     object->contains("abbreviation"))
      return object;
    for (const auto& member : *object)
      if (const auto* found = find_rule_object(member.value(), uuid)) return found;
  } else if (const boost::json::array* array = value.if_array()) {
    for (const auto& element : *array)
      if (const auto* found = find_rule_object(element, uuid)) return found;
  }
  return nullptr;
}

// Model documents of every record kind from a seed: times with sub-millisecond digits, ranks
// of every size, and texts of each character class the verifier lets through (NUL only where
// the tables keep the text as a blob).
class document_generator {
 public:
  // The seed fixes the sequence of random_, which decides counts, texts, times and ranks. UUIDs
  // come from random_uuid() instead, so two runs with one seed give documents of the same shape
  // under different UUIDs.
  explicit document_generator(std::uint32_t seed) : random_(seed) {}

  // Sets are built before extensions and statistics, because those two refer to rules whose UUIDs
  // are collected on the way. The host is a parameter since the document has to name the running
  // core's host.
  boost::json::object make(const std::string& host) {
    boost::json::object doc;
    doc["timestamp"] = time();
    doc["host_uuid"] = host;
    boost::json::array hosts, sets, subscriptions, variables, extensions, stats;
    // Collects the rules of all sets in this document, deleted ones included, as targets for
    // extensions and statistics.
    std::vector<std::string> rule_uuids;
    // pick(2) gives 0 or 1, so about half of the documents carry no host record of their own. The
    // count is drawn once, in the loop's initialiser; drawing it in the condition would change the
    // limit on every pass.
    for (int h = 0, n = pick(2); h < n; ++h) {
      boost::json::object o;
      o["uuid"] = uuid();
      o["timestamp"] = time();
      o["base_timestamp"] = time();
      // The argument of text() says whether a NUL may occur: true for members kept as blobs, false
      // for those where the reader refuses one, as for license_id below.
      o["name"] = text(true);
      o["user_name"] = text(true);
      o["location"] = text(true);
      o["user_id"] = text(true);
      o["license_id"] = text(false);
      hosts.push_back(std::move(o));
    }
    // At least one set and at most three, so a document is never without a set, though a set may
    // have no rules.
    for (int s = 0, n = 1 + pick(3); s < n; ++s) {
      boost::json::object set;
      const std::string set_uuid = uuid();
      set["uuid"] = set_uuid;
      set["timestamp"] = time();
      set["base_timestamp"] = time();
      set["import_timestamp"] = time();
      set["publication_timestamp"] = time();
      set["rank"] = rank();
      set["enabled"] = pick(2) == 0;
      set["rule_type"] = pick(2) ? "abbreviation_rules" : "regular_expression_rules";
      set["purpose"] = pick(2) ? "shortcut_expansion" : "spelling_correction";
      for (const char* key : {"common_prefix", "common_suffix", "feedback_sound", "external_id",
                              "publication_file_path", "publication_script_path"})
        set[key] = text(false);
      set["name"] = text(true);
      set["description"] = text(true);
      set["publication_url"] = "https://example.com/p/" + std::to_string(pick(1000)) + "?a=b";
      set["publication_recommended_interval_secs"] = pick(100000);
      set["options"] = boost::json::array{pick(2) ? "expand_on_match" : "expand_at_word_break",
                                          pick(2) ? "case_match" : "case_apply", pick(2) ? "chain_next" : "chain_none",
                                          pick(2) ? "local" : "synced", "rw"};
      set["keywords"] = boost::json::array{text(false), text(false)};
      set["applications"] = boost::json::object{{"com.example." + std::to_string(pick(9)), pick(2) == 0}};
      boost::json::array rules;
      for (int r = 0, m = pick(4); r < m; ++r) {
        boost::json::object rule;
        const std::string rule_uuid = uuid();
        rule_uuids.push_back(rule_uuid);
        rule["uuid"] = rule_uuid;
        rule["timestamp"] = time();
        rule["base_timestamp"] = time();
        rule["rank"] = rank();
        rule["enabled"] = pick(2) == 0;
        // About one rule in five is a deleted version. Such rules still count as records of the
        // model, but model_differences() does not ask for their expansion data.
        rule["deleted"] = pick(5) == 0;
        // The leading letter keeps the abbreviation from being empty, since text() can return an
        // empty string.
        rule["abbreviation"] = "a" + text(false);
        rule["abbreviation_type"] = "text/plain";
        rule["description"] = text(true);
        rule["external_id"] = text(false);
        rule["expansion"] = text(true);
        rule["options"] = boost::json::array{pick(2) ? "case_ignore" : "case_match", pick(2) ? "chain_previous" : "chain_none"};
        rules.push_back(std::move(rule));
      }
      set["rules"] = std::move(rules);
      // A subscription points at its set by set_uuid but goes into the document's top-level array,
      // not into the set.
      for (int k = 0, m = pick(2); k < m; ++k) {
        boost::json::object o;
        o["uuid"] = uuid();
        o["set_uuid"] = set_uuid;
        o["timestamp"] = time();
        o["base_timestamp"] = time();
        o["subscription_url"] = "https://example.com/s/" + std::to_string(pick(1000));
        o["redirection_url"] = "";
        o["publication_timestamp"] = time();
        o["latest_failed_timestamp"] = time();
        o["latest_check_timestamp"] = time();
        o["options"] = boost::json::array{pick(2) ? "local" : "synced", pick(2) ? "paused" : "resumed"};
        o["recommended_check_interval_secs"] = pick(5000);
        o["check_interval_secs"] = pick(5000);
        o["latest_failed_checks_count"] = pick(9);
        o["external_id"] = text(false);
        o["name"] = text(true);
        o["latest_failed_message"] = text(false);
        subscriptions.push_back(std::move(o));
      }
      sets.push_back(std::move(set));
    }
    for (int v = 0, n = pick(4); v < n; ++v) {
      boost::json::object o;
      o["uuid"] = uuid();
      o["timestamp"] = time();
      o["base_timestamp"] = time();
      const char* scopes[] = {"expansion", "placeholders", "quicksearch"};
      o["scope"] = scopes[pick(3)];
      o["name"] = "n" + text(true);
      o["value"] = text(true);
      o["options"] = boost::json::array{pick(2) ? "local" : "synced"};
      variables.push_back(std::move(o));
    }
    // The test for an empty list must stay in the condition: the body draws an index with
    // pick(size), and a size of 0 would be a division by zero.
    for (int e = 0, n = pick(3); e < n && !rule_uuids.empty(); ++e) {
      boost::json::object o;
      o["uuid"] = uuid();
      o["timestamp"] = time();
      o["base_timestamp"] = time();
      o["key"] = "k" + text(true);
      o["value"] = boost::json::object{{"v", text(true)}, {"n", pick(100)}};
      o["reference_uuid"] = rule_uuids[pick(static_cast<int>(rule_uuids.size()))];
      o["reference_kind"] = "QuillomatRule";
      extensions.push_back(std::move(o));
    }
    for (int k = 0, n = pick(3); k < n && !rule_uuids.empty(); ++k) {
      boost::json::object o;
      o["rule_uuid"] = rule_uuids[pick(static_cast<int>(rule_uuids.size()))];
      o["host_uuid"] = host;
      o["rule_timestamp"] = time();
      o["begin_timestamp"] = time();
      o["end_timestamp"] = time();
      o["expansion_count"] = 1 + pick(50);
      stats.push_back(std::move(o));
    }
    doc["hosts"] = std::move(hosts);
    doc["sets"] = std::move(sets);
    doc["subscriptions"] = std::move(subscriptions);
    doc["variables"] = std::move(variables);
    doc["extensions"] = std::move(extensions);
    doc["expansion_stats"] = std::move(stats);
    return doc;
  }

  // A record's text that a save must leave in the model.
  struct expected_text {
    const char* kind;
    std::string uuid;
    // The text that must be found after the revision is saved: the old one where the revision
    // loses, the new one where it wins.
    std::string text;
  };

  // New versions of some of the document's sets, rules and variables, stamped later, earlier
  // or within the stored millisecond of the first version, with a changed text. expected
  // gets the text each revised record must show: the new one when it is newer than the first
  // version as stored.
  boost::json::object revise(boost::json::object doc, std::vector<expected_text>& expected) {
    // Changes one record in place and notes what the model must show afterwards. The blob flag has
    // the same meaning as for text(); without it the new text also gets a leading "a", so a
    // revised abbreviation is never empty.
    const auto revise_record = [&](const char* kind, boost::json::object& o, const char* key, bool blob) {
      // Leaves about a third of the records as they are. They are sent again unchanged and get no
      // entry in expected.
      if (pick(3) == 0) return;
      const std::int64_t held = to_ticks(from_utc_iso_time_stamp_str(o["timestamp"].as_string().c_str()));
      const std::int64_t sub = held % ticks_per_millisecond;
      // The four choices are the stored millisecond itself (or one tick after it when nothing was
      // cut off), the last tick of that millisecond, 0 to 999 ms later plus 7 ticks, and 1 to 1000
      // ms earlier. With sub = 1234 the first two are -1234 and +8765: the first lands exactly on
      // the stored time and loses, the second stays within the millisecond and wins.
      const std::int64_t offsets[] = {sub == 0 ? 1 : -sub, ticks_per_millisecond - 1 - sub,
                                      std::int64_t{pick(1000)} * ticks_per_millisecond + 7,
                                      -std::int64_t{pick(1000) + 1} * ticks_per_millisecond};
      const std::int64_t revised = held + offsets[pick(4)];
      // The size is passed along because a blob text may contain NUL, where a copy from the bare
      // pointer would end.
      const std::string before(o[key].as_string().c_str(), o[key].as_string().size());
      const std::string after = (blob ? "" : "a") + text(blob);
      o["timestamp"] = time_text(revised);
      o[key] = after;
      // The model holds the first version at its stored millisecond; what is newer than that wins.
      const bool wins = revised > held - sub;
      expected.push_back({kind, std::string(o["uuid"].as_string().c_str()), wins ? after : before});
    };
    // doc was taken by value, so these references change the copy and the caller's first version
    // stays usable for later checks.
    for (auto& set : doc["sets"].as_array()) {
      revise_record("set", set.as_object(), "description", true);
      for (auto& rule : set.as_object()["rules"].as_array())
        revise_record("rule", rule.as_object(), "abbreviation", false);
    }
    for (auto& variable : doc["variables"].as_array()) revise_record("variable", variable.as_object(), "value", true);
    doc["timestamp"] = time();
    return doc;
  }

 private:
  // n must be positive. The result runs from 0 to n - 1, so pick(2) == 0 is true about half of the
  // time.
  int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }
  std::string uuid() { return to_string(random_uuid()); }
  // From 1970 on, with every digit the readers keep.
  std::string time() {
    // A tick is 100 ns, ten million to the second. The base lies 946,684,800 seconds after 1970,
    // and the random part has 32 + 20 = 52 bits, which spans a little over 14 years. Going back by
    // up to a second in revise() therefore never reaches a time before 1970, which the reader
    // would refuse.
    return time_text(std::int64_t{946'684'800} * 10'000'000 +
                     (static_cast<std::int64_t>(random_()) << 20 | random_() % (1u << 20)));
  }
  static std::string time_text(std::int64_t ticks_since_1970) {
    std::string text = to_utc_iso_time_stamp_str(from_ticks(ticks_since_1970));
    const std::int64_t sub = ticks_since_1970 % ticks_per_millisecond;
    // The formatted time ends in three millisecond digits and "Z", so the remaining ticks go in
    // before the last character. They are padded to four digits: 1000 ticks after .123 give
    // .1231000Z, and 7 ticks give .1230007Z rather than .1237Z.
    if (sub != 0) text.insert(text.size() - 1, fmt::format("{:04d}", sub));
    return text;
  }
  double rank() {
    // 1.0 / 3.0 and 0.1 + 0.2 come back equal only if all their digits are kept, and 5e-324 is the
    // smallest positive double. No value is negative, because a negative rank is refused.
    const double ranks[] = {0.0, 1.0 / 3.0, 0.1 + 0.2, 5e-324, 1e300, 42.0};
    return pick(3) == 0 ? ranks[pick(6)] : static_cast<double>(random_()) / 7.0;
  }
  std::string text(bool blob) {
    // ASCII with quotes, escapes and controls, four-byte, combining and right-to-left
    // characters, a byte-order mark, a line separator, a noncharacter, DEL and NBSP.
    const char* pieces[] = {"plain",  "O'Brien \"q\"", "back\\slash", "tab\tline\nfeed", "\x01\x1f ctl",
                            "\xF0\x9F\x98\x80", "e\xCC\x81", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "  spaced  ", "%_*?[]",
                            "", "\xEF\xBB\xBF", "\xE2\x80\xA8", "\xEF\xBF\xBF", "\x7F\xC2\xA0"};
    std::string out;
    // Joins one to three pieces. The 15 must match the length of pieces; since one piece is empty,
    // the whole text can be empty too.
    for (int i = 0, n = 1 + pick(3); i < n; ++i) out += pieces[pick(15)];
    // The explicit length of 4 keeps the leading NUL, where a string made from the literal alone
    // would stop before it. Appending it last gives a text whose tail is lost wherever it is
    // handled as a C string.
    if (blob && pick(3) == 0) out += std::string("\0nul", 4);
    return out;
  }
  // All draws share this one generator, so adding or moving a draw changes everything generated
  // after it for the same seed.
  std::mt19937 random_;
};

// Holds what the tests share: starting a core on base_, finding its local database file, running
// code in a child process and checking for the good records.
class TrustedSaves : public test::BaseDirectoryTest {
 protected:
  // Also used to start the core again after shut_down_quillomat(), when it has to load what the
  // files hold. A failed assertion returns from init() only; the calling test goes on.
  void init() { ASSERT_EQ(set_quillomat_base_dirs(base_.c_str()), 0); }
  // Follows the layout of one directory per host UUID. It asks the running core for that UUID, so
  // it cannot be used after a shutdown.
  fs::path local_file() const { return base_ / "AppData" / "hosts" / to_string(core_host()) / database_file_name; }
  // The body in a child process that starts and ends its own core; its exit status.
  static int in_child(const std::function<int()>& body) {
    // fork() copies only the calling thread, so callers have no core running at this point: they
    // have shut it down or not yet started it.
    const pid_t pid = ::fork();
    // _exit() skips static destructors and exit handlers, which belong to the parent's test run.
    // Failed expectations inside the body would stay in the child, so bodies return a number
    // instead.
    if (pid == 0) _exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives 100 plus the signal number, for example 106 for SIGABRT,
    // which keeps crashes apart from the small codes the bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }
  // The good document's set and rule, whole, in the running model; nothing else of ours.
  void expect_good_records_alone() {
    const QuillomatModel expected = good_model();
    const auto model = internal::current_snapshot()->model;
    // The counts come first: together with the two contains() checks they prove that no record of
    // a refused document is left among the sets and rules.
    ASSERT_EQ(model->sets.size(), 1u);
    ASSERT_EQ(model->rules.size(), 1u);
    const interned_uuid set = uuid_from_str(good_set_uuid);
    const interned_uuid rule = uuid_from_str(good_rule_uuid);
    ASSERT_TRUE(model->sets.contains(set));
    ASSERT_TRUE(model->rules.contains(rule));
    EXPECT_EQ(model->sets.at(set), expected.sets.at(set));
    // Rules are compared through stored_form() on both sides, as in the other comparisons of rules
    // here, while sets are compared as they are.
    EXPECT_EQ(stored_form(model->rules.at(rule)), stored_form(expected.rules.at(rule)));
    EXPECT_TRUE(model->hosts.contains(core_host())) << "the host record is kept";
  }
};

TEST_F(TrustedSaves, EachRefusedDocumentLosesNothingAndAGoodSaveSurvivesARestart) {
  // One document that must be refused for one reason. The members are JSON fragments for
  // document().
  struct refused_case {
    const char* what;
    std::string set_members;
    std::string rule_members;
    // The complaint that must follow the heading line of the answer, with its path, wording and
    // line end.
    std::string line;
    // Goes to the top level of the document. It comes last and has a default, so cases without it
    // can leave it out.
    std::string top_members = "";
  };
  // Left open after a trailing comma: a case adds the member under test and closes the object and
  // the array itself.
  const std::string stats_head = R"(,"expansion_stats":[{"rule_uuid":"0a1b2c3d-0000-4000-8000-000000000299",)"
                                 R"("host_uuid":"0a1b2c3d-0000-4000-8000-000000000399",)"
                                 R"("rule_timestamp":"2026-03-01T10:00:00Z","begin_timestamp":"2026-03-01T10:00:00Z",)";
  const std::string subscription_head =
      R"(,"subscriptions":[{"uuid":"0a1b2c3d-0000-4000-8000-000000000499","timestamp":"2026-03-01T10:00:00Z",)"
      R"("subscription_url":"https://example.com/s","options":[],"recommended_check_interval_secs":1,)"
      R"("check_interval_secs":1,"latest_failed_checks_count":0,)";
  // Has the length and alphabet of a hexadecimal SHA-256 digest, so it is refused for having no
  // data and not for its form.
  const std::string missing_sha(64, 'c');
  const refused_case cases[] = {
      {"negative set rank", R"(,"rank":-1)", "", "/sets/0/rank non-negative number expected but is: -1\n"},
      {"negative rule rank", "", R"(,"rank":-0.5)", "/sets/0/rules/0/rank non-negative number expected but is: -0.5\n"},
      {"set time before 1970", R"(,"base_timestamp":"1969-12-31T18:00:00.000Z")", "",
       "/sets/0/base_timestamp ISO UTC timestamp string from 1970 on expected but is: 1969-12-31T18:00:00.000Z\n"},
      {"rule time before 1970", "", R"(,"base_timestamp":"1969-12-31T23:59:59.999Z")",
       "/sets/0/rules/0/base_timestamp ISO UTC timestamp string from 1970 on expected but is: "
       "1969-12-31T23:59:59.999Z\n"},
      {"NUL in the abbreviation", "", R"(,"abbreviation":"a\u0000b")",
       "/sets/0/rules/0/abbreviation string without NUL expected\n"},
      {"NUL in the external id", "", R"(,"external_id":"\u0000")",
       "/sets/0/rules/0/external_id string without NUL expected\n"},
      {"NUL in the common prefix", R"(,"common_prefix":";\u0000")", "",
       "/sets/0/common_prefix string without NUL expected\n"},
      {"NUL in a subscription's failure message", "", "",
       "/subscriptions/0/latest_failed_message string without NUL expected\n",
       subscription_head + R"("latest_failed_message":"x\u0000"}])"},
      {"subscription time before 1970", "", "",
       "/subscriptions/0/latest_check_timestamp ISO UTC timestamp string from 1970 on expected but is: "
       "1969-12-31T20:00:00Z\n",
       subscription_head + R"("latest_check_timestamp":"1969-12-31T20:00:00Z"}])"},
      {"a statistics count beyond 2^63 - 1", "", "",
       "/expansion_stats/0/expansion_count count from 0 to 2^63 - 1 expected but is: 9223372036854775808\n",
       stats_head + R"("end_timestamp":"2026-03-01T10:00:01Z","expansion_count":9223372036854775808}])"},
  };
  const int status = in_child([&] {
    // The parent has not started a core yet. All refusals and the good save run in this one child,
    // which shows that a refusal does not spoil the saves after it.
    if (set_quillomat_base_dirs(base_.c_str()) != 0) return 1;
    int n = 0;
    for (const auto& c : cases) {
      ++n;
      // The number fills the last two digits of the UUID: the first case ends in 111, the tenth in
      // 120. Counting from 10 keeps it at two digits, without which the UUID would be too short
      // and be refused for that.
      const std::string set = "0a1b2c3d-0000-4000-8000-0000000001" + std::to_string(10 + n);
      const std::string rule = "0a1b2c3d-0000-4000-8000-0000000002" + std::to_string(10 + n);
      std::string doc = document(set, rule, c.set_members, c.rule_members);
      // Puts the extra members before the final brace. For the cases without any this inserts
      // nothing.
      doc.insert(doc.size() - 1, c.top_members);
      const std::string answer = call_text(save_quillomat_model, doc);
      // Compares the whole answer, so a second complaint about the same document also fails the
      // case.
      if (answer != "invalid model input JSON:\n" + c.line) {
        std::fprintf(stderr, "%s: %s\n", c.what, answer.c_str());
        return 2;
      }
    }
    // Data named by digest only, stored nowhere.
    const std::string stray = document("0a1b2c3d-0000-4000-8000-000000000120", "0a1b2c3d-0000-4000-8000-000000000220",
                                       "", R"(,"expansion_sha":")" + missing_sha + "\"");
    std::string without_text = stray;
    // Removes the rule's text, so the digest is the only thing left that names its data. The piece
    // searched for must match the one in document() exactly, or find() reports no position and
    // erase() throws.
    without_text.erase(without_text.find(R"(,"expansion":"text")"), std::string(R"(,"expansion":"text")").size());
    if (call_text(save_quillomat_model, without_text) !=
        "invalid model input JSON:\n/sets/0/rules/0/expansion_sha expansion data " + missing_sha +
            " are stored nowhere\n")
      return 3;
    // A successful save answers with a JSON object, while the refusals and errors checked here
    // begin with plain text, so the first character tells them apart.
    if (!call_text(save_quillomat_model, good_document()).starts_with("{")) return 4;
    if (update_quillomat_model() < 0) return 5;
    // The core must be ended by hand, because _exit() will not run any destructors for it.
    shut_down_quillomat();
    return 0;
  });
  ASSERT_EQ(status, 0) << "1 start, 2 a refused kind answered otherwise, 3 the stray digest, 4 the good save, 5 sync";
  // This is the first core in the parent process, so the model it shows can only come from what
  // the child left on disk.
  init();
  expect_good_records_alone();
}

// The records of two models, whole; the differences as text, empty when equal.
std::string model_differences(const QuillomatModel& a, const QuillomatModel& b) {
  std::string out;
  // Walks through the first map only. That is enough because the sizes are compared as well: with
  // equal sizes and every key of x found in y, y cannot hold a further one. The form function
  // turns a record into what is compared and printed.
  const auto compare = [&](const char* kind, const auto& x, const auto& y, auto form) {
    if (x.size() != y.size()) out += fmt::format("{}: {} against {}\n", kind, x.size(), y.size());
    for (const auto& [uuid, record] : x) {
      const auto found = y.find(uuid);
      if (found == y.end()) {
        out += fmt::format("{} {} missing\n", kind, to_string(uuid));
      } else if (!(form(found->second) == form(record))) {
        out += ::testing::PrintToString(form(record)) + "\n  against\n" + ::testing::PrintToString(form(found->second)) + "\n";
      }
    }
  };
  const auto same = [](const auto& r) { return r; };
  compare("host", a.hosts, b.hosts, same);
  compare("set", a.sets, b.sets, same);
  compare("rule", a.rules, b.rules, [](const QuillomatRule& r) { return stored_form(r); });
  compare("subscription", a.subscriptions, b.subscriptions, same);
  compare("variable", a.variables, b.variables, same);
  compare("extension", a.extensions, b.extensions, same);
  // The data of live rules; a deleted version needs none.
  for (const auto& [uuid, rule] : a.rules) {
    if (rule.deleted) continue;
    const auto x = a.expansions.find(rule.expansion_sha);
    const auto y = b.expansions.find(rule.expansion_sha);
    // Differs when only one side has the data, or both have it with different content. Data
    // missing on both sides counts as equal.
    if ((x == a.expansions.end()) != (y == b.expansions.end()) || (x != a.expansions.end() && !(x->second == y->second)))
      out += "expansion of rule " + to_string(uuid) + "\n";
  }
  std::vector<std::string> stats_a, stats_b;
  for (const auto& s : a.stats) stats_a.push_back(::testing::PrintToString(s));
  for (const auto& s : b.stats) stats_b.push_back(::testing::PrintToString(s));
  // Statistics are compared as sorted printed text, so their order does not matter but repeated
  // entries do.
  std::sort(stats_a.begin(), stats_a.end());
  std::sort(stats_b.begin(), stats_b.end());
  // The counts in the message may be equal, as in "2 against 2", when only the contents differ.
  if (stats_a != stats_b) out += fmt::format("stats: {} against {}\n", stats_a.size(), stats_b.size());
  return out;
}

TEST_F(TrustedSaves, GeneratedModelsSavedTwiceComeBackWholeInAFreshProcess) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    // Each seed starts from an empty directory. The core of the previous round has been shut down
    // by then, so its files are not removed under it.
    fs::remove_all(base_);
    fs::create_directories(base_);
    init();
    document_generator generate(seed);
    // Two documents beside each other, then new versions of the first's records.
    const std::string host = to_string(core_host());
    // Kept unchanged, since the revision is made from it and its UUIDs are looked up again below.
    boost::json::object first = generate.make(host);
    ASSERT_TRUE(call_text(save_quillomat_model, boost::json::serialize(first)).starts_with("{"));
    boost::json::object second = generate.make(host);
    ASSERT_TRUE(call_text(save_quillomat_model, boost::json::serialize(second)).starts_with("{"));
    std::vector<document_generator::expected_text> expected;
    // Saved after the second document, so the revised records are not the ones written last. No
    // new UUIDs appear, only new versions of records from the first document.
    const boost::json::object revised = generate.revise(first, expected);
    ASSERT_TRUE(call_text(save_quillomat_model, boost::json::serialize(revised)).starts_with("{"));
    // The shared pointer keeps this model alive after the core is shut down, and the fork then
    // copies it into the child for the comparison.
    const std::shared_ptr<const QuillomatModel> saved = internal::current_snapshot()->model;
    for (const auto& e : expected) {
      SCOPED_TRACE(std::string(e.kind) + " " + e.uuid);
      const interned_uuid uuid = uuid_from_str(e.uuid);
      // kind is a plain character pointer, so one side is made a std::string to compare the text
      // and not the addresses.
      if (e.kind == std::string("set")) {
        ASSERT_TRUE(saved->sets.contains(uuid));
        EXPECT_EQ(saved->sets.at(uuid).description, e.text);
      } else if (e.kind == std::string("rule")) {
        ASSERT_TRUE(saved->rules.contains(uuid));
        EXPECT_EQ(saved->rules.at(uuid).abbreviation, e.text);
      } else {
        ASSERT_TRUE(saved->variables.contains(uuid));
        EXPECT_EQ(saved->variables.at(uuid).value, e.text);
      }
    }
    // Neither the second document nor the revision may push out a record of the others. Rules
    // marked as deleted are expected here too.
    for (const boost::json::object* doc : {&first, &second}) {
      for (const auto& set : doc->at("sets").as_array()) {
        EXPECT_TRUE(saved->sets.contains(uuid_from_str(set.at("uuid").as_string().c_str())));
        for (const auto& rule : set.at("rules").as_array())
          EXPECT_TRUE(saved->rules.contains(uuid_from_str(rule.at("uuid").as_string().c_str())));
      }
    }
    // Must come before the fork, so that the child neither inherits a running core nor shares open
    // files with one.
    shut_down_quillomat();
    // The child starts on the files alone and holds the saved model as this process left it.
    const int status = in_child([&] {
      if (set_quillomat_base_dirs(base_.c_str()) != 0) return 1;
      // The saved model is the first argument, so "missing" in the output means missing after the
      // restart.
      const std::string differences = model_differences(*saved, *internal::current_snapshot()->model);
      if (differences.empty()) return 0;
      std::fprintf(stderr, "%s", differences.c_str());
      return 2;
    });
    EXPECT_EQ(status, 0) << "1 start, 2 the restarted model differs (the child printed how)";
  }
}

TEST_F(TrustedSaves, ANewerVersionWithinTheSameMillisecondIsStoredAsShown) {
  init();
  // Gives the good rule another time and text under the same UUIDs. The replaced piece has to
  // match document() exactly, otherwise replace() throws for a position that was not found.
  const auto version = [&](const char* time, const char* text) {
    std::string doc = document(good_set_uuid, good_rule_uuid, "", "");
    const std::string fixed = R"("timestamp":"2026-03-01T10:00:00.456Z","abbreviation":"ab","expansion":"text")";
    doc.replace(doc.find(fixed), fixed.size(),
                std::string(R"("timestamp":")") + time + R"(","abbreviation":"ab","expansion":")" + text + "\"");
    return doc;
  };
  const interned_uuid uuid = uuid_from_str(good_rule_uuid);
  ASSERT_TRUE(call_text(save_quillomat_model, version("2026-03-01T10:00:01.123100Z", "one")).starts_with("{"));
  // The same document again is no new version, although its time is finer than the stored one.
  ASSERT_TRUE(call_text(save_quillomat_model, version("2026-03-01T10:00:01.123100Z", "one")).starts_with("{"));
  // The model shows the stored time: .1231 has been cut to .123. The repeated document is finer
  // than that, so a plain comparison of times would take it for a newer version.
  EXPECT_EQ(to_utc_iso_time_stamp_str(internal::current_snapshot()->model->rules.at(uuid).timestamp),
            "2026-03-01T10:00:01.123Z");
  // .1239 falls into the same millisecond as the held .123 and would be cut to an equal time. The
  // save has to move it on to .124 to keep the two versions apart and in order.
  ASSERT_TRUE(call_text(save_quillomat_model, version("2026-03-01T10:00:01.123900Z", "two")).starts_with("{"));
  const auto shown = internal::current_snapshot()->model;
  const QuillomatRule running = stored_form(shown->rules.at(uuid));
  ASSERT_TRUE(shown->expansions.contains(running.expansion_sha));
  EXPECT_EQ(running.expansion_sha, sha256("two"));
  EXPECT_EQ(to_utc_iso_time_stamp_str(running.timestamp), "2026-03-01T10:00:01.124Z")
      << "the stored millisecond after the held version's";
  shut_down_quillomat();
  // A fresh process loads what the running model showed.
  ASSERT_EQ(in_child([&] {
              // Exit status 1 means the core did not start, 2 that the rule is absent or still has
              // other data.
              if (set_quillomat_base_dirs(base_.c_str()) != 0) return 1;
              const auto model = internal::current_snapshot()->model;
              const auto found = model->rules.find(uuid_from_str(good_rule_uuid));
              return found != model->rules.end() && found->second.expansion_sha == sha256("two") ? 0 : 2;
            }),
            0);
  init();
  // Compares the whole rule with the one shown before the shutdown, including its moved time, not
  // only the digest the child looked at.
  EXPECT_EQ(stored_form(internal::current_snapshot()->model->rules.at(uuid)), running);
  sqlite3* db = nullptr;
  // Opened read-only beside the running core, so that counting cannot change the file.
  ASSERT_EQ(sqlite3_open_v2(local_file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  int versions = 0;
  // The query yields one row with one value, which the callback writes through the pointer given
  // as the fourth argument. Each version of a rule is a row of its own; a failed query would leave
  // 0 and fail the check below.
  sqlite3_exec(
      db, "SELECT count(*) FROM rules;",
      [](void* out, int, char** values, char**) {
        *static_cast<int*>(out) = std::atoi(values[0]);
        return 0;
      },
      &versions, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(versions, 2) << "one and two, nothing for the repeated document";
}

TEST_F(TrustedSaves, TheSaveResultCarriesTheRuleStatesAsTheGettersWriteThem) {
  init();
  const std::string answer = call_text(save_quillomat_model, good_document());
  boost::system::error_code ec;
  const boost::json::value saved = parse_json(answer, make_json_arena(), ec);
  ASSERT_FALSE(ec) << answer;
  const boost::json::value details = parse_json(call_text(get_quillomat_rule_details, good_rule_uuid), make_json_arena(), ec);
  ASSERT_FALSE(ec);
  // Both pointers refer into the parsed values above, which therefore have to stay in scope to the
  // end of the test.
  const boost::json::object* from_save = find_rule_object(saved, good_rule_uuid);
  const boost::json::object* from_getter = find_rule_object(details, good_rule_uuid);
  ASSERT_TRUE(from_save && from_getter);
  ASSERT_TRUE(from_getter->contains("states"));
  // Rules out that the comparison below passes with two empty objects.
  EXPECT_FALSE(from_getter->at("states").get_object().empty());
  EXPECT_EQ(from_save->at("states"), from_getter->at("states"));
}

TEST_F(TrustedSaves, AFailedLocalWriteLeavesTheModelAsItWasAndNamesTheReason) {
  init();
  const fs::path file = local_file();
  const fs::path aside = file.parent_path() / "aside.qldb";
  // The running core loses its local database file. The new name is in the same directory, so this
  // is a plain rename within one file system and can be undone the same way.
  fs::rename(file, aside);
  const std::string answer = call_text(save_quillomat_model, good_document());
  EXPECT_TRUE(answer.starts_with("the local model could not be saved: cannot open the local quillomat database in "))
      << answer;
  EXPECT_TRUE(internal::current_snapshot()->model->sets.empty()) << "the document is not applied without its write";
  // The file has to be back before the next calls, which are expected to work with this same core
  // and no restart.
  fs::rename(aside, file);
  // The process still saves, and nothing of the failed document comes back on its own.
  update_quillomat_model();
  // Checked again after the update, which could otherwise bring in records that the failed save
  // had left behind somewhere.
  EXPECT_TRUE(internal::current_snapshot()->model->sets.empty());
  EXPECT_TRUE(call_text(save_quillomat_model, good_document()).starts_with("{"));
  shut_down_quillomat();
  ASSERT_EQ(in_child([&] {
              if (set_quillomat_base_dirs(base_.c_str()) != 0) return 1;
              const auto model = internal::current_snapshot()->model;
              // Counts only; the records themselves are compared by the parent after it has
              // started its own core.
              return model->sets.size() == 1 && model->rules.size() == 1 ? 0 : 2;
            }),
            0);
  init();
  expect_good_records_alone();
}

TEST_F(TrustedSaves, ALockedDatabaseIsReportedAsLockedAndTheSaveLandsOnceItIsFree) {
  init();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(local_file().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // A second connection in this process takes the exclusive lock, and the save must fail on it
  // with the model unchanged.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::string answer = call_text(save_quillomat_model, good_document());
  EXPECT_NE(answer.find("is locked by another connection"), std::string::npos) << answer;
  // The answer must name the lock and must not complain about application_id, which would present
  // a busy file as a wrong one.
  EXPECT_EQ(answer.find("application_id"), std::string::npos) << answer;
  EXPECT_TRUE(internal::current_snapshot()->model->sets.empty());
  // A lock released within the wait does not fail the open.
  std::thread release([&] {
    // Holds the lock long enough for the open on the main thread to meet it, but for less time
    // than that open is willing to wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
  });
  // Must stay a non-fatal check: returning here with the thread not yet joined would destroy a
  // joinable std::thread and end the process.
  EXPECT_TRUE(open_database(local_file().parent_path(), true));
  // The thread uses the connection by reference, so it has to be finished before the connection is
  // closed.
  release.join();
  sqlite3_close(other);
  EXPECT_TRUE(call_text(save_quillomat_model, good_document()).starts_with("{"));
  shut_down_quillomat();
  init();
  expect_good_records_alone();
}

}  // namespace
}  // namespace quillomat
