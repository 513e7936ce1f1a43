#include "shell/bridge/connection_deadline.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace shell {

thread_local DeadlineQueue::Connection* DeadlineQueue::t_current = nullptr;

namespace {

// How often the watcher looks at the clock when nothing arrives.
constexpr int WATCH_INTERVAL_MS = 250;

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

bool listening(int fd) {
  int value = 0;
  socklen_t size = sizeof value;
  return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &size) == 0 && value != 0;
}

// Calls `visit(fd, inode)` for each of our sockets bound to 127.0.0.1:`port`
// until it answers true (none where the descriptors cannot be listed).
template <class Visit>
void visit_sockets_on(int port, Visit visit) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long number = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || number == ::dirfd(dir)) continue;
    int fd = static_cast<int>(number);
    std::uint64_t inode = socket_inode(fd);
    if (inode != 0 && local_port(fd) == port && visit(fd, inode)) break;
  }
  ::closedir(dir);
}

}  // namespace

bool widen_listen_queue(int port) {
  bool widened = false;
  visit_sockets_on(port, [&](int fd, std::uint64_t) {
    if (!listening(fd)) return false;
    // Listening again on a listening socket only sets its queue's length.
    widened = ::listen(fd, SOMAXCONN) == 0;
    return true;
  });
  return widened;
}

DeadlineQueue::DeadlineQueue(std::size_t threads, int port, ConnectionLimits limits, HeadRules head)
    : m_pool(threads), m_port(port), m_limits(limits), m_head(std::move(head)), m_head_buffer(m_head.bytes + 1) {
  if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "qm4-launcher-bridge: cannot make the connection watcher's pipe\n");
    std::_Exit(101);
  }
  m_watcher = std::thread([this] { watch(); });
}

DeadlineQueue::~DeadlineQueue() {
  stop_watcher();
  ::close(m_wake[0]);
  ::close(m_wake[1]);
}

// The listening thread hands each accepted connection over at once, before
// it accepts the next, so the one connected socket on our port that is not
// known yet is the one this task serves.
std::shared_ptr<DeadlineQueue::Connection> DeadlineQueue::find_new_connection() {
  std::shared_ptr<Connection> found;
  visit_sockets_on(m_port, [&](int fd, std::uint64_t inode) {
    if (!connected(fd)) return false;
    for (const auto& open : m_open)
      if (open->inode == inode) return false;
    found = std::make_shared<Connection>();
    found->fd = fd;
    found->inode = inode;
    found->since = std::chrono::steady_clock::now();
    return true;
  });
  return found;
}

void DeadlineQueue::enqueue(std::function<void()> fn) {
  {
    std::lock_guard lock(m_mutex);
    if (auto connection = find_new_connection(); connection && !m_stopping) {
      connection->serve = std::move(fn);
      m_open.push_back(connection);
      m_waiting.push_back(std::move(connection));
      fn = nullptr;
    }
  }
  // A connection we cannot tell apart is served at once, without limits.
  if (fn) {
    m_pool.enqueue(std::move(fn));
    return;
  }
  wake();
}

// Hands a connection to the pool; its request's deadline starts when a
// thread takes it. Called with the mutex held.
void DeadlineQueue::start(const std::shared_ptr<Connection>& connection) {
  if (!connection->serve) return;
  m_waiting.remove(connection);
  m_pool.enqueue([this, fn = std::move(connection->serve), connection] {
    {
      std::lock_guard lock(m_mutex);
      connection->since = std::chrono::steady_clock::now();
      connection->running = true;
    }
    t_current = connection.get();
    fn();
    t_current = nullptr;
    std::lock_guard lock(m_mutex);
    m_open.remove(connection);
  });
  connection->serve = nullptr;
}

// Ends a waiting connection: served at once, its thread reads the end of
// the stream and closes the socket. Called with the mutex held.
void DeadlineQueue::end_waiting(const std::shared_ptr<Connection>& connection) {
  cut(*connection);
  start(connection);
}

// Ends a connection: the thread serving it (now or once started) reads the
// end of the stream and closes the socket itself. The number is checked
// against the socket it named, in case the connection ended a moment ago.
// Called with the mutex held.
void DeadlineQueue::cut(Connection& connection) {
  if (connection.fd >= 0 && socket_inode(connection.fd) == connection.inode) ::shutdown(connection.fd, SHUT_RDWR);
  connection.fd = -1;
}

