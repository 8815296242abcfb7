// The model reads the host UUID and the user id through the services a higher subsystem
// registers; without one the core counts as not initialised.

#include <gtest/gtest.h>

#include "model/QuillomatCoreServices.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {

struct TestCore {
  static inline bool initialized = false;
  static inline interned_uuid host;
  static constexpr internal::core_model_services services{
      [] { return initialized; }, [] { return host; }, [] { return std::string_view("user-7"); }};
};

class CoreServices : public ::testing::Test {
 protected:
  void TearDown() override { internal::register_core_model_services(nullptr); }
};

TEST_F(CoreServices, NoneRegisteredReadsAsNotInitialised) {
  internal::register_core_model_services(nullptr);
  test::LogCapture log;
  EXPECT_TRUE(is_nil(get_host_uuid()));
  EXPECT_TRUE(log.contains("QuillomatCore not initialized"));
  EXPECT_TRUE(is_nil(internal::core_host_uuid()));
  EXPECT_TRUE(internal::core_user_id().empty());
}

TEST_F(CoreServices, RegisteredServicesAnswer) {
  TestCore::host = random_uuid();
  TestCore::initialized = false;
  internal::register_core_model_services(&TestCore::services);
  {
    // Held but not initialised: the raw value is there, the checked one is nil with a warning.
    test::LogCapture log;
    EXPECT_TRUE(is_nil(get_host_uuid()));
    EXPECT_TRUE(log.contains("QuillomatCore not initialized"));
    EXPECT_EQ(internal::core_host_uuid(), TestCore::host);
  }
  TestCore::initialized = true;
  test::LogCapture log;
  EXPECT_EQ(get_host_uuid(), TestCore::host);
  EXPECT_EQ(log.count(spdlog::level::warn), 0u);
  EXPECT_EQ(internal::core_user_id(), "user-7");
}

}  // namespace
}  // namespace quillomat
