#pragma once
#include <cstddef>
#include <functional>

#include "platform/result.h"

namespace platform {

// Runs `work` on a new thread with the given stack size and joins it at once.
// Fails (with the system's text) only when the thread cannot be created.
[[nodiscard]] Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

// Runs `work` on a detached thread with the default stack size. A thread that
// cannot be started is a broken invariant: the launcher stops with a message
// on standard error.
void start_detached(std::function<void()> work);

}  // namespace platform
