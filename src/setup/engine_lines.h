#pragma once
// The road of the engine's output from its pipes to the worker: bytes are cut
// into lines, decoded, and sent through one queue that both reader threads
// feed and the worker drains.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/process.h"

namespace setup {

// One raw line (its final line feed already cut off) as the worker sees it:
// decoded, with every trailing carriage return removed.
std::string decode_line(std::string_view raw);

// Cuts a byte stream into raw lines at line feeds; a line may span reads.
class LineAssembler {
 public:
  // Calls `emit(std::string)` for each finished line in `bytes`; stops early
  // and answers false when `emit` does.
  template <typename Emit>
  bool feed(std::string_view bytes, Emit&& emit) {
    while (!bytes.empty()) {
      auto nl = bytes.find('\n');
      if (nl == std::string_view::npos) {
        m_partial.append(bytes);
        return true;
      }
      bool go_on;
      if (m_partial.empty()) {
        go_on = emit(decode_line(bytes.substr(0, nl)));
      } else {
        m_partial.append(bytes.substr(0, nl));
        go_on = emit(decode_line(m_partial));
        m_partial.clear();
      }
      if (!go_on) return false;
      bytes.remove_prefix(nl + 1);
    }
    return true;
  }
  // The last line when the stream ended without a line feed.
  std::optional<std::string> finish();

 private:
  std::string m_partial;
};

// One consumer, a fixed number of producers. Bounded, so a flood of output
// waits in the engine's pipe instead of in our memory.
class LineQueue {
 public:
  explicit LineQueue(int senders, std::size_t capacity = 8192) : m_senders(senders), m_capacity(capacity) {}

  // Blocks while the queue is full; false once the receiver has gone.
  bool send(std::string line);
  // The lines of one read at once: one lock and one wake-up for all of them.
  bool send_all(std::vector<std::string>& lines);
  // A producer is finished; the last one disconnects the queue.
  void drop_sender();
  // The receiver is gone: pending and later sends fail.
  void close_receiver();

  // After the first line arrives, the receiver waits this long at most for
  // this many to gather, so a flood of lines costs few wake-ups.
  static constexpr std::size_t GATHER_LINES = 256;
  static constexpr std::chrono::milliseconds GATHER_WAIT{2};

  struct Timeout {};
  struct Disconnected {};
  using Received = std::variant<std::string, Timeout, Disconnected>;
  // A line, or Timeout after `limit`, or Disconnected once every producer has
  // ended and the queue is empty.
  Received receive(std::chrono::milliseconds limit);

 private:
  std::mutex m_mutex;
  std::condition_variable m_readable;
  std::condition_variable m_writable;
  std::deque<std::string> m_lines;
  // The receiver's own lines, taken from m_lines in one go; only it uses them.
  std::deque<std::string> m_taken;
  int m_senders;
  std::size_t m_capacity;
  bool m_receiver_gone = false;
};

// The body of a reader thread: reads `pipe` through an 8 KiB buffer and sends
// each line into `queue` until the stream ends, a read fails, `stop` is
// stopped or the queue refuses. Closes the pipe and drops its sender before it
// returns.
void forward_pipe_lines(platform::OutputPipe& pipe, const platform::ReadStop& stop, LineQueue& queue);

}  // namespace setup
