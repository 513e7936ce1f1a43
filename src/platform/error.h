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
#include <system_error>
#include <type_traits>
#include <utility>

#include "platform/result.h"

namespace platform {

// Whose numbering an error's code follows, so that its text is the one the
// system itself gives for it.
enum class ErrorKind {
  None,    // no code: `detail` says why
  Errno,   // the C library's error number (every system call on a POSIX system)
  System,  // the system's own code where it is not an errno (Windows' GetLastError)
};

struct Error {
  std::string action;  // the verb: "read", "write", "create", "replace", "remove", "copy", "start"...
  std::string target;  // what it was done to, usually a path as UTF-8 text
  ErrorKind kind = ErrorKind::None;
  int code = 0;        // in the numbering of `kind`; 0 when `detail` says why
  std::string detail;  // the reason where no code gives one ("not a file")

  // "<the system's text> (os error N)", or the detail.
  std::string reason() const;
  // "cannot {action} {target}: {reason}"; the reason alone without an action.
  // The one way from an error to the sentence that reaches the page.
  std::string message() const;

  friend bool operator==(const Error& error, std::string_view text) { return error.message() == text; }
  friend bool operator==(const Error&, const Error&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.message(); }
};

// A value or the error of the system call that failed. Must-check, as every
// Checked: a function that returns one needs no [[nodiscard]] of its own.
template <typename T>
using Outcome = Checked<T, Error>;

// The error of the system call that just failed, from errno.
Error errno_error(std::string action, const std::filesystem::path& target);
// An errno the caller kept.
Error os_error(std::string action, const std::filesystem::path& target, int code);
// A failure the system gave no code for; `target` is text already.
Error detail_error(std::string action, std::string target, std::string detail);

// The system's text for an errno: "<text> (os error N)", the form every
// message uses.
std::string os_error_text(int err);
// The system's text for a code of its own numbering (ErrorKind::System), in
// the same form.
std::string system_error_text(int code);
// The same for a std::error_code: the system's text for a system error, the
// category's own message for any other.
std::string error_text(const std::error_code& ec);

// The failed Result "cannot {action} {path}: {reason}", the path as UTF-8
// text, for a file-system call that failed with `ec` or for `reason` in words.
std::unexpected<std::string> fs_error(std::string_view action, const std::filesystem::path& path,
                                      const std::error_code& ec);
std::unexpected<std::string> fs_error(std::string_view action, const std::filesystem::path& path,
                                      std::string_view reason);

// An Outcome as a Result: the same value, or the error's message.
template <typename T>
Result<T> with_message(Outcome<T>&& outcome) {
  if (!outcome) return std::unexpected(outcome.error().message());
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*outcome);
}

}  // namespace platform

template <>
struct fmt::formatter<platform::Error> : fmt::formatter<std::string> {
  template <typename Context>
  auto format(const platform::Error& error, Context& ctx) const {
    return fmt::formatter<std::string>::format(error.message(), ctx);
  }
};
