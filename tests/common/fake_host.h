/*
 * Keeps what a test's subsystems ask of the shell in lists in memory, so the test can act first
 * and check afterwards. Calls append to an event list or to a list of operations written as text,
 * and dialogs also return the planted path. One mutex guards all of it, so calls may come from
 * other threads while the test reads copies. A dialog's answer has to be planted before the code
 * under test opens the dialog.
 */
#pragma once
// A shell stand-in for tests: records events, window operations, exit
// requests and dialog calls; dialogs answer what the test planted. It stands
// in for the window interfaces the subsystems take as well, and sink() is the
// event sink they take, recording into the same list.

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/events.h"
#include "desktop/openers.h"
#include "play/window.h"
#include "shell/host.h"

namespace test_support {

class FakeHost : public shell::Host, public play::MainWindow, public desktop::Window {
 public:
  // The returned function holds a plain pointer to this host, so the host must outlive every copy
  // of the sink.
  core::EventSink sink() {
    return [this](std::string_view event, const shell::json& payload) { emit(event, payload); };
  }
  void emit(std::string_view event, const shell::json& payload) override {
    std::lock_guard lock(m_mutex);
    // The name is copied because a string_view does not keep its text alive after the call.
    m_events.emplace_back(std::string(event), payload);
    m_changed.notify_all();
  }
  void request_exit(int code) override {
    std::lock_guard lock(m_mutex);
    // Only noted, as "exit 3" for code 3; the test process goes on running.
    m_ops.push_back("exit " + std::to_string(code));
  }
  void minimize() override { record("minimize"); }
  void unminimize() override { record("unminimize"); }
  void focus() override { record("focus"); }
  std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                   const std::optional<std::filesystem::path>& start) override {
    // Logged before the lock below is taken: record() locks the same non-recursive mutex. Without
    // a start folder the line ends in "-".
    record("pick_folder " + title + " " + (start ? start->string() : "-"));
    std::lock_guard lock(m_mutex);
    return m_pick;
  }
  std::optional<std::filesystem::path> pick_file(const std::string& title, const shell::FileFilter& filter,
                                                 const std::optional<std::filesystem::path>& start) override {
    return picked_file(title, filter.name, filter.extensions, start);
  }
  std::optional<std::filesystem::path> pick_file(const std::string& title, const desktop::FileFilter& filter,
                                                 const std::optional<std::filesystem::path>& start) override {
    return picked_file(title, filter.name, filter.extensions, start);
  }

  // The answer is not used up: folder and file dialogs alike return it until another is planted,
  // and an empty optional before the first.
  void plant_pick(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(m_mutex);
    m_pick = std::move(path);
  }
  std::vector<std::pair<std::string, shell::json>> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  std::vector<std::string> ops() const {
    std::lock_guard lock(m_mutex);
    return m_ops;
  }
  // The extensions of each file dialog's filter, in call order.
  std::vector<std::vector<std::string>> file_filters() const {
    std::lock_guard lock(m_mutex);
    return m_filters;
  }
  // Waits (bounded) until at least `count` events have arrived.
  bool wait_for_events(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // Counts from the host's construction, as events are never removed: after two events, waiting
    // for one more takes a `count` of 3. False when the time runs out first.
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_events.size() >= count; });
  }

 private:
  // Both pick_file overloads end here, since their filter types differ but carry the same two
  // fields.
  std::optional<std::filesystem::path> picked_file(const std::string& title, const std::string& filter,
                                                   const std::vector<std::string>& extensions,
                                                   const std::optional<std::filesystem::path>& start) {
    record("pick_file " + title + " " + filter + " " + (start ? start->string() : "-"));
    std::lock_guard lock(m_mutex);
    m_filters.push_back(extensions);
    return m_pick;
  }
  void record(std::string op) {
    std::lock_guard lock(m_mutex);
    m_ops.push_back(std::move(op));
  }
  mutable std::mutex m_mutex;
  // Notified by emit() alone; a new operation wakes no waiter.
  std::condition_variable m_changed;
  std::vector<std::pair<std::string, shell::json>> m_events;
  std::vector<std::string> m_ops;
  // Folder dialogs add nothing here, so positions need not match those in m_ops.
  std::vector<std::vector<std::string>> m_filters;
  std::optional<std::filesystem::path> m_pick;
};

}  // namespace test_support
