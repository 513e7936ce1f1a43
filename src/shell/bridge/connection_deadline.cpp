#include "shell/bridge/connection_deadline.h"

#include <fmt/format.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace shell {

thread_local DeadlineQueue::Connection* DeadlineQueue::t_current = nullptr;

namespace {

// How often the watcher looks at the clock when nothing arrives.
constexpr int WATCH_INTERVAL_MS = 250;

[[noreturn]] void give_up(const char* what) {
  std::fprintf(stderr, "qm4-launcher-bridge: cannot make the connection watcher's %s\n", what);
  std::_Exit(101);
}

#ifdef _WIN32

// Windows has no low-water mark for a socket's reads: a connection whose head
// is partly in would be ready at once again. It is left out of the watcher's
// wait and looked at this often instead, so pieces of a head that arrive
// within one such interval count as one.
constexpr bool LOW_WATER_MARKS = false;
constexpr int PARTIAL_HEAD_INTERVAL_MS = 10;

thread_local SOCKET t_accepted = INVALID_SOCKET;

// A connection's peer port (plus one, so that none is 0): unique among the
// connections open on our port at one time, which all come from 127.0.0.1.
std::uint64_t socket_identity(socket_t fd) {
  sockaddr_in address{};
  int size = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET) return 0;
  return std::uint64_t{ntohs(address.sin_port)} + 1;
}

bool readable_now(socket_t fd) {
  pollfd p{fd, POLLIN, 0};
  return ::WSAPoll(&p, 1, 0) > 0;
}

// Looks at what has arrived without taking it: the count, 0 at the end of
// the stream or on an error, -1 when nothing is there yet.
long peek(socket_t fd, char* buffer, std::size_t size) {
  if (!readable_now(fd)) return -1;
  int n = ::recv(fd, buffer, static_cast<int>(size), MSG_PEEK);
  if (n < 0) return ::WSAGetLastError() == WSAEWOULDBLOCK || ::WSAGetLastError() == WSAEINTR ? -1 : 0;
  return n;
}

long take(socket_t fd, char* buffer, std::size_t size) {
  if (!readable_now(fd)) return -1;
  return ::recv(fd, buffer, static_cast<int>(size), 0);
}

void send_now(socket_t fd, const std::string& bytes) {
  [[maybe_unused]] auto sent = ::send(fd, bytes.data(), static_cast<int>(bytes.size()), 0);
}

void set_low_water(socket_t, int) {}

void shut(socket_t fd) { ::shutdown(fd, SD_BOTH); }

int wait_for(pollfd* fds, std::size_t count, int timeout_ms) {
  return ::WSAPoll(fds, static_cast<ULONG>(count), timeout_ms);
}

#else

constexpr bool LOW_WATER_MARKS = true;
constexpr int PARTIAL_HEAD_INTERVAL_MS = WATCH_INTERVAL_MS;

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

std::uint64_t socket_identity(int fd) {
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
    std::uint64_t inode = socket_identity(fd);
    if (inode != 0 && local_port(fd) == port && visit(fd, inode)) break;
  }
  ::closedir(dir);
}

long peek(int fd, char* buffer, std::size_t size) {
  ssize_t n = ::recv(fd, buffer, size, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : 0;
  return static_cast<long>(n);
}

long take(int fd, char* buffer, std::size_t size) { return static_cast<long>(::recv(fd, buffer, size, MSG_DONTWAIT)); }

void send_now(int fd, const std::string& bytes) {
  [[maybe_unused]] auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void set_low_water(int fd, int bytes) { (void)::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes); }

void shut(int fd) { ::shutdown(fd, SHUT_RDWR); }

int wait_for(pollfd* fds, std::size_t count, int timeout_ms) { return ::poll(fds, count, timeout_ms); }

#endif

}  // namespace

// Wakes the watcher from its wait: a pipe here, a loopback datagram socket
// that sends to itself on Windows (which waits on sockets only).
class DeadlineQueue::Wake {
 public:
  Wake() {
#ifdef _WIN32
    m_socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    u_long nonblocking = 1;
    if (m_socket == INVALID_SOCKET || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::connect(m_socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::ioctlsocket(m_socket, FIONBIO, &nonblocking) != 0)
      give_up("wake-up socket");
#else
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) give_up("pipe");
#endif
  }
  ~Wake() {
#ifdef _WIN32
    ::closesocket(m_socket);
#else
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
#endif
  }
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;

  socket_t fd() const {
#ifdef _WIN32
    return m_socket;
#else
    return m_pipe[0];
#endif
  }

  void signal() {
    char byte = 1;
#ifdef _WIN32
    [[maybe_unused]] auto n = ::send(m_socket, &byte, 1, 0);
#else
    [[maybe_unused]] auto n = ::write(m_pipe[1], &byte, 1);
#endif
  }

  void drain() {
    char drain[64];
#ifdef _WIN32
    while (::recv(m_socket, drain, sizeof drain, 0) > 0) {
    }
#else
    while (::read(m_pipe[0], drain, sizeof drain) > 0) {
    }
#endif
  }

 private:
#ifdef _WIN32
  SOCKET m_socket = INVALID_SOCKET;
#else
  int m_pipe[2] = {-1, -1};
#endif
};

#ifdef _WIN32

bool widen_listen_queue(int) {
  // The queue is as wide as the system allows from the start (see http.h).
  return true;
}

#else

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

#endif

