// Every export whose feature is not in this build answers its family's failure.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "quillomat/quillomat.h"

namespace {

struct status_stub {
  const char* name;
  // The name alone, so test listings stay the same from build to build.
  friend void PrintTo(const status_stub& s, std::ostream* os) { *os << s.name; }
  std::function<long long()> call;
  long long failure;
};

class StatusStub : public ::testing::TestWithParam<status_stub> {};

TEST_P(StatusStub, ReturnsItsFailure) { EXPECT_EQ(GetParam().call(), GetParam().failure); }

char sha_out[80];
char uuid_out[40];
char* uuid_outs[2] = {uuid_out, nullptr};
const char* uuids[1] = {"00000000-0000-4000-8000-000000000001"};
char mime[256];
uint64_t count_out;

INSTANTIATE_TEST_SUITE_P(
    Exports, StatusStub,
    ::testing::Values(
        status_stub{"delete_all_local_settings", [] { return delete_all_local_settings(); }, 0},
        status_stub{"update_local_quillomat_host", [] { return update_local_quillomat_host("{}"); }, -1},
        status_stub{"save_blob_data", [] { return save_blob_data("ab", 2, sha_out); }, 0},
        status_stub{"set_rule_formatted_expansion", [] { return set_rule_formatted_expansion(uuids[0], "x", 1); }, 0},
        status_stub{"save_context_variables", [] { return save_context_variables(uuids[0], true); }, 0},
        status_stub{"create_search_context", [] { return create_search_context("a", "{}", uuid_out); }, -1},
        status_stub{"count_quillomat_hosts", [] { return count_quillomat_hosts(); }, -1},
        status_stub{"count_quillomat_sets", [] { return count_quillomat_sets(true); }, -1},
        status_stub{"count_quillomat_subscriptions", [] { return count_quillomat_subscriptions(false); }, -1},
        status_stub{"count_quillomat_set_rules", [] { return count_quillomat_set_rules("", uuids[0], true); }, -1},
        status_stub{"get_blob_data_size", [] { return static_cast<long long>(get_blob_data_size("sha256:00")); }, 0},
        status_stub{"get_expansion_data_size",
                    [] { return static_cast<long long>(get_expansion_data_size(uuids[0])); }, 0},
        status_stub{"get_blob_data",
                    [] { return static_cast<long long>(get_blob_data("sha256:00", sha_out, sizeof sha_out)); }, 0},
        status_stub{"get_expansion_data",
                    [] { return static_cast<long long>(get_expansion_data(uuids[0], sha_out, sizeof sha_out, mime)); },
                    0},
        status_stub{"find_applicable_abbreviations",
                    [] { return static_cast<long long>(find_applicable_abbreviations("hi", "app", uuid_outs, 2)); }, 0},
        status_stub{"find_and_expand_abbreviation",
                    [] {
                      return static_cast<long long>(find_and_expand_abbreviation(
                          "hi", "app", sha_out, sizeof sha_out, uuid_out, mime, uuid_out, &count_out, &count_out,
                          &count_out, &count_out, &count_out));
                    },
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

struct text_stub {
  const char* name;
  friend void PrintTo(const text_stub& s, std::ostream* os) { *os << s.name; }
  std::function<size_t(char*, size_t)> call;
};

class TextStub : public ::testing::TestWithParam<text_stub> {};

TEST_P(TextStub, AnswersNotAvailableUnderTheSizeProtocol) {
  const std::string expected = std::string(GetParam().name) + " not available";
  std::memset(mime, 'm', sizeof mime);
  std::memset(uuid_out, 'u', sizeof uuid_out);
  count_out = 77;
  EXPECT_EQ(GetParam().call(nullptr, 0), expected.size() + 1);
  char buf[128];
  EXPECT_EQ(GetParam().call(buf, sizeof buf), expected.size() + 1);
  EXPECT_EQ(std::string(buf), expected);
  // Nothing beside the text is written.
  EXPECT_EQ(mime[0], 'm');
  EXPECT_EQ(uuid_out[0], 'u');
  EXPECT_EQ(count_out, 77u);
}

#define TEXT_STUB(name, ...) \
  text_stub { #name, [](char* buf, size_t size) { return name(__VA_ARGS__); } }

INSTANTIATE_TEST_SUITE_P(
    Exports, TextStub,
    ::testing::Values(
        TEXT_STUB(get_all_quillomat_hosts, buf, size), TEXT_STUB(get_quillomat_host, uuids[0], buf, size),
        TEXT_STUB(get_all_quillomat_sets, "", true, buf, size),
        TEXT_STUB(get_all_quillomat_set_rules, "", uuids[0], true, 0, 10, buf, size),
        TEXT_STUB(get_all_quillomat_subscriptions, true, buf, size),
        TEXT_STUB(get_all_quillomat_data_extensions, buf, size),
        TEXT_STUB(get_quillomat_data_extension, uuids[0], buf, size),
        TEXT_STUB(get_quillomat_rule_details, uuids[0], buf, size), TEXT_STUB(get_abbreviation, uuids[0], buf, size),
        TEXT_STUB(get_model_data_for_uuid, uuids[0], buf, size),
        TEXT_STUB(get_model_data_for_uuids, uuids, 1, buf, size), TEXT_STUB(get_quillomat_model_metadata, buf, size),
        TEXT_STUB(get_quillomat_expansion_stats, buf, size), TEXT_STUB(get_all_local_settings, buf, size),
        TEXT_STUB(get_local_setting, "k", buf, size),
        TEXT_STUB(get_search_result, uuids[0], "{}", buf, size), TEXT_STUB(handle_command, "{}", buf, size)),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
