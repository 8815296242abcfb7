#pragma once
// A private temporary folder per test for real files, and template evaluation at a fixed
// instant in a fixed zone.

#include <stdlib.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include "foundation/DateUtilsTimeZones.h"
#include "lang/LangNodesEvaluation.h"

namespace quillomat::test {

class ImportFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillomat-import-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  std::filesystem::path write(std::string_view name, std::string_view bytes) const {
    const auto path = folder_ / std::filesystem::u8path(name);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

// Wednesday 4 March 2026, 07:05:09 in Europe/Berlin (06:05:09 UTC), for the C runtime and
// the templates alike.
class FixedInstant {
 public:
  static constexpr std::int64_t seconds = 1'772'604'309;

  FixedInstant() {
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    // A core initialised earlier in this process left TZDIR at its own, maybe deleted, copy.
    if (const char* dir = std::getenv("TZDIR")) saved_tzdir_ = dir;
    setenv("TZDIR", "/usr/share/zoneinfo", 1);
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    saved_icu_zone_.reset(icu::TimeZone::createDefault());
    std::unique_ptr<icu::TimeZone> berlin(icu::TimeZone::createTimeZone("Europe/Berlin"));
    icu::TimeZone::setDefault(*berlin);
  }
  ~FixedInstant() {
    icu::TimeZone::setDefault(*saved_icu_zone_);
    if (saved_tz_)
      setenv("TZ", saved_tz_->c_str(), 1);
    else
      unsetenv("TZ");
    if (saved_tzdir_)
      setenv("TZDIR", saved_tzdir_->c_str(), 1);
    else
      unsetenv("TZDIR");
    tzset();
  }

  std::string evaluate(std::string_view text) const {
    auto context = make_test_context();
    context.reference_date_time = from_ticks(seconds * ticks_per_second);
    context.reference_time_zone = lookup_time_zone("Europe/Berlin");
    context.locale = icu::Locale("en_US");
    return evaluate_template(text, context).text;
  }

 private:
  std::optional<std::string> saved_tz_;
  std::optional<std::string> saved_tzdir_;
  std::unique_ptr<icu::TimeZone> saved_icu_zone_;
};

}  // namespace quillomat::test
