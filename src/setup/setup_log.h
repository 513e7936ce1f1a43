#pragma once
// The log side of a run: when a batch of lines goes out, and the bounded ring
// of recent lines the setup view shows.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "setup/state.h"

namespace setup {

using SteadyTime = std::chrono::steady_clock::time_point;

// Lines wait here until a batch is due: more than 250 ms since the previous
// batch, or more than 200 lines waiting. The caller passes the time, so the
// rule runs on any clock.
class LogBatcher {
 public:
  static constexpr std::chrono::milliseconds INTERVAL{250};
  static constexpr std::size_t MAX_WAITING = 200;

  explicit LogBatcher(SteadyTime now) : m_last_sent(now) {}

  void add(std::string line) { m_waiting.push_back(std::move(line)); }
  bool empty() const { return m_waiting.empty(); }
  // Asked after each line and after each receive timeout: the batch to send
  // now (which restarts the interval), or an empty list.
  std::vector<std::string> take_due(SteadyTime now);
  // Whatever waits, due or not (the end of a run).
  std::vector<std::string> take_all();

 private:
  std::vector<std::string> m_waiting;
  SteadyTime m_last_sent;
};

// Appends `lines` to the ring and drops the oldest beyond `limit`.
void append_to_ring(std::deque<std::string>& ring, const std::vector<std::string>& lines,
                    std::size_t limit = LOG_RING_LINES);

}  // namespace setup
