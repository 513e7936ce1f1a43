#include "shell/bridge/connection_deadline.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace shell {

thread_local DeadlineQueue::Connection* DeadlineQueue::t_current = nullptr;

namespace {

int local_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET) return 0;
  return ntohs(address.sin_port);
}

bool connected(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
}

std::uint64_t socket_inode(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_ino);
}

}  // namespace

DeadlineQueue::DeadlineQueue(std::size_t threads, int port, std::chrono::milliseconds deadline)
    : m_pool(threads), m_port(port), m_deadline(deadline), m_watcher([this] { watch(); }) {}

DeadlineQueue::~DeadlineQueue() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  if (m_watcher.joinable()) m_watcher.join();
}

// The listening thread hands each accepted connection over at once, before
// it accepts the next, so the one connected socket on our port that is not
// known yet is the one this task serves.
std::shared_ptr<DeadlineQueue::Connection> DeadlineQueue::find_new_connection() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return nullptr;
  std::shared_ptr<Connection> found;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    std::uint64_t inode = socket_inode(static_cast<int>(fd));
    if (inode == 0 || local_port(static_cast<int>(fd)) != m_port || !connected(static_cast<int>(fd))) continue;
    bool known = false;
    for (const auto& open : m_open) known = known || open->inode == inode;
    if (known) continue;
    found = std::make_shared<Connection>();
    found->fd = static_cast<int>(fd);
    found->inode = inode;
    found->accepted = std::chrono::steady_clock::now();
    break;
  }
  ::closedir(dir);
  return found;
}

void DeadlineQueue::enqueue(std::function<void()> fn) {
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(m_mutex);
    connection = find_new_connection();
    if (connection) m_open.push_back(connection);
  }
  m_wake.notify_all();
  m_pool.enqueue([this, fn = std::move(fn), connection] {
    t_current = connection.get();
    fn();
    t_current = nullptr;
    if (!connection) return;
    std::lock_guard lock(m_mutex);
    m_open.remove(connection);
  });
}

void DeadlineQueue::shutdown() { m_pool.shutdown(); }

void DeadlineQueue::exempt_current() {
  if (t_current) t_current->exempt.store(true);
}

void DeadlineQueue::watch() {
  std::unique_lock lock(m_mutex);
  while (!m_stopping) {
    m_wake.wait_for(lock, std::chrono::milliseconds(250));
    const auto now = std::chrono::steady_clock::now();
    for (auto& open : m_open) {
      if (open->exempt.load() || open->fd < 0 || now - open->accepted < m_deadline) continue;
      // The thread serving it wakes from its read with the end of the stream
      // and closes the socket itself. The number is checked against the
      // socket it named, in case the connection ended a moment ago.
      if (socket_inode(open->fd) == open->inode) ::shutdown(open->fd, SHUT_RDWR);
      open->fd = -1;
    }
  }
}

}  // namespace shell
