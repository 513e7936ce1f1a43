#include "platform/thread.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

namespace platform {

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

}  // namespace platform
