#pragma once
// Runs a test with the C runtime's local zone set to a zone with daylight saving time, and
// puts the caller's TZ back afterwards.

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quillomat::test {

class LocalZoneFixture : public ::testing::Test {
 protected:
  static constexpr const char* zone = "Europe/Berlin";

  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    setenv("TZ", zone, 1);
    tzset();
  }
  void TearDown() override {
    if (saved_tz_)
      setenv("TZ", saved_tz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_tz_;
};

}  // namespace quillomat::test
