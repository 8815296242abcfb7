#include "platform/BackgroundTasks.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace quillomat::platform {
namespace {

struct worker_state {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  bool stopping = false;
  std::thread thread;

  void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        if (stopping) return;
        task = std::move(queue.front());
        queue.pop_front();
      }
      try {
        task();
      } catch (...) {
        // A task reports its own failures; the worker stays for the next one.
      }
    }
  }
};

std::mutex state_mutex;
// Never freed while the process runs: after fork the child leaves its parent's state alone
// (its mutex may be held by a thread that does not exist in the child) and makes a new one.
worker_state* state = nullptr;

void forget_state_in_child() {
  new (&state_mutex) std::mutex();
  state = nullptr;
}

struct joiner {
  joiner() { pthread_atfork(nullptr, nullptr, forget_state_in_child); }
  ~joiner() {
    worker_state* s = nullptr;
    {
      std::lock_guard lock(state_mutex);
      s = state;
      state = nullptr;
    }
    if (!s) return;
    {
      std::lock_guard lock(s->mutex);
      s->stopping = true;
      s->queue.clear();
    }
    s->wake.notify_all();
    if (s->thread.joinable()) s->thread.join();
    delete s;
  }
} const unload_joiner;

}  // namespace

bool run_in_background(std::function<void()> task) {
  std::lock_guard lock(state_mutex);
  if (!state) {
    auto fresh = std::make_unique<worker_state>();
    try {
      fresh->thread = std::thread([s = fresh.get()] { s->loop(); });
    } catch (const std::system_error&) {
      return false;
    }
    state = fresh.release();
  }
  {
    std::lock_guard queue_lock(state->mutex);
    state->queue.push_back(std::move(task));
  }
  state->wake.notify_one();
  return true;
}

}  // namespace quillomat::platform
