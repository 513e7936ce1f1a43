#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/fail.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/posix/native.h"
#include "platform/posix/process_tree.h"
#include "platform/system_calls.h"
#include "platform/thread.h"

extern char** environ;

namespace platform {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Error no_child() { return detail_error({}, {}, "no child process to wait for"); }

Error wait_error(ProcessId pid, int err) {
  return Error{"wait for", fmt::format("process {}", pid), ErrorKind::Errno, err, {}};
}

// The child has ended and is about to be reaped: from now on its id may pass
// to another process, so its tree no longer names it. Waits for a tree kill
// under way to finish first.
void forget_leader(ProcessTree::State* tree) {
  if (!tree) return;
  std::lock_guard lock(tree->mutex);
  tree->leader = 0;
}

// Blocks until `pid` has ended, without reaping it.
int wait_exit(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

// Reaps `pid`, which has ended.
std::expected<int, int> reap(pid_t pid, ProcessTree::State* tree) {
  forget_leader(tree);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0)
    if (errno != EINTR) return std::unexpected(errno);
  return st;
}

// The inode of a pipe: whoever holds it is found by it.
std::uint64_t pipe_inode(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_ino);
}

ExitStatus status_from_wait(int st) {
  if (WIFSIGNALED(st)) return {0, WTERMSIG(st)};
  return {WEXITSTATUS(st), 0};
}

