// Everything a host does from its threads at once: expanding, evaluating, searching, reading,
// saving, syncing and re-initialising. Only soundness is checked (results may come from either
// side of a re-initialisation); run under ThreadSanitizer this is the race check.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/QuillomatCoreContext.h"
#include "foundation/StringUtilsBytes.h"
#include "model/ModelFixture.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatModelOrder.h"
#include "quillomat/quillomat.h"
#include "support/ExportCalls.h"
#include "support/TestFiles.h"

namespace quillomat {
namespace {

namespace fs = std::filesystem;

using test::call_text;

// A model document of the current host with rule n "sig{n}".
std::string rule_document(int n) {
  // The host comes from the published snapshot, so the document fits the host of the moment.
  // During a re-initialisation that can be the nil host.
  const interned_uuid host = internal::current_snapshot()->host_uuid;
  QuillomatModel model(host, make_string_pool());
  model.timestamp = now();
  // The set is number 10 for every n, while the rule is 1000 + n. Documents with different n
  // therefore bring different rules into the same set.
  test::add_set(model, 10, "Threads", 1.0, 100 + n).purpose = model.intern("shortcut_expansion");
  QuillomatRule& rule = test::add_rule(model, 1000 + n, 10, "sig" + std::to_string(n), 0.0, 100 + n);
  const std::string text = "Signature {{?Name<Ann>}} number " + std::to_string(n);
  rule.expansion_type = model.intern("text/plain");
  // The rule carries just the hash; the compressed text is stored in the model under that hash.
  // Both must be made from the same text, or the rule has no expansion to find.
  rule.expansion_sha = sha256(text);
  model.expansions[rule.expansion_sha] = QuillomatExpansion{zstd_compress(text)};
  // The grouping is derived from the rules, so it is made after the last one is added.
  model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
  return internal::model_to_json_string(model);
}

TEST(AllAtOnce, ThreadsExpandEvaluateSearchSaveSyncAndReinitialise) {
  const fs::path base = test::fresh_test_directory();
  fs::create_directories(base / "cloud");
  ASSERT_EQ(set_quillomat_base_dirs(base.c_str()), 0);
  // One personal directory in mode "rw" without sets. The path goes into the JSON as it is, so it
  // must need no escaping.
  call_text(::update_synced_dirs_settings,
            R"({"personal_synced_directories":[{"uuid":")" + to_string(test::uuid_n(1)) +
                R"(","timestamp":"2026-01-01T00:00:00.000Z","label":"P","synced_dir":")" + (base / "cloud").string() +
                R"(","synced_dir_mode":"rw","sets":[]}],"team_synced_directories":[]})");
  // Rule 0 is saved before the threads start: the workers look up "sig0", and so does the check at
  // the end.
  ASSERT_TRUE(call_text(::save_quillomat_model, rule_document(0)).starts_with("{"));

  std::atomic<bool> stop{false};
  // Each entry is one round of calls that a thread repeats until stop is set. The results are
  // mostly ignored, as they depend on when a re-initialisation strikes.
  const std::vector<std::function<void()>> workers = {
      [] {
        char buffer[256];
        char rule[40], mime[256], context[40];
        std::uint64_t n[5];
        ::find_and_expand_abbreviation("x sig0", "*", buffer, sizeof buffer, rule, mime, context, &n[0], &n[1], &n[2],
                                       &n[3], &n[4]);
        char a[40];
        char* outs[] = {a};
        ::find_applicable_abbreviations("x si", "*", outs, 1);
      },
      [] {
        char buffer[256], context[40];
        ::evaluate_quillomat_lang("{{a=1}}{{a}} {DD}.{MM}", "*", "", buffer, sizeof buffer, context);
        ::preview_quillomat_lang("{{?x<y>}}", "*", "", buffer, sizeof buffer, context);
      },
      [] {
        char uuid[40];
        // uuid is uninitialised until the call succeeds, so the search is read only after a 1. The
        // first read asks for the size and the second fills the text; the model may change between
        // the two, so their sizes are not compared.
        if (::create_search_context("sig", R"({"kind":"quick"})", uuid) == 1) {
          std::string text(::get_search_result(uuid, "", nullptr, 0), '\0');
          ::get_search_result(uuid, "", text.data(), text.size());
        }
        std::string sets(::get_all_quillomat_sets("", true, nullptr, 0), '\0');
        ::get_all_quillomat_sets("", true, sets.data(), sets.size());
        ::count_quillomat_set_rules("", to_string(test::uuid_n(10)).c_str(), true);
      },
      [] {
        // Shared by both threads that run this worker. The numbers go 1 to 19, then 0, then 1
        // again, so later rounds save rules that are there already.
        static std::atomic<int> next{1};
        // The test for initialisation does not close the gap: a re-initialisation can begin right
        // after it, and the document may then carry the nil host.
        if (get_quillomat_is_initialized() == 1) call_text(::save_quillomat_model, rule_document(next++ % 20));
        ::update_local_settings(R"({"theme": "dark"})");
        ::update_quillomat_model();
        ::quillomat_model_update_available();
      },
  };
  std::vector<std::thread> threads;
  for (const auto& work : workers) {
    // Two threads for each of the four workers make eight, so a call also runs against itself and
    // not just against the other kinds.
    for (int copy = 0; copy < 2; ++copy) {
      // The references stay valid because workers and stop outlive the threads, which are joined
      // before the test ends.
      threads.emplace_back([&] {
        while (!stop.load()) work();
      });
    }
  }
  for (int i = 0; i < 4; ++i) {
    // EXPECT and not ASSERT: an ASSERT would return from the test with threads still joinable, and
    // destroying those ends the program.
    EXPECT_EQ(set_quillomat_base_dirs(base.c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();

  // Afterwards the library is whole: the first rule still expands.
  char buffer[256];
  const std::size_t n = ::find_and_expand_abbreviation("x sig0", "*", buffer, sizeof buffer, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_GT(n, 0u);
  EXPECT_TRUE(std::string(buffer, n).starts_with("Signature")) << std::string(buffer, std::min<std::size_t>(n, sizeof buffer));
  // And it still saves.
  EXPECT_TRUE(call_text(::save_quillomat_model, rule_document(99)).starts_with("{"));
  shut_down_quillomat();
  test::remove_test_directory(base);
}

}  // namespace
}  // namespace quillomat

namespace quillomat {
namespace {

// A document of the nil host (what a host reads while the library re-initialises) does not
// stop later saves.
TEST(AllAtOnce, ADocumentOfTheNilHostDoesNotStopLaterSaves) {
  const fs::path base = test::fresh_test_directory();
  ASSERT_EQ(set_quillomat_base_dirs(base.c_str()), 0);
  // The same kind of model as rule_document makes, but with the nil UUID as its host and not the
  // snapshot's.
  QuillomatModel model(nil_uuid(), make_string_pool());
  model.timestamp = now();
  test::add_set(model, 10, "Nil", 1.0, 100).purpose = model.intern("shortcut_expansion");
  QuillomatRule& rule = test::add_rule(model, 1000, 10, "nil", 0.0, 100);
  rule.expansion_sha = sha256("x");
  model.expansions[rule.expansion_sha] = QuillomatExpansion{zstd_compress("x")};
  model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
  // The answer to this save is left unchecked; what counts is that the next save works.
  call_text(::save_quillomat_model, internal::model_to_json_string(model));
  EXPECT_TRUE(call_text(::save_quillomat_model, rule_document(1)).starts_with("{"));
  EXPECT_EQ(::update_quillomat_model() >= 0, true);
  shut_down_quillomat();
  // Opening the same folder again makes the count rest on what was stored, not on what was in
  // memory.
  ASSERT_EQ(set_quillomat_base_dirs(base.c_str()), 0);
  // Rule 1000 of the nil host's document and rule 1001 from rule_document(1) are both in set 10,
  // which gives 2.
  EXPECT_EQ(count_quillomat_set_rules("", to_string(test::uuid_n(10)).c_str(), true), 2);
  shut_down_quillomat();
  test::remove_test_directory(base);
}

}  // namespace
}  // namespace quillomat
