#pragma once
// Work handed off the caller's thread: one worker, started when first needed, runs the tasks
// one at a time in the order given. Tasks still waiting when the library unloads are dropped
// and the worker is joined, so no thread runs the library's code after it is gone. A child
// process made by fork starts a worker of its own.

#include <functional>

namespace quillomat::platform {

// Queues the task. False when no worker could be started: the caller runs it itself.
bool run_in_background(std::function<void()> task);

}  // namespace quillomat::platform
