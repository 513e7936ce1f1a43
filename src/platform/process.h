#pragma once
// Child processes. Every child is started from an argument list (never a shell
// string), starts a process tree of its own that can be ended as a whole, and
// inherits no handle of ours but its three standard streams.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/handle.h"
#include "platform/result.h"

namespace platform {

namespace fs = std::filesystem;

// A process as the system numbers it. 0 names no process.
using ProcessId = std::uint32_t;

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
  // Signalled once stopped; empty when it could not be made (the readers then
  // look at the flag now and then).
  UniqueHandle m_wake;
};

// Our end of one of a child's output pipes, read by one thread. Closed when
// destroyed.
class OutputPipe {
 public:
  OutputPipe() = default;

  // The system's handle of our end, for system-specific code (tests); still ours.
  NativeHandle native_handle() const { return m_handle.get(); }
  // One read, retried while interrupted: the bytes read, 0 at the end of the
  // stream, -1 on any other error or when the pipe is closed.
  long read_some(char* buffer, std::size_t size);
  // The same, but also 0 as soon as `stop` is stopped, whether or not the
  // writers have gone.
  long read_some(char* buffer, std::size_t size, const ReadStop& stop);
  // One line without its line feed; nothing at the end of the stream.
  std::optional<std::string> read_line();
  // Everything up to the end of the stream.
  Result<std::string> read_to_end();
  void close();

 private:
  friend class Child;
  friend Outcome<Child> spawn(const SpawnOptions&);
  friend Outcome<Output> run_capture(SpawnOptions, std::size_t);
  explicit OutputPipe(UniqueHandle handle) : m_handle(std::move(handle)) {}
  UniqueHandle m_handle;
};

// What one standard stream of the child is connected to.
struct Stdio {
  // SameAsOut (standard error only): the handle of standard output, shared,
  // so both streams of a log file write at one offset.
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
  std::vector<std::string> argv;  // argv[0] is the program; looked up on PATH when it names no folder
  fs::path cwd;                   // empty: the launcher's own
  // Variables added to (or replacing) the launcher's environment. The child
  // gets one entry per name: an added one replaces an inherited one, a later
  // added one an earlier one.
  std::vector<std::pair<std::string, std::string>> env;
  bool clear_env = false;  // start from an empty environment instead of ours
  Stdio in = Stdio::null();
  Stdio out = Stdio::inherit();
  Stdio err = Stdio::inherit();
  bool below_normal_priority = false;  // the system's below-normal priority class (nice +10 here)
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

// The processes a started child stands for: the child, everything it started
// (including what left its group or session), and whatever still holds its
// output pipes from outside the tree. Here: the process group the child
// leads, its descendants and the holders of its pipes, found when the tree is
// ended; elsewhere the system's own grouping of a job.
//
// A handle to share: the child's owner keeps one, and whoever may end the
// run from another thread (a cancel) keeps a copy. Once the child has been
// reaped, its id may pass to another process, so every copy then does
// nothing. An empty handle does nothing either.
class ProcessTree {
 public:
  ProcessTree() = default;

  // Ends every process of the tree at once, the child included, and waits
  // (bounded, about 5 s) until none of them runs. An ended but unreaped
  // process counts as gone. Never reaps: the owner of the child still gets
  // its exit status. From any thread.
  void kill_tree() const;
  // Whether this handle names a tree at all.
  explicit operator bool() const { return m_state != nullptr; }
  // The child the tree grew from; 0 once it has been reaped, or for no tree.
  ProcessId root() const;

  struct State;  // the platform's own record of the tree

 private:
  friend class Child;
  friend Outcome<Child> spawn(const SpawnOptions&);
  std::shared_ptr<State> m_state;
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
  // The child's tree, to end it from here or from another thread.
  const ProcessTree& tree() const { return m_tree; }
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
  Outcome<ExitStatus> wait();
  // Reaps the child when it has ended; nothing when it still runs.
  Outcome<std::optional<ExitStatus>> try_wait();
  // Blocks until the child has ended without reaping it, so its id stays
  // reserved: a caller can clear a stored copy of the id before wait() frees it.
  Outcome<void> wait_exit_no_reap();
  // Whether the child has ended, without reaping it (see wait_exit_no_reap).
  Outcome<bool> has_exited_no_reap();
  // Waits until the child has ended or `limit` has passed, whichever comes
  // first, and reaps nothing: a poll loop that checks other things between
  // waits still sees the end at once instead of after a whole interval.
  void wait_exit_for(std::chrono::milliseconds limit);
  // Ends the child alone (curl, bsdtar), not its tree. The caller still waits.
  void terminate();
  // Gives up ownership: a background thread reaps the child by its own id.
  void detach();

 private:
  friend Outcome<Child> spawn(const SpawnOptions&);
  ProcessId m_pid = 0;
  UniqueHandle m_process;  // where the system names a process by a handle as well as by its id
  UniqueHandle m_in;
  OutputPipe m_out, m_err;
  ProcessTree m_tree;
  bool m_reaped = false;
  ExitStatus m_status;  // once reaped
  void close_streams();
};

// Starts a child. An exec failure is reported at once with the system's text
// ("cannot start {program}: No such file or directory (os error 2)").
Outcome<Child> spawn(const SpawnOptions& options);

// Runs a child to its end with stdout and stderr captured (read at the same
// time, so a chatty child never blocks). Standard input is the null device.
// A stream that would grow past `cap` bytes is cut there and the child is
// ended at once (it alone, as terminate()): over_cap tells, and status is then
// that of the killed child.
struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
  bool over_cap = false;
};
Outcome<Output> run_capture(SpawnOptions options, std::size_t cap = std::numeric_limits<std::size_t>::max());

// Ends the process `id` and every process it started, as ProcessTree::kill_tree
// does for a child's tree, for a process known by its id alone (one that a
// child of ours started). Id 0: nothing.
void kill_process_tree(ProcessId id);

// Starts a program that nobody waits for (opener, restarted launcher); it is
// reaped in the background by its own id.
Outcome<void> spawn_detached(const SpawnOptions& options);

// The executable file `name` (a bare name) in the folders of our PATH, as
// spawn would find it; nothing when PATH is not set or holds none.
std::optional<std::filesystem::path> find_program(const std::string& name);

// This process's own id.
ProcessId current_process_id();

// Whether a process with this id exists and has not ended (zombies count as ended).
bool process_running(ProcessId id);

}  // namespace platform
