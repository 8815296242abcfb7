/*
 * Checks that platform::run_in_background runs tasks one by one in the order given, goes on after
 * a task throws, and works in a forked child. Tasks report back through promises, and the tests
 * wait on them with a time limit, so a stuck worker gives a failure and not a hang.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "platform/BackgroundTasks.h"

namespace quillomat {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundTasksThread, RunOneAtATimeInTheOrderGiven) {
  std::mutex mutex;
  std::vector<int> order;
  int running = 0, most_running = 0;
  std::promise<void> last;
  for (int k = 0; k < 100; ++k) {
    ASSERT_TRUE(platform::run_in_background([&, k] {
      {
        std::lock_guard lock(mutex);
        // The count goes up in one locked section and down in another. Between them the mutex is
        // free, so a second task running at the same time could raise it to 2.
        most_running = std::max(most_running, ++running);
        order.push_back(k);
      }
      std::lock_guard lock(mutex);
      --running;
      if (k == 99) last.set_value();
    }));
  }
  ASSERT_EQ(last.get_future().wait_for(10s), std::future_status::ready);
  std::lock_guard lock(mutex);
  std::vector<int> expected(100);
  for (int k = 0; k < 100; ++k) expected[static_cast<std::size_t>(k)] = k;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(most_running, 1);
}

TEST(BackgroundTasksThread, AThrowingTaskLeavesTheWorkerForTheNext) {
  std::promise<void> ran;
  ASSERT_TRUE(platform::run_in_background([] { throw std::runtime_error("task failed"); }));
  ASSERT_TRUE(platform::run_in_background([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

// The parent's worker is busy (and may hold its queue's lock) when the process forks: the
// child must not wait on that worker, which it does not have.
TEST(BackgroundTasks, AForkedChildRunsItsOwnTasks) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  // The task keeps its own copy of the shared future and blocks on it, which holds the worker busy
  // across the fork.
  ASSERT_TRUE(platform::run_in_background([&, released] {
    started.set_value();
    released.wait();
  }));
  ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    if (!platform::run_in_background([&] { ran.set_value(); })) _exit(2);
    // _exit skips the exit handlers and static destructors copied from the parent. Status 0 means
    // the task ran, 1 that it timed out, 2 that it was not accepted.
    _exit(done.wait_for(10s) == std::future_status::ready ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Released after the child has ended, so the parent's worker was busy for the child's whole
  // life.
  release.set_value();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quillomat
