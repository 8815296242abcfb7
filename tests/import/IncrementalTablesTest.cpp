// Saves and imports that change a few rules update the rule lists and the matcher's tables
// in place of a rebuild. After random sequences of them through the C API, the core's lists
// and tables equal those built afresh from its model, and a restart on the same base builds
// the same from the database.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreLifecycle.h"
#include "match/ExpansionFixture.h"
#include "match/ExpansionTablesState.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatModelOrder.h"
#include "quillomat/quillomat.h"
#include "support/ExportCalls.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Sets of the library are numbered 1 to 6 and its rules 100 to 339. Added sets continue from 7,
// and rules added later start at 5000, so a new rule never takes the number of a library rule.
constexpr int set_count = 6;
constexpr int library_rules = 240;

// Everything that an update in place must leave as a rebuild would. The vectors are compared
// element by element, so the order of the grouped rules counts, not just their number.
struct core_state {
  std::vector<interned_uuid> grouped;
  expansion_tables_state tables;
  // What a build writes into the model's rules, by rule.
  std::vector<std::pair<interned_uuid, std::string>> effective;
};

// Sorted by uuid so that two models with the same rules compare equal even if their maps iterate
// in different orders. The texts are copied out and stay valid after the core is unlocked.
std::vector<std::pair<interned_uuid, std::string>> effective_abbreviations(const QuillomatModel& model) {
  std::vector<std::pair<interned_uuid, std::string>> out;
  for (const auto& [uuid, rule] : model.rules) out.emplace_back(uuid, rule.effective_abbreviation);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return uuid_less{}(a.first, b.first); });
  return out;
}

// The core's state as it holds it, and the same built afresh from its model.
std::pair<core_state, core_state> held_and_rebuilt() {
  QuillomatCoreContext& context = internal::core_context();
  // Held until both states are taken, so that the held state and the rebuilt one come from the
  // same model.
  std::lock_guard lock(context.core_mutex);
  core_state held{{context.model->grouped_rules.begin(), context.model->grouped_rules.end()},
                  tables_state_of(*context.expansion_model), effective_abbreviations(*context.model)};
  QuillomatModel fresh = *context.model;
  // Cleared in the copy, because the values the core already wrote would otherwise carry over and
  // hide a rule that the build does not fill in.
  for (auto& [uuid, rule] : fresh.rules.writable()) rule.effective_abbreviation.clear();
  const uuid_list grouped = rules_grouped_by_set_uuid_and_ordered_by_rank(fresh);
  // The build writes the effective abbreviations into fresh, so it has to run before they are read
  // for the rebuilt state.
  const expansion_model_ptr tables = make_expansion_model(fresh);
  core_state rebuilt{{grouped.begin(), grouped.end()}, tables_state_of(*tables), effective_abbreviations(fresh)};
  return {std::move(held), std::move(rebuilt)};
}

