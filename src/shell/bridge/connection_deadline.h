#pragma once
// The bridge's worker pool, with a deadline for each connection: a client that
// sends its request slowly (or not at all) is cut off instead of holding one
// of the pool's threads for as long as it likes.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace shell {

class DeadlineQueue final : public httplib::TaskQueue {
 public:
  // `port`: the bridge's own, which tells its connections from other sockets.
  DeadlineQueue(std::size_t threads, int port, std::chrono::milliseconds deadline);
  ~DeadlineQueue() override;

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

  // Called on a connection's own thread once its request is wholly read and
  // it may take as long as it needs (a command, an event stream): the
  // deadline no longer applies to it.
  static void exempt_current();

 private:
  struct Connection {
    int fd = -1;
    std::uint64_t inode = 0;
    std::chrono::steady_clock::time_point accepted;
    std::atomic<bool> exempt{false};
  };
  std::shared_ptr<Connection> find_new_connection();
  void watch();

  httplib::ThreadPool m_pool;
  int m_port;
  std::chrono::milliseconds m_deadline;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stopping = false;
  std::list<std::shared_ptr<Connection>> m_open;
  std::thread m_watcher;

  static thread_local Connection* t_current;
};

}  // namespace shell
