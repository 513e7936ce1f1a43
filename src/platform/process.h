#pragma once
// Child processes. Every child is started from an argument list (never a shell
// string), leads its own process group and inherits no descriptor of ours:
// every pipe and file we open is close-on-exec.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace platform {

namespace fs = std::filesystem;

// What one standard stream of the child is connected to.
struct Stdio {
  // SameAsOut (standard error only): the descriptor of standard output,
  // shared, so both streams of a log file write at one offset.
  enum class Kind { Inherit, Null, Pipe, File, SameAsOut };
  Kind kind = Kind::Inherit;
  fs::path file;        // Kind::File
  bool append = false;  // Kind::File: append instead of truncate

  static Stdio inherit() { return {}; }
  static Stdio null() { return {Kind::Null, {}, false}; }
  static Stdio pipe() { return {Kind::Pipe, {}, false}; }
  static Stdio to_file(fs::path path, bool append) { return {Kind::File, std::move(path), append}; }
  static Stdio same_as_out() { return {Kind::SameAsOut, {}, false}; }
};

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the program; looked up on PATH when it has no '/'
  fs::path cwd;                   // empty: the launcher's own
  // Variables added to (or replacing) the launcher's environment. The child
  // gets one entry per name: an added one replaces an inherited one, a later
  // added one an earlier one.
  std::vector<std::pair<std::string, std::string>> env;
  bool clear_env = false;  // start from an empty environment instead of ours
  Stdio in = Stdio::null();
  Stdio out = Stdio::inherit();
  Stdio err = Stdio::inherit();
  bool below_normal_priority = false;  // nice +10 in the child
};

// How a child ended. A death by signal keeps its signal; where one number must
// be shown, signal N reads as 128 + N (the shell convention), see code().
struct ExitStatus {
  int exit_code = 0;  // valid when signal == 0
  int signal = 0;     // the signal that ended the child, 0 when it exited
  bool success() const { return signal == 0 && exit_code == 0; }
  int code() const { return signal != 0 ? 128 + signal : exit_code; }
};

// A started child. Moving keeps ownership; the destructor closes our pipe ends
// but never kills or waits: a child that nobody waits for must be detach()ed,
// which reaps it in the background by its own id.
class Child {
 public:
  Child() = default;
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return m_pid; }
  // Our ends of the pipes, or -1. Reading them is the caller's business.
  int stdin_fd() const { return m_in; }
  int stdout_fd() const { return m_out; }
  int stderr_fd() const { return m_err; }
  void close_stdin();
  // Hands our end of the pipe over to the caller, who must close it.
  int take_stdout();
  int take_stderr();

  // Blocks until the child ends, then reaps it.
  [[nodiscard]] Result<ExitStatus> wait();
  // Reaps the child when it has ended; nothing when it still runs.
  [[nodiscard]] Result<std::optional<ExitStatus>> try_wait();
  // Blocks until the child has ended without reaping it, so its id stays
  // reserved: a caller can clear a stored copy of the id before wait() frees it.
  [[nodiscard]] Result<void> wait_exit_no_reap();
  // Waits until the child has ended or `limit` has passed, whichever comes
  // first, and reaps nothing: a poll loop that checks other things between
  // waits still sees the end at once instead of after a whole interval.
  void wait_exit_for(std::chrono::milliseconds limit);
  // SIGKILL to the child alone (curl, bsdtar). The caller still waits.
  void terminate();
  // Gives up ownership: a background thread reaps the child by its own id.
  void detach();

 private:
  friend Result<Child> spawn(const SpawnOptions&);
  pid_t m_pid = 0;
  int m_in = -1, m_out = -1, m_err = -1;
  bool m_reaped = false;
  ExitStatus m_status;  // once reaped
  void close_fds();
};

// Starts a child. An exec failure is reported at once with the system's text
// ("cannot start {program}: No such file or directory (os error 2)").
[[nodiscard]] Result<Child> spawn(const SpawnOptions& options);

// Runs a child to its end with stdout and stderr captured (read at the same
// time, so a chatty child never blocks). Standard input is the null device.
struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
};
[[nodiscard]] Result<Output> run_capture(SpawnOptions options);

// Ends a whole process tree: SIGKILL to the group led by `pid`, plus every
// descendant that left it (found through /proc; the tree is stopped while it
// is walked, so nothing forks past the walk), then waits (bounded, about 5 s)
// until none of them runs. An ended but unreaped process counts as gone.
// Never reaps: the owner of a child still gets its exit status. Id 0: nothing.
void kill_process_tree(std::uint32_t pid);

// Starts a program that nobody waits for (opener, restarted launcher); it is
// reaped in the background by its own id.
[[nodiscard]] Result<void> spawn_detached(const SpawnOptions& options);

// This process's own id.
pid_t current_process_id();

// Whether a process with this id exists and has not ended (zombies count as ended).
bool process_running(pid_t pid);

}  // namespace platform
