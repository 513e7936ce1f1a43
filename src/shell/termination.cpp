#include "shell/termination.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/thread.h"

namespace shell {

namespace {

#ifdef _WIN32

// The console's control events (Ctrl+C, Ctrl+Break, the console closing,
// logging off, shutting down) are Windows' SIGINT and SIGTERM. The system
// calls the handler on a thread of its own; it only sets an event, which a
// thread of ours waits for and acts on.
HANDLE g_ended = nullptr;

BOOL WINAPI on_control(DWORD event) {
  ::SetEvent(g_ended);
  // After these the system ends the process as soon as the handler returns:
  // it waits here until `end` has ended the process itself.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) ::Sleep(INFINITE);
  return TRUE;
}

bool take_over(const std::function<void()>& end) {
  if (g_ended != nullptr) return false;
  g_ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_ended == nullptr) return false;
  // A handler of a process also takes the events of the console it shares
  // with its children; those started without a console window have none.
  if (!::SetConsoleCtrlHandler(on_control, TRUE)) return false;
  platform::start_detached([end] {
    if (::WaitForSingleObject(g_ended, INFINITE) == WAIT_OBJECT_0) end();
  });
  return true;
}

#else

// The handler only writes a byte; a thread of ours reads it and acts.
int g_signal_pipe[2] = {-1, -1};

extern "C" void on_signal(int) {
  int saved = errno;
  char byte = 1;
  [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

bool take_over(const std::function<void()>& end) {
  if (g_signal_pipe[0] >= 0 || ::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return false;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGINT, &action, nullptr) != 0) return false;
  platform::start_detached([end] {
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

#endif

}  // namespace

bool on_termination(std::function<void()> end) { return take_over(end); }

void end_process_now(int code) {
  std::fflush(nullptr);
#ifdef _WIN32
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
#endif
  std::_Exit(code);
}

}  // namespace shell
