/*
 * Translates the option enums of rules, sets, subscriptions and variables to lists of words and
 * back. Each enum has a pair of functions, one per direction, and the record functions combine
 * them: writers append a word for each option that is set, and readers scan the whole list once
 * per option. A word added to one direction therefore needs its partner in the other. The rest
 * turns directory kinds, access modes and path statuses into text and tests directories by kind
 * and access.
 */
#include "model/QuillomatModelFlags.h"

#include "model/QuillomatModelRecords.h"

namespace quillomat::internal {

namespace {

void append_word(word_list& words, std::string_view word) {
  // An unset option yields an empty word, which is dropped here, so it leaves no trace in the list
  // and reads back as unset.
  if (!word.empty()) words.push_back(word);
}

// One pass of the reader: the last word that the vocabulary knows wins.
template <typename Enum, typename FromWord>
Enum last_known_word(std::span<const std::string_view> words, FromWord from_word) {
  // Enum{} doubles as "not recognised", so each from_word must return exactly that value for
  // foreign words; otherwise they would overwrite a good result. For {"case_match", "local",
  // "case_ignore"} the case option becomes ignore, as "local" is passed over.
  Enum result{};
  for (std::string_view word : words) {
    const Enum value = from_word(word);
    if (value != Enum{}) result = value;
  }
  return result;
}

access_mode access_from_words(std::span<const std::string_view> words) {
  // Unlike the other options, a single "r" anywhere decides, whatever follows it: {"r", "rw"} is
  // read-only. An empty list gives read_write.
  for (std::string_view word : words) {
    if (!access_is_read_write(word)) return access_mode::read_only;
  }
  return access_mode::read_write;
}

}  // namespace

// The comparison is exact and case-sensitive, and a word from another vocabulary gives unset. That
// lets one mixed list serve several options.
expand_mode expand_mode_from_word(std::string_view word) {
  if (word == "expand_on_match") return expand_mode::on_match;
  if (word == "expand_at_word_break") return expand_mode::at_word_break;
  return expand_mode::unset;
}

case_mode case_mode_from_word(std::string_view word) {
  if (word == "case_match") return case_mode::match;
  if (word == "case_ignore") return case_mode::ignore;
  if (word == "case_apply") return case_mode::apply;
  return case_mode::unset;
}

chain_mode chain_mode_from_word(std::string_view word) {
  // The none mode is an explicit choice with its own word and differs from unset, which writes
  // nothing.
  if (word == "chain_none") return chain_mode::none;
  if (word == "chain_previous") return chain_mode::previous;
  if (word == "chain_next") return chain_mode::next;
  if (word == "chain_previous_next") return chain_mode::previous_next;
  return chain_mode::unset;
}

storage_kind storage_kind_from_word(std::string_view word) {
  // Several spellings are read but only "local" and "synced" are written, so a list with
  // "synchronized" comes back with "synced" after a round trip.
  if (word == "local" || word == "is_local") return storage_kind::local;
  if (word == "synced" || word == "is_synced" || word == "synchronized") return storage_kind::synced;
  return storage_kind::unset;
}

quicksearch_mode quicksearch_mode_from_word(std::string_view word) {
  if (word == "quicksearch_include_none") return quicksearch_mode::include_none;
  if (word == "quicksearch_include_abbreviation") return quicksearch_mode::include_abbreviation;
  if (word == "quicksearch_include_expansion") return quicksearch_mode::include_expansion;
  if (word == "quicksearch_include_abbreviation_expansion") {
    return quicksearch_mode::include_abbreviation_expansion;
  }
  return quicksearch_mode::unset;
}

subscription_state subscription_state_from_word(std::string_view word) {
  if (word == "paused") return subscription_state::paused;
  if (word == "resumed") return subscription_state::resumed;
  return subscription_state::unset;
}

std::string_view expand_mode_word(expand_mode mode) {
  switch (mode) {
    case expand_mode::on_match: return "expand_on_match";
    case expand_mode::at_word_break: return "expand_at_word_break";
    // Covers unset and values outside the enum; append_word relies on the empty result to skip
    // them.
    default: return {};
  }
}

std::string_view case_mode_word(case_mode mode) {
  switch (mode) {
    case case_mode::match: return "case_match";
    case case_mode::ignore: return "case_ignore";
    case case_mode::apply: return "case_apply";
    default: return {};
  }
}

std::string_view chain_mode_word(chain_mode mode) {
  switch (mode) {
    case chain_mode::none: return "chain_none";
    case chain_mode::previous: return "chain_previous";
    case chain_mode::next: return "chain_next";
    case chain_mode::previous_next: return "chain_previous_next";
    default: return {};
  }
}

std::string_view storage_kind_word(storage_kind kind) {
  switch (kind) {
    case storage_kind::local: return "local";
    case storage_kind::synced: return "synced";
    default: return {};
  }
}

std::string_view quicksearch_mode_word(quicksearch_mode mode) {
  switch (mode) {
    case quicksearch_mode::include_none: return "quicksearch_include_none";
    case quicksearch_mode::include_abbreviation: return "quicksearch_include_abbreviation";
    case quicksearch_mode::include_expansion: return "quicksearch_include_expansion";
    case quicksearch_mode::include_abbreviation_expansion:
      return "quicksearch_include_abbreviation_expansion";
    default: return {};
  }
}

std::string_view subscription_state_word(subscription_state state) {
  switch (state) {
    case subscription_state::paused: return "paused";
    case subscription_state::resumed: return "resumed";
    default: return {};
  }
}

word_list rule_flags_to_words(const QuillomatRule& rule) {
  // The order of the calls fixes the order of the words. The reader does not depend on it, since
  // the three vocabularies share no word.
  word_list words;
  append_word(words, case_mode_word(rule.letter_case));
  append_word(words, expand_mode_word(rule.expand));
  append_word(words, chain_mode_word(rule.chain));
  return words;
}

word_list set_flags_to_words(const QuillomatSet& set) {
  word_list words;
  append_word(words, storage_kind_word(set.storage));
  append_word(words, case_mode_word(set.letter_case));
  append_word(words, expand_mode_word(set.expand));
  append_word(words, chain_mode_word(set.chain));
  // Access has no prefix that marks it as an option: a read-only synced set with case match and
  // nothing else set becomes {"synced", "case_match", "r"}. On reading, "rw" has no effect of its
  // own, because read_write is what remains when no "r" is found.
  append_word(words, access_mode_to_string(set.access));
  append_word(words, quicksearch_mode_word(set.quicksearch));
  return words;
}

word_list subscription_flags_to_words(const QuillomatSetSubscription& subscription) {
  word_list words;
  append_word(words, storage_kind_word(subscription.storage));
  append_word(words, subscription_state_word(subscription.state));
  return words;
}

word_list variable_flags_to_words(const QuillomatVariable& variable) {
  word_list words;
  append_word(words, storage_kind_word(variable.storage));
  return words;
}

void rule_flags_from_words(QuillomatRule& rule, std::span<const std::string_view> words) {
  // Each option is assigned from its own pass, so one that the list does not mention is reset to
  // unset and does not keep its earlier value. To change a single option, pass the complete list.
  rule.letter_case = last_known_word<case_mode>(words, case_mode_from_word);
  rule.expand = last_known_word<expand_mode>(words, expand_mode_from_word);
  rule.chain = last_known_word<chain_mode>(words, chain_mode_from_word);
}

void set_flags_from_words(QuillomatSet& set, std::span<const std::string_view> words) {
  set.storage = last_known_word<storage_kind>(words, storage_kind_from_word);
  set.letter_case = last_known_word<case_mode>(words, case_mode_from_word);
  set.expand = last_known_word<expand_mode>(words, expand_mode_from_word);
  set.chain = last_known_word<chain_mode>(words, chain_mode_from_word);
  // Takes the same mixed list as the other options; words such as "local" do not disturb it,
  // because only a lone "r" or "R" means read-only.
  set.access = access_from_words(words);
  set.quicksearch = last_known_word<quicksearch_mode>(words, quicksearch_mode_from_word);
}

void subscription_flags_from_words(QuillomatSetSubscription& subscription,
                                   std::span<const std::string_view> words) {
  subscription.storage = last_known_word<storage_kind>(words, storage_kind_from_word);
  subscription.state = last_known_word<subscription_state>(words, subscription_state_from_word);
}

void variable_flags_from_words(QuillomatVariable& variable, std::span<const std::string_view> words) {
  // Aliases count in the order given, so {"synced", "is_local"} ends as local.
  variable.storage = last_known_word<storage_kind>(words, storage_kind_from_word);
}

directory_kind directory_kind_from_string(std::string_view text) {
  if (text == "local_directory") return directory_kind::local;
  if (text == "team_synced_directories") return directory_kind::team_synced;
  // Everything else, including an empty or misspelt text, becomes personal_synced, so the caller
  // cannot tell an unknown kind from a real "personal_synced_directories".
  return directory_kind::personal_synced;
}

bool access_is_read_write(std::string_view word) {
  // Only the single letter means read-only. "rw", an empty text and even "read" count as
  // read-write, which access_from_words needs in order to pass over unrelated words.
  return !(word.size() == 1 && (word[0] == 'r' || word[0] == 'R'));
}

std::string_view directory_kind_to_string(directory_kind kind) {
  switch (kind) {
    case directory_kind::local: return "local_directory";
    case directory_kind::personal_synced: return "personal_synced_directories";
    case directory_kind::team_synced: return "team_synced_directories";
    default: return {};
  }
}

std::string_view access_mode_to_string(access_mode mode) {
  switch (mode) {
    case access_mode::read_only: return "r";
    case access_mode::read_write: return "rw";
    // A mode that is neither of the two gives an empty text, which set_flags_to_words leaves out
    // of its list.
    default: return {};
  }
}

std::string_view path_status_to_string(path_status status) {
  switch (status) {
    case path_status::not_found: return "path_not_found";
    case path_status::not_directory: return "path_not_directory";
    case path_status::read_only: return "path_readonly";
    case path_status::conflicts_local: return "path_conflicts_local";
    case path_status::conflicts_synced: return "path_conflicts_synced";
    case path_status::other_error: return "path_other_error";
    default: return "";
  }
}

std::uint64_t expansion_preload_limit(expansion_preload_option option) {
  switch (option) {
    // The steps widen by factors of 4, 16 and 64, and a value outside the four levels gives 0.
    case expansion_preload_option::level_0: return 256;
    case expansion_preload_option::level_1: return 1024;
    case expansion_preload_option::level_2: return 16384;
    case expansion_preload_option::level_3: return 1048576;
    default: return 0;
  }
}

bool is_personal_synced_directory(const QuillomatDirectory& directory) {
  return directory.kind == directory_kind::personal_synced;
}

bool is_personal_synced_read_only(const QuillomatDirectory& directory) {
  // Not the negation of the read-write test: both are false for a directory of another kind, and
  // also when the access is neither read_only nor read_write.
  return is_personal_synced_directory(directory) && directory.access == access_mode::read_only;
}

bool is_personal_synced_read_write(const QuillomatDirectory& directory) {
  return is_personal_synced_directory(directory) && directory.access == access_mode::read_write;
}

bool is_team_synced_directory(const QuillomatDirectory& directory) {
  return directory.kind == directory_kind::team_synced;
}

bool is_team_synced_read_only(const QuillomatDirectory& directory) {
  // The kind is tested along with the access, so a read-only personal directory gives false here.
  return is_team_synced_directory(directory) && directory.access == access_mode::read_only;
}

bool is_team_synced_read_write(const QuillomatDirectory& directory) {
  return is_team_synced_directory(directory) && directory.access == access_mode::read_write;
}

}  // namespace quillomat::internal
