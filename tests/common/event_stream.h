#pragma once
// The bridge's event stream read on a thread of its own: every event as its
// name and parsed payload, plus the raw text for wire-format checks. Waits are
// bounded and sleep on a condition variable; the reading stops when the
// stream ends or this object goes.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

class EventStream {
 public:
  using json = nlohmann::ordered_json;
  using Event = std::pair<std::string, json>;
  static constexpr std::chrono::seconds DEFAULT_WAIT{60};

  // Connects to GET /events of the bridge on `port` and waits (bounded) until
  // the stream is open, so no event sent after this returns is missed.
  EventStream(int port, std::string token) : m_client("127.0.0.1", port), m_token(std::move(token)) {
    m_client.set_read_timeout(300, 0);
    m_thread = std::thread([this] { read(); });
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_open || m_ended; }))
      ADD_FAILURE() << "the event stream did not open";
  }
  ~EventStream() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    // Shutting the socket ends a read in flight; repeated in case the
    // request had not started yet.
    std::unique_lock lock(m_mutex);
    while (!m_ended) {
      lock.unlock();
      m_client.stop();
      lock.lock();
      m_changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return m_ended; });
    }
    lock.unlock();
    m_thread.join();
  }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Waits (bounded) until `done(events so far)` holds; a test failure when
  // the time runs out or the stream ends first. Answers the events so far.
  template <typename Pred>
  std::vector<Event> wait_until(Pred done, std::chrono::milliseconds limit = DEFAULT_WAIT) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, limit, [&] { return done(m_events) || m_ended; }) || !done(m_events))
      ADD_FAILURE() << "the awaited events did not come; the stream so far:\n" << m_raw;
    return m_events;
  }
  // Waits (bounded) until an event named `name` whose payload satisfies
  // `match` has arrived.
  template <typename Match>
  std::vector<Event> wait_for_event(const std::string& name, Match match,
                                    std::chrono::milliseconds limit = DEFAULT_WAIT) {
    return wait_until(
        [&](const std::vector<Event>& events) {
          for (const auto& [n, payload] : events)
            if (n == name && match(payload)) return true;
          return false;
        },
        limit);
  }
  // Waits (bounded) until the bridge ends the stream (it ends with the bridge).
  void wait_end(std::chrono::milliseconds limit = DEFAULT_WAIT) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, limit, [&] { return m_ended; })) ADD_FAILURE() << "the event stream did not end";
  }

  std::vector<Event> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  // The payloads of the events named `name`, in order.
  std::vector<json> payloads(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    std::vector<json> out;
    for (const auto& [n, payload] : m_events)
      if (n == name) out.push_back(payload);
    return out;
  }
  std::string raw() const {
    std::lock_guard lock(m_mutex);
    return m_raw;
  }

 private:
  void read() {
    std::string pending;
    m_client.Get("/events?token=" + m_token, [&](const char* data, std::size_t size) {
      std::lock_guard lock(m_mutex);
      m_raw.append(data, size);
      pending.append(data, size);
      // Frames end in a blank line: "event: NAME", "data: JSON", or a comment.
      for (auto end = pending.find("\n\n"); end != std::string::npos; end = pending.find("\n\n")) {
        std::string frame = pending.substr(0, end);
        pending.erase(0, end + 2);
        std::string name, payload;
        std::size_t pos = 0;
        for (;;) {
          auto nl = frame.find('\n', pos);
          std::string line = frame.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
          if (line.starts_with(":")) m_open = true;
          if (line.starts_with("event: ")) name = line.substr(7);
          if (line.starts_with("data: ")) payload += line.substr(6);
          if (nl == std::string::npos) break;
          pos = nl + 1;
        }
        if (!name.empty()) m_events.emplace_back(name, json::parse(payload, nullptr, false));
      }
      m_changed.notify_all();
      return !m_stopping;
    });
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
  }

  httplib::Client m_client;
  std::string m_token;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
  bool m_ended = false;
  bool m_stopping = false;
  std::string m_raw;
  std::vector<Event> m_events;
  std::thread m_thread;  // last: it starts once everything it uses exists
};

}  // namespace test_support
