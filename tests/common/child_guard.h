#pragma once
// A child a test owns: when the guard goes (a failed assertion included), the
// child's whole process tree is killed and the child reaped, so no test leaves
// a process running or waits on one that a broken kill left alive.

#include <utility>

#include "platform/process.h"

namespace test_support {

class ChildGuard {
 public:
  ChildGuard() = default;
  explicit ChildGuard(platform::Child child) : m_child(std::move(child)) {}
  ChildGuard(ChildGuard&&) = default;
  ChildGuard& operator=(ChildGuard&& other) noexcept {
    if (this != &other) {
      end();
      m_child = std::move(other.m_child);
    }
    return *this;
  }
  ~ChildGuard() { end(); }

  platform::Child& operator*() { return m_child; }
  platform::Child* operator->() { return &m_child; }

  // Kills what still runs and reaps the child; nothing when it was reaped already.
  void end() {
    if (m_child.id() == 0) return;
    auto ended = m_child.try_wait();
    if (ended && *ended) return;
    // Unreaped, so the id cannot have passed to another process yet.
    platform::kill_process_tree(m_child.id());
    (void)m_child.wait();
  }

 private:
  platform::Child m_child;
};

}  // namespace test_support