DeadlineQueue::DeadlineQueue(std::size_t threads, int port, ConnectionLimits limits, HeadRules head)
    : m_pool(threads),
      m_port(port),
      m_limits(limits),
      m_head(std::move(head)),
      m_head_buffer(m_head.bytes + 1),
      m_wake(std::make_unique<Wake>()) {
  m_watcher = std::thread([this] { watch(); });
}

DeadlineQueue::~DeadlineQueue() { stop_watcher(); }

// The listening thread hands each accepted connection over at once, before
// it accepts the next, so the one connected socket on our port that is not
// known yet is the one this task serves (on Windows: the one the listening
// thread's accept has just answered).
std::shared_ptr<DeadlineQueue::Connection> DeadlineQueue::find_new_connection() {
  std::shared_ptr<Connection> found;
  auto take_it = [&](socket_t fd, std::uint64_t identity) {
    found = std::make_shared<Connection>();
    found->fd = fd;
    found->identity = identity;
    found->since = std::chrono::steady_clock::now();
  };
#ifdef _WIN32
  SOCKET fd = std::exchange(t_accepted, INVALID_SOCKET);
  if (std::uint64_t identity = fd == INVALID_SOCKET ? 0 : socket_identity(fd); identity != 0) take_it(fd, identity);
#else
  visit_sockets_on(m_port, [&](int fd, std::uint64_t inode) {
    if (!connected(fd)) return false;
    for (const auto& open : m_open)
      if (open->identity == inode) return false;
    take_it(fd, inode);
    return true;
  });
#endif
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
  if (connection.fd != INVALID_SOCKET && socket_identity(connection.fd) == connection.identity) shut(connection.fd);
  connection.fd = INVALID_SOCKET;
}

// Looks at what has arrived of a waiting connection's head, leaving it in
// the socket for the server to read: a complete head takes a thread, a bad
// one is answered and closed, a partial one waits for more. Called with the
// mutex held, on the watcher.
void DeadlineQueue::look_at_head(const std::shared_ptr<Connection>& connection,
                                 std::chrono::steady_clock::time_point now) {
  const socket_t fd = connection->fd;
  long n = peek(fd, m_head_buffer.data(), m_head_buffer.size());
  if (n < 0) return;
  // The end of the stream, or an error: the thread reads it and closes.
  if (n == 0) return start(connection);
  // Nothing new since the last look (where nothing tells us when more comes).
  if (static_cast<std::size_t>(n) == connection->head_seen) return;
  connection->head_seen = static_cast<std::size_t>(n);
  HeadCheck check = check_request_head(std::string_view(m_head_buffer.data(), static_cast<std::size_t>(n)), m_head);
  if (check.verdict == HeadCheck::Verdict::refused)
    return refuse(connection, refusal_answer(check.status, check.reason));
  if (check.verdict == HeadCheck::Verdict::complete) {
    set_low_water(fd, 1);
    return start(connection);
  }
  if (++connection->head_pieces > m_limits.head_pieces)
    return refuse(connection, refusal_answer(400, fmt::format("a request's head arrives in at most {} pieces",
                                                              m_limits.head_pieces)));
  if (connection->head_began == std::chrono::steady_clock::time_point{}) connection->head_began = now;
  // Woken again only once more than what is here has arrived (or the end).
  set_low_water(fd, static_cast<int>(n) + 1);
}

// Answers a waiting connection and ends it. What has arrived is read first:
// closing a socket with unread bytes resets the connection, which could
// overtake the answer. Called with the mutex held.
void DeadlineQueue::refuse(const std::shared_ptr<Connection>& connection, const std::string& answer) {
  const socket_t fd = connection->fd;
  for (std::size_t drained = 0; drained < (std::size_t{1} << 20);) {
    long n = take(fd, m_head_buffer.data(), m_head_buffer.size());
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  send_now(fd, answer);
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

void DeadlineQueue::wake() { m_wake->signal(); }

void DeadlineQueue::watch() {
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Connection>> polled;
  for (;;) {
    fds.assign(1, pollfd{m_wake->fd(), POLLIN, 0});
    polled.clear();
    // Connections whose head is partly in, where they cannot wake us.
    std::vector<std::shared_ptr<Connection>> partial;
    {
      std::lock_guard lock(m_mutex);
      if (m_stopping) return;
      // Only this thread starts a waiting connection (the shutdown stops it
      // first), so these descriptors stay open while polled.
      for (const auto& connection : m_waiting) {
        if (!LOW_WATER_MARKS && connection->head_seen > 0) {
          partial.push_back(connection);
          continue;
        }
        fds.push_back(pollfd{connection->fd, POLLIN, 0});
        polled.push_back(connection);
      }
    }
    int ready = wait_for(fds.data(), fds.size(), partial.empty() ? WATCH_INTERVAL_MS : PARTIAL_HEAD_INTERVAL_MS);
    if (ready > 0 && fds[0].revents != 0) m_wake->drain();

    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    const auto now = std::chrono::steady_clock::now();
    // Connections whose head (or end) has arrived take a thread.
    for (std::size_t i = 0; ready > 0 && i < polled.size(); ++i)
      if (fds[i + 1].revents != 0 && polled[i]->serve) look_at_head(polled[i], now);
    for (const auto& connection : partial)
      if (connection->serve) look_at_head(connection, now);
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
      if (!open->running || open->exempt.load() || open->fd == INVALID_SOCKET || now - open->since < m_limits.request)
        continue;
      cut(*open);
    }
  }
}

}  // namespace shell

#ifdef _WIN32
SOCKET qm4_bridge_accept(SOCKET listening, sockaddr* address, int* size) {
  SOCKET accepted = ::accept(listening, address, size);
  shell::t_accepted = accepted;
  return accepted;
}
#endif