// The first executable file `name` in the folders of `path` (a PATH value),
// the way execvp looks: an empty entry is the current folder, and a file that
// is there but not executable is remembered (EACCES) while the search goes on.
std::expected<std::string, int> search_path(std::string_view path, const std::string& name) {
  int first_error = ENOENT;
  std::string_view rest = path;
  for (;;) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::string candidate = dir.empty() ? name : fmt::format("{}/{}", dir, name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      first_error = EACCES;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::unexpected(first_error);
}

// Looks a bare program name up on our own PATH, the way a shell would. Done
// in the parent: the child between fork and exec may not allocate.
Result<std::string> resolve_program(const std::string& name) {
  if (name.empty()) return std::unexpected(os_error_text(ENOENT));
  if (name.find('/') != std::string::npos) return name;
  auto found = search_path(env_var("PATH").value_or("/usr/local/bin:/usr/bin:/bin"), name);
  if (!found) return std::unexpected(os_error_text(found.error()));
  return *found;
}

// Our environment (or none) with the added variables laid over it: exactly one
// entry per name, the last one given for a name winning.
std::vector<std::string> child_environment(const SpawnOptions& options) {
  std::vector<std::string> entries;
  std::unordered_map<std::string, std::size_t> index;
  auto put = [&](std::string name, std::string entry) {
    auto [it, inserted] = index.try_emplace(std::move(name), entries.size());
    if (inserted)
      entries.push_back(std::move(entry));
    else
      entries[it->second] = std::move(entry);
  };
  if (!options.clear_env && environ) {
    for (char** e = environ; *e; ++e) {
      std::string_view entry = *e;
      auto eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      put(std::string(entry.substr(0, eq)), std::string(entry));
    }
  }
  for (const auto& [name, value] : options.env) put(name, fmt::format("{}={}", name, value));
  return entries;
}

// Both ends of what one standard stream needs: the descriptor the child gets
// and, for a pipe, the end we keep. Every descriptor is close-on-exec and
// numbered above 2, so placing them on 0..2 in the child cannot clobber another.
struct StreamEnds {
  int child = -1;
  int ours = -1;
};

int lift_above_stdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

Result<StreamEnds> open_stream(const Stdio& stdio, bool input) {
  StreamEnds ends;
  switch (stdio.kind) {
    case Stdio::Kind::Inherit:
    case Stdio::Kind::SameAsOut:
      return ends;
    case Stdio::Kind::Null:
      ends.child = lift_above_stdio(::open("/dev/null", (input ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
      if (ends.child < 0) return fail("cannot open /dev/null: {}", os_error_text(errno));
      return ends;
    case Stdio::Kind::File: {
      int flags = input ? O_RDONLY : (O_WRONLY | O_CREAT | O_NOFOLLOW | (stdio.append ? O_APPEND : O_TRUNC));
      ends.child = lift_above_stdio(::open(stdio.file.c_str(), flags | O_CLOEXEC, 0644));
      if (ends.child < 0) return fs_error("open", stdio.file, os_error_text(errno));
      return ends;
    }
    case Stdio::Kind::Pipe: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return fail("cannot create a pipe: {}", os_error_text(errno));
      int read_end = lift_above_stdio(fds[0]);
      int write_end = lift_above_stdio(fds[1]);
      if (read_end < 0 || write_end < 0) {
        int err = errno;
        if (read_end >= 0) ::close(read_end);
        if (write_end >= 0) ::close(write_end);
        return fail("cannot create a pipe: {}", os_error_text(err));
      }
      ends.child = input ? read_end : write_end;
      ends.ours = input ? write_end : read_end;
      return ends;
    }
  }
  return ends;
}

// What the child reports through the error pipe when it cannot get to exec.
enum class ChildStage : int { Chdir = 1, Exec = 2, Stdio = 3 };
struct ChildError {
  int stage;
  int err;
};

// Between fork and exec: async-signal-safe calls only.
// Closes every descriptor from 3 up except `keep`, so a child holds nothing
// it did not ask for (accepted sockets, descriptors we inherited ourselves)
// even where they are not close-on-exec. Runs between fork and exec: only
// async-signal-safe calls; `open_max` is looked up before fork.
void close_other_descriptors(int keep, long open_max) {
  auto close_span = [&](unsigned first, unsigned last) {
    if (first > last) return;
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
    long end = last >= static_cast<unsigned>(open_max) ? open_max - 1 : static_cast<long>(last);
    for (long fd = first; fd <= end; ++fd) ::close(static_cast<int>(fd));
  };
  if (keep < 3) {
    close_span(3, ~0U);
    return;
  }
  close_span(3, static_cast<unsigned>(keep) - 1);
  close_span(static_cast<unsigned>(keep) + 1, ~0U);
}

[[noreturn]] void run_child(const SpawnOptions& options, const StreamEnds (&streams)[3], int error_pipe, long open_max,
                            const char* program, char* const* argv, char* const* envp) {
  auto report = [&](ChildStage stage) {
    ChildError e{static_cast<int>(stage), errno};
    [[maybe_unused]] ssize_t n = ::write(error_pipe, &e, sizeof e);
    ::_exit(127);
  };
  ::setpgid(0, 0);
  if (options.below_normal_priority) {
    errno = 0;
    [[maybe_unused]] int n = ::nice(10);
  }
  // A blocked signal or an ignored SIGPIPE would otherwise carry over into
  // a program that does not expect it.
  sigset_t all;
  ::sigemptyset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  if (options.max_file_size) {
    // The write past the limit fails with EFBIG instead of ending the child,
    // so it can say why.
    const rlimit limit{static_cast<rlim_t>(*options.max_file_size), static_cast<rlim_t>(*options.max_file_size)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
  }
  for (int target = 0; target < 3; ++target) {
    int fd = streams[target].child;
    if (fd < 0) continue;
    if (::dup2(fd, target) < 0) report(ChildStage::Stdio);  // the copy is not close-on-exec
  }
  if (options.err.kind == Stdio::Kind::SameAsOut && ::dup2(1, 2) < 0) report(ChildStage::Stdio);
  close_other_descriptors(error_pipe, open_max);
  if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) report(ChildStage::Chdir);
  ::execve(program, argv, envp);
  report(ChildStage::Exec);
  ::_exit(127);
}

}  // namespace

ReadStop::ReadStop() : m_wake(own_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))) {}

ReadStop::~ReadStop() = default;

