#pragma once
// Failures are values: a Result carries either the value or the sentence that
// reaches the page unchanged; an Outcome (platform/error.h) carries the
// structured error of a system call instead. Both are Checked, so a caller
// that drops one gets a compiler warning, which the developer build turns
// into an error: a failure is handled, passed on or dropped in so many words.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

// std::expected that must not be ignored. It adds nothing else: everything
// std::expected offers works, and a std::expected converts back.
template <typename T, typename E>
class [[nodiscard]] Checked : public std::expected<T, E> {
 public:
  using Base = std::expected<T, E>;
  using Base::Base;
  Checked() = default;
  Checked(const Base& base) : Base(base) {}
  Checked(Base&& base) : Base(std::move(base)) {}

  // GCC 12's std::expected comparison with a value also matches another
  // expected and recurses while checking its own constraint; comparing two
  // Checked values directly settles the overload first.
  friend bool operator==(const Checked& a, const Checked& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
  // A value or a std::unexpected on the right compares as std::expected does.
  template <typename U>
  requires(!std::is_base_of_v<Base, U>) friend bool operator==(const Checked& a, const U& other) {
    return static_cast<const Base&>(a) == other;
  }
};

// Must-check, as every Checked: a function that returns one needs no
// [[nodiscard]] of its own.
template <typename T>
using Result = Checked<T, std::string>;

// A Result<void> that succeeded.
inline Result<void> ok() { return {}; }

// A failed Result from a finished sentence; fail() in platform/fail.h words it
// from a template.
inline std::unexpected<std::string> fail_text(std::string text) { return std::unexpected(std::move(text)); }
