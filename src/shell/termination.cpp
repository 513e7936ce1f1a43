#include "shell/termination.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/thread.h"

namespace shell {

namespace {

// The handler only writes a byte; a thread of ours reads it and acts.
int g_signal_pipe[2] = {-1, -1};

extern "C" void on_signal(int) {
  int saved = errno;
  char byte = 1;
  [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool on_termination(std::function<void()> end) {
  if (g_signal_pipe[0] >= 0 || ::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return false;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGINT, &action, nullptr) != 0) return false;
  platform::start_detached([end = std::move(end)] {
    char byte;
    for (;;) {
      ssize_t n = ::read(g_signal_pipe[0], &byte, 1);
      if (n == 1) break;
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    end();
  });
  return true;
}

}  // namespace shell
