#pragma once
// What a failed system call did, to what, and why: built where the call fails
// and rendered by whoever shows it. message() is the launcher's usual sentence
// ("cannot write /x/vemo.ini: No space left on device (os error 28)"); a
// caller that words its own sentence takes reason() alone instead of cutting
// a prefix off a finished text.

#include <expected>
#include <filesystem>
#include <string>

namespace platform {

struct Error {
  std::string action;  // the verb: "read", "write", "create", "replace", "remove", "copy", "start"...
  std::string target;  // what it was done to, usually a path in the platform's own text
  int code = 0;        // the errno; 0 when `detail` says why
  std::string detail;  // the reason where no errno gives one ("not a file")

  // "<strerror> (os error N)", or the detail.
  std::string reason() const;
  // "cannot {action} {target}: {reason}"
  std::string message() const;
};

// The error of the system call that just failed, from errno.
Error errno_error(std::string action, const std::filesystem::path& target);
Error os_error(std::string action, const std::filesystem::path& target, int code);

}  // namespace platform
