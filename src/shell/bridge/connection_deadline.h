#pragma once
// The bridge's worker pool, with limits for each connection. A connection
// takes a thread of the pool only once the head of its request is wholly in:
// a browser opens connections ahead of its requests and may leave one unused
// for up to a minute (Chromium keeps an unused connection for 60 s), and
// such a connection must neither hold a thread nor be closed under the
// browser's feet; and clients that send a byte and then nothing must not
// take every thread from the page's calls. Heads are looked at where they
// arrive, without being taken from the socket, and judged as they grow (see
// request_head.h). Once a request has begun it must be wholly in within a
// deadline, so a client that sends it slowly is cut off instead of holding
// a thread or a place among the waiting for as long as it likes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/bridge/http.h"
#include "shell/bridge/request_head.h"

namespace shell {

struct ConnectionLimits {
  // How long a connection may wait for its first byte.
  std::chrono::milliseconds idle;
  // How long a request may take to arrive, from its first byte.
  std::chrono::milliseconds request;
  // How many connections may wait at once (for a first byte or the rest of
  // their head); beyond it the longest waiting one is closed.
  std::size_t waiting;
  // In how many pieces a head may arrive: each piece has the whole head so
  // far looked at again.
  std::size_t head_pieces;
};

// The HTTP library listens with a queue of five connections, and a browser
// opens six at once: a connection that finds the queue full waits a second
// for its next try, and the browser opens spare ones meanwhile. Widens the
// queue of the socket listening on 127.0.0.1:`port`; false if none is found.
bool widen_listen_queue(int port);

class DeadlineQueue final : public httplib::TaskQueue {
 public:
  // `port`: the bridge's own, which tells its connections from other sockets.
  DeadlineQueue(std::size_t threads, int port, ConnectionLimits limits, HeadRules head);
  ~DeadlineQueue() override;

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

  // Called on a connection's own thread once its request is wholly read and
  // it may take as long as it needs (a command, an event stream): the
  // deadline no longer applies to it.
  static void exempt_current();

 private:
  struct Connection {
    socket_t fd = INVALID_SOCKET;  // INVALID_SOCKET once cut off
    // Tells this connection's socket from a later one that got its number.
    std::uint64_t identity = 0;
    // When it was accepted, then when a thread of the pool began serving it.
    std::chrono::steady_clock::time_point since;
    // Serves the connection; empty once handed to the pool.
    std::function<void()> serve;
    // When the first byte of its head arrived (the epoch until then), and in
    // how many pieces the head has come so far.
    std::chrono::steady_clock::time_point head_began{};
    std::size_t head_pieces = 0;
    // How much of the head had arrived when it was last looked at.
    std::size_t head_seen = 0;
    // Whether a thread of the pool serves it: its deadline runs from then,
    // not while it waits in the pool's queue behind busy threads.
    bool running = false;
    std::atomic<bool> exempt{false};
  };
  std::shared_ptr<Connection> find_new_connection();
  void start(const std::shared_ptr<Connection>& connection);
  void cut(Connection& connection);
  void end_waiting(const std::shared_ptr<Connection>& connection);
  void look_at_head(const std::shared_ptr<Connection>& connection, std::chrono::steady_clock::time_point now);
  void refuse(const std::shared_ptr<Connection>& connection, const std::string& answer);
  void stop_watcher();
  void watch();
  void wake();

  httplib::ThreadPool m_pool;
  int m_port;
  ConnectionLimits m_limits;
  HeadRules m_head;
  std::vector<char> m_head_buffer;  // the watcher's alone
  class Wake;
  std::unique_ptr<Wake> m_wake;
  std::mutex m_mutex;
  bool m_stopping = false;
  std::list<std::shared_ptr<Connection>> m_open;     // every connection not yet closed
  std::list<std::shared_ptr<Connection>> m_waiting;  // those still waiting for their first byte
  std::thread m_watcher;

  static thread_local Connection* t_current;
};

}  // namespace shell
