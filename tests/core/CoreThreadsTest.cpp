// Host threads call the exports while another thread initialises and shuts down again and
// again. Run under ThreadSanitizer (QUILLOMAT_TSAN) this finds unguarded state.

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/QuillomatCoreApi.h"
#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreLifecycle.h"
#include "model/ModelFixture.h"
#include "quillomat/quillomat.h"
#include "support/TestFiles.h"

namespace quillomat {
namespace {

namespace fs = std::filesystem;

// Four readers call the exports in a loop while this thread initialises and shuts down. They only
// count a wrong answer in bad, which is checked once after the join.
TEST(CoreThreads, ExportsStaySoundWhileTheCoreIsReinitialised) {
  const fs::path base = test::fresh_test_directory();
  const std::string dir = base.string();
  ASSERT_EQ(set_quillomat_base_dirs(dir.c_str()), 0);
  char expected_host[40];
  // Read before any thread starts, so later successful reads have a fixed value to match.
  ASSERT_EQ(get_local_host_uuid(expected_host), 0);

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      char buf[4096];
      char uuid[40];
      int i = 0;
      while (!stop.load()) {
        ++i;
        const int initialised = get_quillomat_is_initialized();
        if (initialised != 0 && initialised != 1) ++bad;
        const std::size_t n = get_quillomat_diagnostic_info(buf, sizeof buf);
        if (n == 0 || n > sizeof buf) ++bad;
        get_quillomat_cache_directory(buf, sizeof buf);
        // A failed call is accepted here, since the core may be shut down at that moment. Only a
        // success with another UUID is wrong.
        if (get_local_host_uuid(uuid) == 0 && std::string(uuid) != expected_host) ++bad;
        if (create_uuid(uuid) != 0) ++bad;
        if (is_quillomat_base_directory(dir.c_str()) < 0) ++bad;
        flush_quillomat_expansion_stats();
        if (t == 0 && i % 16 == 0) set_log_level("warning", "info");
        // A held result fetched in two calls, as a host thread does.
        const std::string input = "request " + std::to_string(t) + " " + std::to_string(i % 3);
        const auto impl = [&] { return input + " result"; };
        // The call without a buffer gives the size and the next one fills it. The input repeats
        // every three passes: reader 1 sends "request 1 1" at i = 1 and again at i = 4.
        const std::size_t need =
            internal::held_command_export("handle_command", {input}, nullptr, 0, impl);
        std::string out(need, '\0');
        internal::held_command_export("handle_command", {input}, out.data(), out.size(), impl);
        if (out.c_str() != input + " result") ++bad;
        QuillomatStats stats;
        stats.rule_uuid = test::uuid_n(t + 1);
        stats.expansion_count = 1;
        internal::core_context().expansion_stats.count(stats);
      }
    });
  }
  for (int round = 0; round < 12; ++round) {
    EXPECT_EQ(set_quillomat_base_dirs(dir.c_str()), 0);
    // Rounds 0, 3, 6 and 9 shut down; the others initialise over a running core.
    if (round % 3 == 0) shut_down_quillomat();
  }
  // Must precede the joins, as the readers loop until they see it.
  stop = true;
  for (auto& thread : readers) thread.join();
  EXPECT_EQ(bad.load(), 0);
  // Round 11 did not shut down, so the core is stopped here before its folder is removed.
  shut_down_quillomat();
  set_log_level("info", "info");
  internal::core_context().expansion_stats.clear();
  test::remove_test_directory(base);
}

}  // namespace
}  // namespace quillomat
