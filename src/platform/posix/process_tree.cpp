// Ending a child's whole tree, found through /proc: the process group it
// leads, the descendants that left the group, and whatever holds its output
// pipes from outside it.
#include "platform/posix/process_tree.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// The fields of /proc/<pid>/stat that the tree walk needs.
struct ProcStat {
  char state = '?';
  pid_t ppid = 0;
  pid_t pgrp = 0;
  unsigned long long start_time = 0;  // tells a reused id from the process we saw
};

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  auto text = read_file(fmt::format("/proc/{}/stat", pid));
  if (!text) return std::nullopt;
  const std::string& line = *text;
  // The command name sits in parentheses and may itself hold spaces and ')'.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  ProcStat st;
  fields >> st.state >> st.ppid >> st.pgrp;
  std::string skip;
  for (int i = 0; i < 16; ++i) fields >> skip;  // session .. nice/threads/itrealvalue
  fields >> st.start_time;
  if (!fields) return std::nullopt;
  return st;
}

bool has_ended(char state) { return state == 'Z' || state == 'X' || state == 'x'; }
bool is_stopped(char state) { return state == 'T' || state == 't' || has_ended(state); }

using Snapshot = std::map<pid_t, ProcStat>;

Snapshot all_processes() {
  Snapshot all;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    if (auto st = read_proc_stat(pid)) all.emplace(pid, *st);
  }
  return all;
}

// The processes other than us that hold one of `pipes` open: a helper of a
// child that started a session of its own, or whose parent died, is found by
// what it holds. Our own other children are left out: one holds the pipe
// only between its fork and exec, before it closes every other descriptor.
// A process started before `root` cannot have inherited the pipes from its
// tree, and reading every descriptor of every process on a busy machine costs
// more than the rest of the kill, so only the later ones are looked at.
std::vector<pid_t> pipe_holders(pid_t root, std::span<const std::uint64_t> pipes, const Snapshot& all) {
  std::vector<pid_t> holders;
  if (pipes.empty()) return holders;
  std::set<std::string> names;
  for (std::uint64_t pipe : pipes)
    if (pipe != 0) names.insert(fmt::format("pipe:[{}]", pipe));
  if (names.empty()) return holders;
  const pid_t self = ::getpid();
  auto root_stat = all.find(root);
  const unsigned long long born = root_stat == all.end() ? 0 : root_stat->second.start_time;
  char target[64];
  for (const auto& [pid, st] : all) {
    if (pid == self || st.ppid == self || has_ended(st.state) || st.start_time < born) continue;
    std::error_code ec;
    const fs::path folder = fmt::format("/proc/{}/fd", pid);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      ssize_t n = ::readlink(it->path().c_str(), target, sizeof target);
      if (n <= 0 || n >= static_cast<ssize_t>(sizeof target)) continue;
      if (names.contains(std::string(target, static_cast<std::size_t>(n)))) {
        holders.push_back(pid);
        break;
      }
    }
  }
  return holders;
}

// The tree of `root`: the root, every member of its group, the processes in
// `extra`, and every descendant of those through parent links, whatever group
// it moved to.
std::set<pid_t> tree_members(pid_t root, const std::vector<pid_t>& extra, const Snapshot& all) {
  std::multimap<pid_t, pid_t> children;
  std::set<pid_t> found;
  std::vector<pid_t> todo = extra;
  for (const auto& [pid, st] : all) {
    children.emplace(st.ppid, pid);
    if (st.pgrp == root) todo.push_back(pid);
  }
  todo.push_back(root);
  while (!todo.empty()) {
    pid_t pid = todo.back();
    todo.pop_back();
    if (!found.insert(pid).second) continue;
    auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it) todo.push_back(it->second);
  }
  return found;
}

// The tree kill itself: the group led by `leader`, every descendant that left
// it, and every process holding one of `pipes` with its descendants.
void kill_tree_of(pid_t root, std::span<const std::uint64_t> pipes) {
  if (root <= 0) return;

  // Stop first, kill after: a stopped process cannot fork, so once a walk
  // finds nothing new the tree is complete. Killing at once would orphan the
  // children of a killed parent to init, and one that had left the group
  // could no longer be found.
  // A signal takes effect when its target next runs, so a walk only counts
  // as final once every member found is seen stopped (a fork under way when
  // SIGSTOP arrived still completes). Bounded: a process in uninterruptible
  // sleep may not stop for a while.
  std::map<pid_t, unsigned long long> victims;  // id -> start time
  for (int round = 0; round < 500; ++round) {
    ::kill(-root, SIGSTOP);
    Snapshot all = all_processes();
    bool settled = true;
    for (pid_t pid : tree_members(root, pipe_holders(root, pipes, all), all)) {
      auto st = all.find(pid);
      if (st == all.end() || has_ended(st->second.state)) continue;
      if (victims.emplace(pid, st->second.start_time).second) {
        settled = false;
        ::kill(pid, SIGSTOP);
      } else if (!is_stopped(st->second.state)) {
        settled = false;
      }
    }
    if (settled) break;
    if (round > 0) ::usleep(1'000);
  }

  // The engine's group and its descendants first, then whatever held its
  // pipes from outside the tree.
  ::kill(-root, SIGKILL);
  for (const auto& [pid, start] : victims) {
    auto st = read_proc_stat(pid);
    if (st && st->start_time == start) ::kill(pid, SIGKILL);
  }

  // SIGKILL is not instant: wait (bounded) until every one has ended. A zombie
  // has ended; reaping it is its parent's business.
  for (int round = 0; round < 500; ++round) {
    bool any_running = false;
    for (const auto& [pid, start] : victims) {
      auto st = read_proc_stat(pid);
      if (st && st->start_time == start && !has_ended(st->state)) {
        any_running = true;
        break;
      }
    }
    if (!any_running) return;
    ::usleep(10'000);
  }
}
}  // namespace

void kill_process_tree(ProcessId id) {
  if (id == 0 || id > static_cast<ProcessId>(std::numeric_limits<pid_t>::max())) return;
  kill_tree_of(static_cast<pid_t>(id), {});
}

void ProcessTree::kill_tree() const {
  if (!m_state) return;
  // Held through the kill: the child cannot be reaped, and its id reused,
  // while its group is signalled.
  std::lock_guard lock(m_state->mutex);
  kill_tree_of(m_state->leader, m_state->pipes);
}

ProcessId ProcessTree::root() const {
  if (!m_state) return 0;
  std::lock_guard lock(m_state->mutex);
  return static_cast<ProcessId>(m_state->leader);
}

bool process_running(ProcessId id) {
  if (id == 0 || id > static_cast<ProcessId>(std::numeric_limits<pid_t>::max())) return false;
  auto st = read_proc_stat(static_cast<pid_t>(id));
  return st && !has_ended(st->state);
}

}  // namespace platform