// Runs a real core on a database in a temporary folder. The folder outlives a shutdown within the
// test, which is what makes the restart possible; save() and the import go through the C API, the
// checks read the core directly.
class IncrementalTables : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. The folder is removed
    // first because ids are reused, and the core must not open a database left by an earlier run.
    root_ = fs::temp_directory_path() / ("quillomat-incremental-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "base");
    ASSERT_EQ(set_quillomat_base_dirs((root_ / "base").c_str()), 0);
    // The host can be read only once the base folder is set and the core has a snapshot.
    host_ = internal::current_snapshot()->host_uuid;
    stamp_ = to_ticks(now()) / ticks_per_millisecond;
  }
  // The core goes down first, as its base lies in the folder that is removed next.
  void TearDown() override {
    shut_down_quillomat();
    fs::remove_all(root_);
  }

  // Starts empty with a string pool of its own. Callers put in just the sets and rules they
  // change, and the text they hold must be interned in this model.
  QuillomatModel document() {
    QuillomatModel model(host_, make_string_pool());
    model.timestamp = next_time();
    return model;
  }
  // One millisecond further on each call, whatever the clock does, so two edits made within the
  // same millisecond still get different, rising timestamps.
  time_point next_time() { return ms(++stamp_); }
  // Fills in what the fixture functions leave open: the host and purpose of the sets and the host
  // of the rules. The grouped list is computed last, from the finished rules, and then serialised
  // with them. Returns the text of the C call, which begins with "{" on success.
  std::string save(QuillomatModel& model) {
    for (auto& [uuid, set] : model.sets.writable()) {
      set.host_uuid = host_;
      set.purpose = model.intern("shortcut_expansion");
    }
    for (auto& [uuid, rule] : model.rules.writable()) rule.host_uuid = host_;
    model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
    return call_text(save_quillomat_model, internal::model_to_json_string(model));
  }
  // Returns a copy, so iterators into it stay valid while a save replaces the model of the core.
  QuillomatModel current() const { return *internal::current_snapshot()->model; }

  // Abbreviations from a small alphabet, so that prefixes and equal abbreviations are common;
  // some patterns do not compile, some abbreviations hold a tab.
  std::string abbreviation(bool regex) {
    if (regex) {
      static const char* patterns[] = {"a[0-9]", "b.c", "(", "ab+", "\u00e4x\\d"};
      return patterns[random_() % 5];
    }
    // One to three pieces are joined, so "ab" can arise from one piece or from "a" and "b". Upper
    // and lower case of a and ä are both there, to bring in case folding beyond ASCII.
    static const char* pieces[] = {"a", "b", "A", "\u00e4", "ab", "\u00c4", "c", " "};
    std::string text;
    for (int i = 0, n = 1 + static_cast<int>(random_() % 3); i < n; ++i) text += pieces[random_() % 8];
    if (random_() % 40 == 0) text += "\t";
    return text;
  }
  // Covers the extra sets too: 1 to 6 at first, 1 to 7 after the first one is added.
  int pick_set() { return 1 + static_cast<int>(random_() % static_cast<unsigned>(set_count + extra_sets_)); }
  void randomise(QuillomatModel& model, QuillomatRule& rule) {
    // Few ranks, so ties are frequent. NaN compares false with every number, so the ordering of
    // the rules must cope with it without relying on plain "<".
    static const double ranks[] = {0.0, 1.0, 2.0, std::numeric_limits<double>::quiet_NaN()};
    static const expand_mode expands[] = {expand_mode::unset, expand_mode::on_match, expand_mode::at_word_break};
    static const case_mode cases[] = {case_mode::unset, case_mode::match, case_mode::ignore, case_mode::apply};
    rule.set_uuid = uuid_n(pick_set());
    // Decided before the abbreviation, which is drawn from the patterns or from the pieces
    // depending on it.
    rule.is_regex = random_() % 8 == 0;
    rule.abbreviation = abbreviation(rule.is_regex);
    rule.rank = ranks[random_() % 4];
    rule.timestamp = next_time();
    rule.expand = expands[random_() % 3];
    rule.letter_case = cases[random_() % 4];
    rule.enabled = random_() % 10 != 0;
    rule.deleted = random_() % 12 == 0;
    if (random_() % 15 == 0)
      set_expansion(model, rule, "{{unknown_function_xyz()}}");
    else if (random_() % 15 == 0)
      set_expansion(model, rule, "png", "image/png");
    else
      set_expansion(model, rule, "text " + std::to_string(random_() % 4));
  }
  // The properties follow from the number, so a set can be built again as it was. Set 5, for
  // example, has rank 2, expands on match, matches case, lists "mail" and is disabled.
  QuillomatSet& library_set(QuillomatModel& model, int s) {
    QuillomatSet& set = matcher_set(model, s, static_cast<double>(s % 3),
                                    s % 2 ? expand_mode::on_match : expand_mode::at_word_break,
                                    s % 3 ? case_mode::match : case_mode::ignore);
    set.timestamp = next_time();
    if (s % 4 == 1) set.applications = {{"mail", true}, {"", false}};
    if (s % 4 == 2) set.applications = {{"*", true}, {"editor", false}};
    if (s == 5) set.enabled = false;
    if (s == 3) set.common_prefix = model.intern("x");
    return set;
  }

  void save_library() {
    QuillomatModel model = document();
    for (int s = 1; s <= set_count; ++s) library_set(model, s);
    // The 1 and the empty abbreviation are placeholders that randomise() overwrites.
    for (int r = 0; r < library_rules; ++r) randomise(model, add_rule(model, 100 + r, 1, ""));
    ASSERT_TRUE(save(model).starts_with("{"));
  }

  // One to four rules added, edited or moved; now and then with a new set for the global
  // cache, which adopts rules that named it before it existed.
  void save_rule_edits() {
    const QuillomatModel held = current();
    QuillomatModel model = document();
    // The set is counted and added before the rules are drawn, so pick_set() can already assign
    // rules of this same save to it.
    if (random_() % 6 == 0) {
      ++extra_sets_;
      QuillomatSet& set = matcher_set(model, set_count + extra_sets_, 1.0);
      set.timestamp = next_time();
    }
    for (int e = 0, n = 1 + static_cast<int>(random_() % 4); e < n; ++e) {
      if (random_() % 3 == 0) {
        randomise(model, add_rule(model, next_rule_++, 1, ""));
        continue;
      }
      auto it = held.rules.begin();
      // Needs at least one rule in the core, since the remainder is taken by the number of rules;
      // save_library() has to run first.
      std::advance(it, static_cast<std::ptrdiff_t>(random_() % held.rules.size()));
      QuillomatRule rule = it->second;
      randomise(model, rule);
      // In half of the edits the abbreviation, set and expansion go back to the old values, while
      // rank, flags, modes and timestamp stay as drawn. The expansion type is interned again
      // because the old one belongs to another pool, and the expansion data goes along so that the
      // document holds what the rule refers to.
      if (random_() % 2 == 0) {
        // Only a flag or the rank, the rest as it was.
        rule.abbreviation = it->second.abbreviation;
        rule.is_regex = it->second.is_regex;
        rule.set_uuid = it->second.set_uuid;
        rule.expansion_sha = it->second.expansion_sha;
        rule.expansion_type = model.intern(it->second.expansion_type);
        if (auto data = held.expansions.find(rule.expansion_sha); data != held.expansions.end())
          model.expansions.emplace(data->first, data->second);
      }
      // The same rule can be drawn twice for one save; the later edit then replaces the earlier
      // one.
      model.rules.insert_or_assign(rule.uuid, rule);
    }
    ASSERT_TRUE(save(model).starts_with("{"));
  }

  // A set whose rank or flags change: its rules move or change state all at once.
  void save_set_edit() {
    QuillomatModel model = document();
    QuillomatSet& set = library_set(model, 1 + static_cast<int>(random_() % set_count));
    // Set after library_set(), which would otherwise put back the rank and the enabled state that
    // follow from the number.
    set.rank = static_cast<double>(random_() % 4);
    set.enabled = random_() % 3 != 0;
    ASSERT_TRUE(save(model).starts_with("{"));
  }

  void import_small_file() {
    // The counter goes into the file name and both triggers, "ab0" and "a0 b" for the first file,
    // so no import repeats the triggers of another.
    const fs::path file = root_ / ("import-" + std::to_string(imports_) + ".yml");
    std::ofstream(file) << "matches:\n  - trigger: \"ab" << imports_ << "\"\n    replace: \"first\"\n"
                        << "  - trigger: \"a" << imports_ << " b\"\n    replace: \"second\"\n";
    ++imports_;
    const std::string path = file.string();
    // The return value of the call without a buffer gives the length of the result; the second
    // call fills a string of that size.
    std::string result(import_espanso_file(path.c_str(), "{}", nullptr, 0), '\0');
    import_espanso_file(path.c_str(), "{}", result.data(), result.size());
    ASSERT_NE(result.find("\"total_imported_count\":2,"), std::string::npos) << result;
  }

  fs::path root_;
  interned_uuid host_;
  std::int64_t stamp_ = 0;
  // A fixed seed, so a step that fails makes the same random choices in the next run.
  std::mt19937 random_{7};
  int next_rule_ = 5000;
  int extra_sets_ = 0;
  int imports_ = 0;
};