void ReadStop::stop() {
  m_stopped.store(true);
  if (!m_wake.valid()) return;
  // The counter only ever grows, so the descriptor stays readable for every
  // reader, now and later. Full (never in practice) is just as readable.
  std::uint64_t one = 1;
  while (::write(fd_of(m_wake), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

long OutputPipe::read_some(char* buffer, std::size_t size) {
  const int fd = fd_of(m_handle);
  if (fd < 0) return -1;
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

long OutputPipe::read_some(char* buffer, std::size_t size, const ReadStop& stop) {
  const int fd = fd_of(m_handle);
  if (fd < 0) return -1;
  for (;;) {
    if (stop.stopped()) return 0;
    pollfd fds[2] = {{fd, POLLIN, 0}, {fd_of(stop.m_wake), POLLIN, 0}};  // a negative descriptor is skipped
    // Without a wake descriptor the flag is looked at ten times a second.
    int ready = ::poll(fds, 2, stop.m_wake.valid() ? -1 : 100);
    if (ready < 0 && errno != EINTR) return -1;
    if (stop.stopped()) return 0;
    // Readable, hung up or in error: the read itself tells which.
    if (ready > 0 && fds[0].revents != 0) return read_some(buffer, size);
  }
}

// A line ends with LF alone here.
void sys::end_line(std::string&) {}

bool Child::write_input(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!m_in.valid()) return false;
    ssize_t n = ::write(fd_of(m_in), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Outcome<ExitStatus> Child::wait() {
  if (m_reaped) return m_status;
  if (m_pid == 0) return std::unexpected(no_child());
  const pid_t pid = static_cast<pid_t>(m_pid);
  if (int err = wait_exit(pid); err != 0) return std::unexpected(wait_error(m_pid, err));
  auto st = reap(pid, m_tree.m_state.get());
  if (!st) return std::unexpected(wait_error(m_pid, st.error()));
  m_reaped = true;
  m_status = status_from_wait(*st);
  return m_status;
}

Outcome<std::optional<ExitStatus>> Child::try_wait() {
  if (m_reaped) return m_status;
  auto ended = has_exited_no_reap();
  if (!ended) return std::unexpected(ended.error());
  if (!*ended) return std::optional<ExitStatus>{};
  auto st = reap(static_cast<pid_t>(m_pid), m_tree.m_state.get());
  if (!st) return std::unexpected(wait_error(m_pid, st.error()));
  m_reaped = true;
  m_status = status_from_wait(*st);
  return m_status;
}

Outcome<void> Child::wait_exit_no_reap() {
  if (m_reaped) return {};
  if (m_pid == 0) return std::unexpected(no_child());
  if (int err = wait_exit(static_cast<pid_t>(m_pid)); err != 0) return std::unexpected(wait_error(m_pid, err));
  return {};
}

Outcome<bool> Child::has_exited_no_reap() {
  if (m_reaped) return true;
  if (m_pid == 0) return std::unexpected(no_child());
  siginfo_t info{};  // si_pid stays 0 while the child runs
  while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT | WNOHANG) != 0) {
    if (errno != EINTR) return std::unexpected(wait_error(m_pid, errno));
  }
  return info.si_pid != 0;
}

void Child::wait_exit_for(std::chrono::milliseconds limit) {
  if (m_pid == 0 || m_reaped) return;
  // A process descriptor turns readable when the child ends, so the wait can
  // end early without reaping; without one the whole time is slept.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
  if (pidfd < 0) {
    std::this_thread::sleep_for(limit);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{pidfd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (r >= 0 || errno != EINTR) break;
  }
  ::close(pidfd);
}

void Child::terminate() {
  // Only while unreaped: until then the id cannot belong to anyone else.
  if (m_pid != 0 && !m_reaped) ::kill(static_cast<pid_t>(m_pid), SIGKILL);
}

void Child::detach() {
  close_streams();
  pid_t pid = static_cast<pid_t>(std::exchange(m_pid, 0));
  bool reaped = std::exchange(m_reaped, false);
  auto tree = std::exchange(m_tree.m_state, nullptr);
  if (pid <= 0 || reaped) return;
  platform::start_detached([pid, tree = std::move(tree)] {
    if (wait_exit(pid) == 0) (void)reap(pid, tree.get());
  });
}

Outcome<Child> spawn(const SpawnOptions& options) {
  if (options.argv.empty()) return std::unexpected(detail_error("start", "a program", "no program given"));
  const std::string& name = options.argv[0];
  auto program = resolve_program(name);
  if (!program) return std::unexpected(detail_error("start", name, program.error()));

  // Everything the child needs is built here: after fork it may not allocate.
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  StreamEnds streams[3];
  auto close_streams = [&] {
    for (auto& s : streams) {
      close_fd(s.child);
      close_fd(s.ours);
    }
  };
  const Stdio* wanted[3] = {&options.in, &options.out, &options.err};
  for (int i = 0; i < 3; ++i) {
    auto ends = open_stream(*wanted[i], i == 0);
    if (!ends) {
      close_streams();
      return std::unexpected(detail_error("start", name, ends.error()));
    }
    streams[i] = *ends;
  }

  // The child writes why it could not exec here; a successful exec closes it,
  // so the parent reads end-of-file.
  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
    int err = errno;
    close_streams();
    return std::unexpected(os_error("start", name, err));
  }

  long open_max = ::sysconf(_SC_OPEN_MAX);
  if (open_max <= 0) open_max = 1024;
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    close_streams();
    ::close(error_pipe[0]);
    ::close(error_pipe[1]);
    return std::unexpected(os_error("start", name, err));
  }
  if (pid == 0) run_child(options, streams, error_pipe[1], open_max, program->c_str(), argv.data(), envp.data());

  ::close(error_pipe[1]);
  for (auto& s : streams) close_fd(s.child);
  ChildError report{};
  ssize_t got;
  while ((got = ::read(error_pipe[0], &report, sizeof report)) < 0 && errno == EINTR) {
  }
  ::close(error_pipe[0]);

  Child child;
  child.m_pid = static_cast<ProcessId>(pid);
  child.m_tree.m_state = std::make_shared<ProcessTree::State>();
  child.m_tree.m_state->leader = pid;
  for (int i = 1; i < 3; ++i)
    if (std::uint64_t inode = pipe_inode(streams[i].ours)) child.m_tree.m_state->pipes.push_back(inode);
  child.m_in = own_fd(streams[0].ours);
  child.m_out = OutputPipe(own_fd(streams[1].ours));
  child.m_err = OutputPipe(own_fd(streams[2].ours));
  if (got <= 0) return child;

  // The child never got to run the program: reap it and say why.
  (void)child.wait();
  switch (static_cast<ChildStage>(report.stage)) {
    case ChildStage::Chdir:
      return std::unexpected(
          Error{"start", fmt::format("{} in {}", name, to_utf8(options.cwd)), ErrorKind::Errno, report.err, {}});
    case ChildStage::Stdio:
    case ChildStage::Exec:
      break;
  }
  return std::unexpected(os_error("start", name, report.err));
}

Outcome<Output> run_capture(SpawnOptions options, std::size_t cap) {
  auto child = sys::spawn_capturing(options);
  if (!child) return std::unexpected(child.error());

  Output output;
  std::string* sinks[2] = {&output.out, &output.err};
  OutputPipe pipes[2] = {child->take_output(), child->take_errors()};
  int fds[2] = {fd_of(pipes[0].m_handle.release()), fd_of(pipes[1].m_handle.release())};
  std::string read_error;
  char buf[65536];
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd pfds[2];
    for (int i = 0; i < 2; ++i) pfds[i] = {fds[i], POLLIN, 0};  // a negative fd is skipped by poll
    if (::poll(pfds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      read_error = os_error_text(errno);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || pfds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i], buf, sizeof buf);
      if (n > 0) {
        const std::size_t room = cap - std::min(cap, sinks[i]->size());
        sinks[i]->append(buf, std::min(room, static_cast<std::size_t>(n)));
        if (static_cast<std::size_t>(n) > room) {
          // More than anyone asked for: the child is ended, not read on.
          output.over_cap = true;
          child->terminate();
          close_fd(fds[0]);
          close_fd(fds[1]);
        }
      } else if (n == 0 || errno != EINTR) {
        if (n < 0 && read_error.empty()) read_error = os_error_text(errno);
        close_fd(fds[i]);
      }
    }
  }
  close_fd(fds[0]);
  close_fd(fds[1]);
  return sys::capture_ended(*child, std::move(output), read_error, options);
}

Outcome<void> spawn_detached(const SpawnOptions& options) {
  auto child = spawn(options);
  if (!child) return std::unexpected(child.error());
  child->detach();
  return {};
}

ProcessId current_process_id() { return static_cast<ProcessId>(::getpid()); }

std::optional<std::filesystem::path> find_program(const std::string& name) {
  auto path = env_var("PATH");
  if (!path || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  auto found = search_path(*path, name);
  if (!found) return std::nullopt;
  return std::filesystem::path(*found);
}

}  // namespace platform
