#pragma once
// What a failed system call did, to what, and why: built where the call fails
// and rendered by whoever shows it. message() is the launcher's usual sentence
// ("cannot write /x/vemo.ini: No space left on device (os error 28)"); a
// caller that words its own sentence takes reason() alone instead of cutting
// a prefix off a finished text.

#include <fmt/format.h>

#include <expected>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

struct Error {
  std::string action;  // the verb: "read", "write", "create", "replace", "remove", "copy", "start"...
  std::string target;  // what it was done to, usually a path in the platform's own text
  int code = 0;        // the errno; 0 when `detail` says why
  std::string detail;  // the reason where no errno gives one ("not a file")

  // "<strerror> (os error N)", or the detail.
  std::string reason() const;
  // "cannot {action} {target}: {reason}"; the reason alone without an action.
  std::string message() const;

  // Where a sentence is all a caller passes on, the error is its message.
  operator std::string() const { return message(); }
  friend bool operator==(const Error& error, std::string_view text) { return error.message() == text; }
  friend bool operator==(const Error&, const Error&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.message(); }
};

// A value or the error of the system call that failed.
template <typename T>
using Outcome = Checked<T, Error>;

// The error of the system call that just failed, from errno.
Error errno_error(std::string action, const std::filesystem::path& target);
Error os_error(std::string action, const std::filesystem::path& target, int code);

}  // namespace platform

template <>
struct fmt::formatter<platform::Error> : fmt::formatter<std::string> {
  template <typename Context>
  auto format(const platform::Error& error, Context& ctx) const {
    return fmt::formatter<std::string>::format(error.message(), ctx);
  }
};
