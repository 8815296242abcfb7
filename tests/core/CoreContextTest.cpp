/*
 * Eight threads asking for the core context must all get the same object, and before any
 * initialisation that object already holds a string pool and an empty model. The second test reads
 * the shared context as it finds it, so nothing may have initialised the core earlier in the
 * process.
 */
#include <thread>
#include <vector>

#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "core/QuillomatCoreContext.h"

namespace quillomat {
namespace {

TEST(CoreContext, OneContextBuiltOnceAcrossThreads) {
  std::vector<QuillomatCoreContext*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes only its own slot of a vector that is never resized.
    threads.emplace_back([&seen, i] { seen[i] = &internal::core_context(); });
  }
  for (auto& t : threads) t.join();
  for (auto* context : seen) EXPECT_EQ(context, &internal::core_context());
}

TEST(CoreContext, NotInitialisedYet) {
  QuillomatCoreContext& context = internal::core_context();
  EXPECT_FALSE(internal::is_initialized());
  EXPECT_TRUE(is_nil(context.host_uuid));
  EXPECT_TRUE(context.user_id.empty());
  ASSERT_TRUE(context.string_pool);
  ASSERT_TRUE(context.model);
  EXPECT_TRUE(context.model->rules.empty());
  EXPECT_TRUE(is_nil(context.local_directory.uuid));
  EXPECT_TRUE(context.local_directory.path.empty());
  EXPECT_TRUE(context.synced_directories.empty());
  EXPECT_EQ(context.preload_level, expansion_preload_option::level_1);
}

}  // namespace
}  // namespace quillomat
