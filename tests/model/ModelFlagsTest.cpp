/*
 * Checks how lists of flag words become enum fields on sets, rules, subscriptions and variables,
 * and how those fields are written back as words. The table-driven test reads words into a set
 * that already holds other values, compares the fields one by one, then compares the words written
 * from the same set. The remaining tests go through the smaller records and the plain conversions
 * between texts, kinds, modes, statuses and limits. Several checks pass numbers cast to an enum,
 * which pins down the fallback result for values without an enumerator.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/QuillomatModelFlags.h"
#include "model/QuillomatModelRecords.h"

namespace quillomat::internal {
namespace {

using words = std::vector<std::string_view>;

// Copies the words into owned strings, so a list can be compared with a vector of literals and
// printed by a failing check.
std::vector<std::string> as_strings(const word_list& list) { return {list.begin(), list.end()}; }

// One row holds the input words, the expected fields and the words expected on writing back. The
// words are views into string literals, which live as long as the program, so a row never holds a
// dangling view.
struct set_words_case {
  const char* name;
  words in;
  storage_kind storage;
  case_mode letter_case;
  expand_mode expand;
  chain_mode chain;
  access_mode access;
  quicksearch_mode quicksearch;
  std::vector<std::string> written;
};

TEST(ModelFlags, SetWordsReadAndWrittenBack) {
  // Two rules for conflicts meet here. Among case words the last one wins, so case_match followed
  // by case_apply gives apply. For access the order is irrelevant: r beside rw gives read-only
  // either way round. Access words also match in capitals, whereas CASE_MATCH is ignored. Writing
  // uses one spelling per value, so synchronized comes back as synced, and access is written even
  // for an empty list, as rw.
  const set_words_case cases[] = {
      {"empty list is read-write and unset", {}, storage_kind::unset, case_mode::unset, expand_mode::unset,
       chain_mode::unset, access_mode::read_write, quicksearch_mode::unset, {"rw"}},
      {"r then rw is read-only", {"r", "rw"}, storage_kind::unset, case_mode::unset, expand_mode::unset,
       chain_mode::unset, access_mode::read_only, quicksearch_mode::unset, {"r"}},
      {"rw then r is read-only", {"rw", "r"}, storage_kind::unset, case_mode::unset, expand_mode::unset,
       chain_mode::unset, access_mode::read_only, quicksearch_mode::unset, {"r"}},
      {"capital R is read-only", {"R"}, storage_kind::unset, case_mode::unset, expand_mode::unset,
       chain_mode::unset, access_mode::read_only, quicksearch_mode::unset, {"r"}},
      {"RW is read-write", {"RW"}, storage_kind::unset, case_mode::unset, expand_mode::unset, chain_mode::unset,
       access_mode::read_write, quicksearch_mode::unset, {"rw"}},
      {"last case word wins", {"case_match", "case_apply"}, storage_kind::unset, case_mode::apply,
       expand_mode::unset, chain_mode::unset, access_mode::read_write, quicksearch_mode::unset,
       {"case_apply", "rw"}},
      {"a word in capitals is not a word", {"case_apply", "CASE_MATCH"}, storage_kind::unset, case_mode::apply,
       expand_mode::unset, chain_mode::unset, access_mode::read_write, quicksearch_mode::unset,
       {"case_apply", "rw"}},
      {"unknown chain word is ignored", {"chain_previous_next", "chain_sideways"}, storage_kind::unset,
       case_mode::unset, expand_mode::unset, chain_mode::previous_next, access_mode::read_write,
       quicksearch_mode::unset, {"chain_previous_next", "rw"}},
      {"synchronized is written as synced", {"synchronized"}, storage_kind::synced, case_mode::unset,
       expand_mode::unset, chain_mode::unset, access_mode::read_write, quicksearch_mode::unset, {"synced", "rw"}},
      {"is_local is written as local", {"is_local"}, storage_kind::local, case_mode::unset, expand_mode::unset,
       chain_mode::unset, access_mode::read_write, quicksearch_mode::unset, {"local", "rw"}},
      {"every field, written in field order",
       {"quicksearch_include_abbreviation_expansion", "rw", "chain_none", "expand_at_word_break", "case_match",
        "synced"},
       storage_kind::synced, case_mode::match, expand_mode::at_word_break, chain_mode::none,
       access_mode::read_write, quicksearch_mode::include_abbreviation_expansion,
       {"synced", "case_match", "expand_at_word_break", "chain_none", "rw",
        "quicksearch_include_abbreviation_expansion"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuillomatSet set;
    // These fields start with values other than unset. A row expecting unset therefore passes only
    // if reading resets a field that its words don't mention.
    set.storage = storage_kind::local;
    set.letter_case = case_mode::ignore;
    set.quicksearch = quicksearch_mode::include_none;
    set_flags_from_words(set, c.in);
    EXPECT_EQ(set.storage, c.storage);
    EXPECT_EQ(set.letter_case, c.letter_case);
    EXPECT_EQ(set.expand, c.expand);
    EXPECT_EQ(set.chain, c.chain);
    EXPECT_EQ(set.access, c.access);
    EXPECT_EQ(set.quicksearch, c.quicksearch);
    // Written from the set just read, so this also fixes the order of the words: storage, case,
    // expand, chain, access, quicksearch.
    EXPECT_EQ(as_strings(set_flags_to_words(set)), c.written);
  }
}

TEST(ModelFlags, RuleSubscriptionAndVariableWords) {
  QuillomatRule rule;
  // A fresh rule writes no word at all, unlike a set, which writes its access mode even when
  // nothing else is set.
  EXPECT_TRUE(rule_flags_to_words(rule).empty());
  rule.letter_case = case_mode::ignore;
  rule.chain = chain_mode::next;
  EXPECT_EQ(as_strings(rule_flags_to_words(rule)), (std::vector<std::string>{"case_ignore", "chain_next"}));
  // Reading replaces the earlier flags instead of adding to them: ignore and next set above fall
  // back to unset, and the unknown word bogus changes nothing.
  rule_flags_from_words(rule, words{"expand_on_match", "bogus"});
  EXPECT_EQ(rule.letter_case, case_mode::unset);
  EXPECT_EQ(rule.expand, expand_mode::on_match);
  EXPECT_EQ(rule.chain, chain_mode::unset);

  QuillomatSetSubscription subscription;
  subscription.storage = storage_kind::local;
  EXPECT_EQ(as_strings(subscription_flags_to_words(subscription)), (std::vector<std::string>{"local"}));
  // The later state word wins, and storage drops from local to unset because no storage word is in
  // the list.
  subscription_flags_from_words(subscription, words{"paused", "resumed"});
  EXPECT_EQ(subscription.state, subscription_state::resumed);
  EXPECT_EQ(subscription.storage, storage_kind::unset);

  QuillomatVariable variable;
  variable_flags_from_words(variable, words{"is_synced"});
  EXPECT_EQ(as_strings(variable_flags_to_words(variable)), (std::vector<std::string>{"synced"}));
}

TEST(ModelFlags, TextsOfKindsModesAndStates) {
  EXPECT_EQ(directory_kind_from_string("local_directory"), directory_kind::local);
  // Kind texts are compared with their case; a text that doesn't match, such as this one or the
  // empty one, is read as personal_synced.
  EXPECT_EQ(directory_kind_from_string("Local_directory"), directory_kind::personal_synced);
  EXPECT_EQ(directory_kind_from_string("team_synced_directories"), directory_kind::team_synced);
  EXPECT_EQ(directory_kind_from_string(""), directory_kind::personal_synced);
  EXPECT_EQ(directory_kind_to_string(static_cast<directory_kind>(7)), std::string_view());
  EXPECT_EQ(directory_kind_to_string(directory_kind::team_synced), "team_synced_directories");
  EXPECT_EQ(access_mode_to_string(static_cast<access_mode>(2)), std::string_view());

  // Only r and R mean read-only. Other texts, including read and the empty string, count as
  // read-write.
  for (auto [word, read_write] : {std::pair{"r", false}, {"R", false}, {"rw", true}, {"RW", true},
                                  {"read", true}, {"", true}}) {
    EXPECT_EQ(access_is_read_write(word), read_write) << word;
  }
  EXPECT_EQ(path_status_to_string(path_status::ok), "");
  EXPECT_EQ(path_status_to_string(path_status::read_only), "path_readonly");
  EXPECT_EQ(path_status_to_string(static_cast<path_status>(9)), "");
  EXPECT_EQ(expansion_preload_limit(expansion_preload_option::level_0), 256u);
  EXPECT_EQ(expansion_preload_limit(expansion_preload_option::level_3), 1048576u);
  // A value past level_3 has the limit 0, which leaves room for empty data only.
  EXPECT_EQ(expansion_preload_limit(static_cast<expansion_preload_option>(4)), 0u);

  // The predicates look at kind and access together, so a writable team directory satisfies
  // exactly one of these three.
  QuillomatDirectory team;
  team.kind = directory_kind::team_synced;
  team.access = access_mode::read_write;
  EXPECT_TRUE(is_team_synced_read_write(team));
  EXPECT_FALSE(is_team_synced_read_only(team));
  EXPECT_FALSE(is_personal_synced_directory(team));
}

}  // namespace
}  // namespace quillomat::internal