// A macro, because a failed ASSERT returns from the function it stands in: here it ends the test
// at the first step that differs, where a helper function would let the loop go on.
#define EXPECT_SAME_STATE(held, rebuilt)                 \
  do {                                                   \
    ASSERT_EQ((held).grouped, (rebuilt).grouped);        \
    ASSERT_TRUE((held).tables == (rebuilt).tables);      \
    ASSERT_EQ((held).effective, (rebuilt).effective);    \
  } while (false)

TEST_F(IncrementalTables, RandomSavesAndImportsKeepTheStateOfARebuildAndOfARestart) {
  LogCapture log(spdlog::level::debug);
  save_library();
  for (int step = 1; step <= 60; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // One step in ten edits a set, one imports a file and the other eight edit rules, all drawn
    // from the same generator.
    const unsigned what = random_() % 10;
    if (what == 0) {
      save_set_edit();
    } else if (what == 1) {
      import_small_file();
    } else {
      save_rule_edits();
    }
    const auto [held, rebuilt] = held_and_rebuilt();
    EXPECT_SAME_STATE(held, rebuilt);
  }
  // The updates were made, not rebuilds that would pass this test by themselves.
  EXPECT_TRUE(log.contains("updated the expansion model for")) << "no update of the tables was made";

  // Taken before the shutdown, while the core still holds the state that sixty updates led to. The
  // restarted core has just the database to build from.
  const core_state before = held_and_rebuilt().first;
  shut_down_quillomat();
  ASSERT_EQ(set_quillomat_base_dirs((root_ / "base").c_str()), 0);
  const auto [restarted, rebuilt] = held_and_rebuilt();
  EXPECT_SAME_STATE(restarted, before);
}

}  // namespace
}  // namespace quillomat
