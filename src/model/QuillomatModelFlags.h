#pragma once
// The one-byte flags that records carry, their option words, and the texts of directory
// kinds, access modes and path states. 0 means "not set" (a rule then takes its set's value).

#include <cstdint>
#include <span>
#include <string_view>

#include <boost/container/small_vector.hpp>

namespace quillomat {

// How many bytes of expansion data a model keeps in memory, by level.
enum class expansion_preload_option : std::uint8_t { level_0 = 0, level_1 = 1, level_2 = 2, level_3 = 3 };

namespace internal {

enum class expand_mode : std::uint8_t { unset = 0, on_match = 1, at_word_break = 2 };
enum class case_mode : std::uint8_t { unset = 0, match = 1, ignore = 2, apply = 3 };
enum class chain_mode : std::uint8_t { unset = 0, none = 1, previous = 2, next = 3, previous_next = 4 };
enum class storage_kind : std::uint8_t { unset = 0, local = 1, synced = 2 };
enum class access_mode : std::uint8_t { read_only = 0, read_write = 1 };
enum class quicksearch_mode : std::uint8_t {
  unset = 0,
  include_none = 1,
  include_abbreviation = 2,
  include_expansion = 3,
  include_abbreviation_expansion = 4
};
enum class subscription_state : std::uint8_t { unset = 0, paused = 1, resumed = 2 };
enum class directory_kind : std::uint8_t { local = 0, personal_synced = 1, team_synced = 2 };
enum class path_status : std::uint8_t {
  ok = 0,
  not_found = 1,
  not_directory = 2,
  read_only = 3,
  conflicts_local = 4,
  conflicts_synced = 5,
  other_error = 6
};

// Option words; the views point at static texts.
using word_list = boost::container::small_vector<std::string_view, 4>;

}  // namespace internal

struct QuillomatRule;
struct QuillomatSet;
struct QuillomatSetSubscription;
struct QuillomatVariable;
struct QuillomatDirectory;

namespace internal {

word_list rule_flags_to_words(const QuillomatRule& rule);
word_list set_flags_to_words(const QuillomatSet& set);
word_list subscription_flags_to_words(const QuillomatSetSubscription& subscription);
word_list variable_flags_to_words(const QuillomatVariable& variable);

// Each field is reset, then the last word of its vocabulary in the list wins; other words
// are ignored.
void rule_flags_from_words(QuillomatRule& rule, std::span<const std::string_view> words);
void set_flags_from_words(QuillomatSet& set, std::span<const std::string_view> words);
void subscription_flags_from_words(QuillomatSetSubscription& subscription,
                                   std::span<const std::string_view> words);
void variable_flags_from_words(QuillomatVariable& variable, std::span<const std::string_view> words);

chain_mode chain_mode_from_word(std::string_view word);
directory_kind directory_kind_from_string(std::string_view text);
// False only for the one-character words "r" and "R".
bool access_is_read_write(std::string_view word);
std::string_view directory_kind_to_string(directory_kind kind);
std::string_view access_mode_to_string(access_mode mode);
std::string_view path_status_to_string(path_status status);
std::uint64_t expansion_preload_limit(expansion_preload_option option);

// Word by word readers behind the templates above.
expand_mode expand_mode_from_word(std::string_view word);
case_mode case_mode_from_word(std::string_view word);
storage_kind storage_kind_from_word(std::string_view word);
quicksearch_mode quicksearch_mode_from_word(std::string_view word);
subscription_state subscription_state_from_word(std::string_view word);

std::string_view expand_mode_word(expand_mode mode);
std::string_view case_mode_word(case_mode mode);
std::string_view chain_mode_word(chain_mode mode);
std::string_view storage_kind_word(storage_kind kind);
std::string_view quicksearch_mode_word(quicksearch_mode mode);
std::string_view subscription_state_word(subscription_state state);

bool is_personal_synced_directory(const QuillomatDirectory& directory);
bool is_personal_synced_read_only(const QuillomatDirectory& directory);
bool is_personal_synced_read_write(const QuillomatDirectory& directory);
bool is_team_synced_directory(const QuillomatDirectory& directory);
bool is_team_synced_read_only(const QuillomatDirectory& directory);
bool is_team_synced_read_write(const QuillomatDirectory& directory);

}  // namespace internal
}  // namespace quillomat
