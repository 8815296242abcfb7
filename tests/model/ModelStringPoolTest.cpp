/*
 * Checks that a string_pool stores equal texts once, keeps earlier views valid as it grows, and
 * counts requests apart from texts.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/QuillomatModelStringPool.h"

namespace quillomat {
namespace {

TEST(ModelStringPool, InternsEachTextOnceAndKeepsViewsValid) {
  string_pool pool;
  const std::string_view first = pool.intern(std::string("hello"));
  std::vector<std::pair<std::string, std::string_view>> held;
  // Enough short and long texts to fill several blocks.
  for (int i = 0; i < 20000; ++i) {
    std::string text = "text " + std::to_string(i);
    if (i % 1000 == 0) text += std::string(40000, 'x');
    held.emplace_back(text, pool.intern(text));
  }
  // Equal data pointers prove that the stored text was reused, not copied again.
  EXPECT_EQ(pool.intern("hello").data(), first.data());
  for (const auto& [text, view] : held) ASSERT_EQ(view, text);
  EXPECT_EQ(pool.size(), 20001u);
  // "hello" was requested twice: 20000 + 2 requests for 20000 + 1 texts.
  EXPECT_EQ(pool.request_count(), 20002u);
  EXPECT_TRUE(pool.owns(first));
  const std::string outside = "hello";
  // Ownership goes by address, so an equal text stored elsewhere is not owned.
  EXPECT_FALSE(pool.owns(outside));
  EXPECT_FALSE(pool.owns("never interned"));
}

TEST(ModelStringPool, EmptyTextCountsAsARequest) {
  string_pool pool;
  EXPECT_TRUE(pool.intern("").empty());
  EXPECT_TRUE(pool.intern(std::string_view()).empty());
  EXPECT_EQ(pool.request_count(), 2u);
  EXPECT_EQ(pool.size(), 1u);
}

}  // namespace
}  // namespace quillomat
