#pragma once
#include <cstddef>
#include <functional>
#include <string_view>
#include <thread>

#include "platform/result.h"

namespace platform {

// Runs `work` on a new thread with the given stack size and joins it at once.
// Fails (with the system's text) only when the thread cannot be created.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

// Starts `work` on a thread of its own, to be joined. A thread that cannot be
// started is a broken invariant, as for start_detached.
[[nodiscard]] std::thread start_thread(std::function<void()> work);

// Runs `work` on a detached thread with the default stack size. A thread that
// cannot be started is a broken invariant: the launcher stops with a message
// on standard error. No exception ends the launcher from there: one that
// leaves `work` ends the thread alone, with a line on standard error, and is
// handed to `on_failure` (when given) so its owner can say what stopped.
void start_detached(std::function<void()> work, std::function<void(std::string_view why)> on_failure = {});

// Lowers the calling thread to below-normal priority (nice +10), as a child
// started with below_normal_priority runs; on Linux it also becomes a batch
// thread, which never preempts the running one when it wakes. A thread that
// only moves such a child's output then does not preempt it for every line it
// writes. Failure is ignored: the thread just keeps its priority.
void lower_thread_priority();

}  // namespace platform
