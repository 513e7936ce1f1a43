// Runs a command (a test runner) and fails when it leaves a process behind.
//   run_reaped PROGRAM [ARGS...]
// It becomes a child subreaper first, so every process the command's tree
// orphans, however far down and whatever group or session it moved to, is
// handed to us instead of to init. Once the command has ended, whatever of
// ours still runs after a short grace period was left behind: each is named
// on standard error and killed, and the exit status is 1 (or the command's
// own failing status). Processes of other jobs on the machine are never
// looked at: only our own children are.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Our children right now, from every thread's list.
std::set<pid_t> children() {
  std::set<pid_t> found;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t pid; in >> pid;) found.insert(pid);
  }
  return found;
}

// Reaps the children that have ended; answers those that still run.
std::set<pid_t> running_children() {
  std::set<pid_t> left;
  for (pid_t pid : children())
    if (::waitpid(pid, nullptr, WNOHANG) == 0) left.insert(pid);
  return left;
}

std::string command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  for (char& c : text)
    if (c == '\0') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: run_reaped PROGRAM [ARGS...]\n");
    return 2;
  }
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::perror("run_reaped: prctl");
    return 2;
  }
  pid_t command = ::fork();
  if (command < 0) {
    std::perror("run_reaped: fork");
    return 2;
  }
  if (command == 0) {
    ::execvp(argv[1], argv + 1);
    std::perror("run_reaped: exec");
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(command, &status, 0) < 0) {
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  // A process killed at the very end of a test may still be on its way out.
  auto left = running_children();
  for (int i = 0; i < 30 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = running_children();
  }
  if (left.empty()) return code;

  // Each one killed hands its own children to us: repeat until none is left.
  int reported = 0;
  while (!left.empty()) {
    for (pid_t pid : left) {
      std::fprintf(stderr, "left behind: process %d: %s\n", static_cast<int>(pid), command_line(pid).c_str());
      ++reported;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    left = running_children();
  }
  std::fprintf(stderr, "run_reaped: %d process(es) were left behind by %s\n", reported, argv[1]);
  return code != 0 ? code : 1;
}
