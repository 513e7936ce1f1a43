#pragma once
// Child processes. Every child is started from an argument list (never a shell
// string), leads its own process group and inherits no descriptor of ours:
// every pipe and file we open is close-on-exec.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/result.h"

namespace platform {

namespace fs = std::filesystem;

// A process as the system numbers it. 0 names no process.
using ProcessId = std::uint32_t;

// Names one pipe system-wide (its inode), so the processes that hold it can be
// found whatever tree they belong to. 0 names no pipe.
using PipeId = std::uint64_t;

struct SpawnOptions;
struct Output;
class Child;

// Wakes the readers of a child's output that wait through it, and keeps them
// from waiting again: a helper that escaped the child's tree may hold the
// other end of a pipe open for as long as it lives.
class ReadStop {
 public:
  ReadStop();
  ~ReadStop();
  ReadStop(const ReadStop&) = delete;
  ReadStop& operator=(const ReadStop&) = delete;

  // From any thread, any number of times.
  void stop();
  bool stopped() const { return m_stopped.load(); }

 private:
  friend class OutputPipe;
  std::atomic<bool> m_stopped{false};
  int m_wake = -1;  // readable once stopped; -1 when it could not be made (the readers then poll)
};

// Our end of one of a child's output pipes, read by one thread. Closed when
// destroyed.
class OutputPipe {
 public:
  OutputPipe() = default;
  OutputPipe(OutputPipe&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  OutputPipe& operator=(OutputPipe&& other) noexcept;
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;
  ~OutputPipe() { close(); }

  PipeId id() const;
  // One read, retried while interrupted: the bytes read, 0 at the end of the
  // stream, -1 on any other error or when the pipe is closed.
  long read_some(char* buffer, std::size_t size);
  // The same, but also 0 as soon as `stop` is stopped, whether or not the
  // writers have gone.
  long read_some(char* buffer, std::size_t size, const ReadStop& stop);
  // One line without its line feed; nothing at the end of the stream.
  std::optional<std::string> read_line();
  // Everything up to the end of the stream.
  [[nodiscard]] Result<std::string> read_to_end();
  void close();

 private:
  friend class Child;
  friend Outcome<Child> spawn(const SpawnOptions&);
  friend Outcome<Output> run_capture(SpawnOptions, std::size_t);
  explicit OutputPipe(int fd) : m_fd(fd) {}
  int m_fd = -1;
};

// What one standard stream of the child is connected to.
struct Stdio {
  // SameAsOut (standard error only): the descriptor of standard output,
  // shared, so both streams of a log file write at one offset.
  enum class Kind { Inherit, Null, Pipe, File, SameAsOut };
  Kind kind = Kind::Inherit;
  fs::path file;        // Kind::File; an output file is never opened through a link at its name (ELOOP)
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
  // No file the child writes grows past this many bytes: a write beyond it
  // fails (the child sees "File too large"), whatever the child does. For a
  // transfer whose size is known, so a sender cannot fill the disk.
  std::optional<std::uint64_t> max_file_size;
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

  ProcessId id() const { return m_pid; }
  // Our ends of the output pipes (closed unless Stdio::pipe() was asked for).
  OutputPipe& output() { return m_out; }
  OutputPipe& errors() { return m_err; }
  // Hands our end of a pipe over to the caller (a reader thread).
  OutputPipe take_output() { return std::move(m_out); }
  OutputPipe take_errors() { return std::move(m_err); }
  // Writes all of `bytes` to the child's standard input pipe; false on error.
  bool write_input(std::string_view bytes);
  void close_stdin();

  // Blocks until the child ends, then reaps it.
  [[nodiscard]] Outcome<ExitStatus> wait();
  // Reaps the child when it has ended; nothing when it still runs.
  [[nodiscard]] Outcome<std::optional<ExitStatus>> try_wait();
  // Blocks until the child has ended without reaping it, so its id stays
  // reserved: a caller can clear a stored copy of the id before wait() frees it.
  [[nodiscard]] Outcome<void> wait_exit_no_reap();
  // Whether the child has ended, without reaping it (see wait_exit_no_reap).
  [[nodiscard]] Outcome<bool> has_exited_no_reap();
  // Waits until the child has ended or `limit` has passed, whichever comes
  // first, and reaps nothing: a poll loop that checks other things between
  // waits still sees the end at once instead of after a whole interval.
  void wait_exit_for(std::chrono::milliseconds limit);
  // SIGKILL to the child alone (curl, bsdtar). The caller still waits.
  void terminate();
  // Gives up ownership: a background thread reaps the child by its own id.
  void detach();

 private:
  friend Outcome<Child> spawn(const SpawnOptions&);
  ProcessId m_pid = 0;
  int m_in = -1;
  OutputPipe m_out, m_err;
  bool m_reaped = false;
  ExitStatus m_status;  // once reaped
  void close_fds();
};

// Starts a child. An exec failure is reported at once with the system's text
// ("cannot start {program}: No such file or directory (os error 2)").
[[nodiscard]] Outcome<Child> spawn(const SpawnOptions& options);

// Runs a child to its end with stdout and stderr captured (read at the same
// time, so a chatty child never blocks). Standard input is the null device.
// A stream that would grow past `cap` bytes is cut there and the child is
// ended at once (SIGKILL to it alone): over_cap tells, and status is then
// that of the killed child.
struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
  bool over_cap = false;
};
[[nodiscard]] Outcome<Output> run_capture(SpawnOptions options,
                                          std::size_t cap = std::numeric_limits<std::size_t>::max());

// Ends a whole process tree: SIGKILL to the group led by `id`, plus every
// descendant that left it, plus every process that holds one of `pipes` (a
// helper that started a session of its own or was orphaned to init still
// holds the child's output) and its descendants. Found through /proc; the
// tree is stopped while it is walked, so nothing forks past the walk. Then
// waits (bounded, about 5 s) until none of them runs. An ended but unreaped
// process counts as gone. Never reaps: the owner of a child still gets its
// exit status. Id 0: nothing.
void kill_process_tree(ProcessId id, std::span<const PipeId> pipes = {});

// Starts a program that nobody waits for (opener, restarted launcher); it is
// reaped in the background by its own id.
[[nodiscard]] Outcome<void> spawn_detached(const SpawnOptions& options);

// The executable file `name` (a bare name) in the folders of our PATH, as
// spawn would find it; nothing when PATH is not set or holds none.
std::optional<std::filesystem::path> find_program(const std::string& name);

// This process's own id.
ProcessId current_process_id();

// Whether a process with this id exists and has not ended (zombies count as ended).
bool process_running(ProcessId id);

}  // namespace platform
