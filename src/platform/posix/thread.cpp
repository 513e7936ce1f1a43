#include "platform/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "platform/fs.h"

namespace platform {

namespace {
void* trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}
}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(os_error_text(rc));
  pthread_join(thread, nullptr);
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

void lower_thread_priority() {
  // On Linux the nice value belongs to the thread, named by its own id.
  errno = 0;
  int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (now == -1 && errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), std::min(now + 10, 19));
}

}  // namespace platform