// Looks at what has arrived of a waiting connection's head, leaving it in
// the socket for the server to read: a complete head takes a thread, a bad
// one is answered and closed, a partial one waits for more. Called with the
// mutex held, on the watcher.
void DeadlineQueue::look_at_head(const std::shared_ptr<Connection>& connection,
                                 std::chrono::steady_clock::time_point now) {
  const int fd = connection->fd;
  ssize_t n = ::recv(fd, m_head_buffer.data(), m_head_buffer.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  // The end of the stream, or an error: the thread reads it and closes.
  if (n <= 0) return start(connection);
  HeadCheck check = check_request_head(std::string_view(m_head_buffer.data(), static_cast<std::size_t>(n)), m_head);
  if (check.verdict == HeadCheck::Verdict::refused)
    return refuse(connection, refusal_answer(check.status, check.reason));
  if (check.verdict == HeadCheck::Verdict::complete) {
    int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    return start(connection);
  }
  if (++connection->head_pieces > m_limits.head_pieces)
    return refuse(connection, refusal_answer(400, fmt::format("a request's head arrives in at most {} pieces",
                                                              m_limits.head_pieces)));
  if (connection->head_began == std::chrono::steady_clock::time_point{}) connection->head_began = now;
  // Woken again only once more than what is here has arrived (or the end).
  int more = static_cast<int>(n) + 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &more, sizeof more);
}

// Answers a waiting connection and ends it. What has arrived is read first:
// closing a socket with unread bytes resets the connection, which could
// overtake the answer. Called with the mutex held.
void DeadlineQueue::refuse(const std::shared_ptr<Connection>& connection, const std::string& answer) {
  const int fd = connection->fd;
  for (std::size_t drained = 0; drained < (std::size_t{1} << 20);) {
    ssize_t n = ::recv(fd, m_head_buffer.data(), m_head_buffer.size(), MSG_DONTWAIT);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  [[maybe_unused]] auto sent = ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  end_waiting(connection);
}

void DeadlineQueue::stop_watcher() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  wake();
  if (m_watcher.joinable()) m_watcher.join();
}

void DeadlineQueue::shutdown() {
  stop_watcher();
  {
    // Connections still waiting are ended, so their sockets close.
    std::lock_guard lock(m_mutex);
    while (!m_waiting.empty()) end_waiting(m_waiting.front());
  }
  m_pool.shutdown();
}

void DeadlineQueue::exempt_current() {
  if (t_current) t_current->exempt.store(true);
}

void DeadlineQueue::wake() {
  char byte = 1;
  [[maybe_unused]] auto n = ::write(m_wake[1], &byte, 1);
}

void DeadlineQueue::watch() {
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Connection>> polled;
  for (;;) {
    fds.assign(1, pollfd{m_wake[0], POLLIN, 0});
    polled.clear();
    {
      std::lock_guard lock(m_mutex);
      if (m_stopping) return;
      // Only this thread starts a waiting connection (the shutdown stops it
      // first), so these descriptors stay open while polled.
      for (const auto& connection : m_waiting) {
        fds.push_back(pollfd{connection->fd, POLLIN, 0});
        polled.push_back(connection);
      }
    }
    int ready = ::poll(fds.data(), fds.size(), WATCH_INTERVAL_MS);
    if (ready > 0 && fds[0].revents != 0) {
      char drain[64];
      while (::read(m_wake[0], drain, sizeof drain) > 0) {
      }
    }

    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    const auto now = std::chrono::steady_clock::now();
    // Connections whose head (or end) has arrived take a thread.
    for (std::size_t i = 0; ready > 0 && i < polled.size(); ++i)
      if (fds[i + 1].revents != 0 && polled[i]->serve) look_at_head(polled[i], now);
    // Those that waited too long, or the longest waiting beyond the limit,
    // are ended.
    while (!m_waiting.empty() &&
           (m_waiting.size() > m_limits.waiting || now - m_waiting.front()->since >= m_limits.idle))
      end_waiting(m_waiting.front());
    // So are those whose head takes too long to arrive,
    std::vector<std::shared_ptr<Connection>> late;
    for (const auto& waiting : m_waiting)
      if (waiting->head_began != std::chrono::steady_clock::time_point{} &&
          now - waiting->head_began >= m_limits.request)
        late.push_back(waiting);
    for (const auto& connection : late) end_waiting(connection);
    // and requests that take too long to arrive are cut off.
    for (auto& open : m_open) {
      if (!open->running || open->exempt.load() || open->fd < 0 || now - open->since < m_limits.request) continue;
      cut(*open);
    }
  }
}

}  // namespace shell
