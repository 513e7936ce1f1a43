#pragma once
// The events a window shell has still to hand to its page. Any thread adds
// one; the window's thread takes them all at once, in the order they were
// added. One flush is scheduled for each batch, not one per event.

#include <deque>
#include <mutex>
#include <utility>

namespace shell {

template <class Event>
class EventQueue {
 public:
  // True when the caller must schedule a flush: none is pending yet.
  [[nodiscard]] bool add(Event event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
    return !std::exchange(m_flush_queued, true);
  }

  // Every event added so far; the next add schedules a flush again.
  std::deque<Event> take() {
    std::lock_guard lock(m_mutex);
    m_flush_queued = false;
    return std::exchange(m_events, {});
  }

 private:
  std::mutex m_mutex;
  std::deque<Event> m_events;
  bool m_flush_queued = false;
};

}  // namespace shell
