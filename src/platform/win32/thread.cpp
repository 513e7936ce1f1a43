#include "platform/thread.h"

#include <process.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

#include "platform/fs.h"
#include "platform/win32/native.h"

namespace platform {

namespace {
unsigned __stdcall trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}
}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  // The size is reserved, not committed: a deep recursion gets its room.
  auto handle = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), trampoline,
                                 const_cast<std::function<void()>*>(&work), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) return std::unexpected(system_error_text(static_cast<int>(::GetLastError())));
  ::WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
  ::CloseHandle(reinterpret_cast<HANDLE>(handle));
  return {};
}

std::thread start_thread(std::function<void()> work) {
  try {
    return std::thread(std::move(work));
  } catch (const std::system_error& e) {
    // A fatal stop: the launcher's exit code for those is 101.
    std::fprintf(stderr, "unable to start a thread: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(101);
  }
}

void start_detached(std::function<void()> work, std::function<void(std::string_view why)> on_failure) {
  start_thread([work = std::move(work), on_failure = std::move(on_failure)] {
    std::string why;
    try {
      work();
      return;
    } catch (const std::exception& e) {
      why = e.what();
    } catch (...) {
      why = "unknown exception";
    }
    std::fprintf(stderr, "[thread] stopped by an unexpected error: %s\n", why.c_str());
    std::fflush(stderr);
    if (!on_failure) return;
    try {
      on_failure(why);
    } catch (...) {
      // Nothing is left to tell: the thread ends all the same.
    }
  }).detach();
}

void lower_thread_priority() { (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

}  // namespace platform
