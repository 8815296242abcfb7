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
  // Results are widened to long long, so exports with different return types fit one table and one
  // comparison.
  std::function<long long()> call;
  long long failure;
};

class StatusStub : public ::testing::TestWithParam<status_stub> {};

TEST_P(StatusStub, ReturnsItsFailure) { EXPECT_EQ(GetParam().call(), GetParam().failure); }

// Output buffers shared by both suites. They are globals, so the lambdas can name them without
// captures.
char sha_out[80];
char uuid_out[40];
char* uuid_outs[2] = {uuid_out, nullptr};
char mime[256];
uint64_t count_out;

INSTANTIATE_TEST_SUITE_P(
    Exports, StatusStub,
    ::testing::Values(
        status_stub{"find_applicable_abbreviations",
                    [] { return static_cast<long long>(find_applicable_abbreviations("hi", "app", uuid_outs, 2)); }, 0},
        status_stub{"find_and_expand_abbreviation",
                    [] {
                      // The same buffers fill several out parameters, since only the returned 0 is
                      // checked here.
                      return static_cast<long long>(find_and_expand_abbreviation(
                          "hi", "app", sha_out, sizeof sha_out, uuid_out, mime, uuid_out, &count_out, &count_out,
                          &count_out, &count_out, &count_out));
                    },
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

struct text_stub {
  const char* name;
  friend void PrintTo(const text_stub& s, std::ostream* os) { *os << s.name; }
  // Returns the bytes the whole text needs, including the terminator.
  std::function<size_t(char*, size_t)> call;
};

class TextStub : public ::testing::TestWithParam<text_stub> {};

// For import_qset_file the text has 16 + 14 = 30 characters, so both calls must return 31.
TEST_P(TextStub, AnswersNotAvailableUnderTheSizeProtocol) {
  const std::string expected = std::string(GetParam().name) + " not available";
  // The suites share these globals, so the markers are set anew in each run instead of relying on
  // what an earlier test left.
  std::memset(mime, 'm', sizeof mime);
  std::memset(uuid_out, 'u', sizeof uuid_out);
  count_out = 77;
  // A null buffer of size 0 only asks for the length.
  EXPECT_EQ(GetParam().call(nullptr, 0), expected.size() + 1);
  char buf[128];
  EXPECT_EQ(GetParam().call(buf, sizeof buf), expected.size() + 1);
  EXPECT_EQ(std::string(buf), expected);
  // Nothing beside the text is written.
  EXPECT_EQ(mime[0], 'm');
  EXPECT_EQ(uuid_out[0], 'u');
  EXPECT_EQ(count_out, 77u);
}

// The export's name becomes both the expected text and the function called. The arguments are
// pasted inside the lambda, so buf and size in them mean its parameters.
#define TEXT_STUB(name, ...) \
  text_stub { #name, [](char* buf, size_t size) { return name(__VA_ARGS__); } }

INSTANTIATE_TEST_SUITE_P(
    Exports, TextStub,
    ::testing::Values(
        TEXT_STUB(import_qset_file, "/tmp/x", "", buf, size),
        TEXT_STUB(export_qset_file, "/tmp/x", "[]", "", buf, size)),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
