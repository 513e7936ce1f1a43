/*
 * Runs a callable to its end on a new thread with a chosen stack reservation, and lowers the
 * calling thread's priority.
 */
#include "platform/thread.h"

#include <process.h>

#include "platform/fs.h"
#include "platform/win32/native.h"

namespace platform {

namespace {
// The argument points to the caller's own function object, not a copy; it stays alive because
// run_on_thread_with_stack waits for the thread to end before returning.
unsigned __stdcall trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}
}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  // The size is reserved, not committed: a deep recursion gets its room.
  auto handle = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), trampoline,
                                 const_cast<std::function<void()>*>(&work), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  // _beginthreadex reports failure as 0; work has not run then.
  if (handle == 0) return std::unexpected(system_error_text(static_cast<int>(::GetLastError())));
  ::WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
  ::CloseHandle(reinterpret_cast<HANDLE>(handle));
  return {};
}

void lower_thread_priority() { (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

}  // namespace platform
