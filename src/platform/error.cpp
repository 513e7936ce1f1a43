/*
 * Builds errors and renders them as text. The Error factories only store the action, the target as
 * text and a code or detail; the system's wording is looked up when reason or message is called,
 * while fs_error formats its sentence at once.
 */
#include "platform/error.h"

#include <fmt/format.h>

#include <cerrno>

#include "platform/path.h"

namespace platform {

std::string Error::reason() const {
  switch (kind) {
    case ErrorKind::Errno:
      return os_error_text(code);
    case ErrorKind::System:
      return system_error_text(code);
    case ErrorKind::None:
      break;
  }
  return detail;
}

std::string Error::message() const {
  if (action.empty()) return reason();
  return fmt::format("cannot {} {}: {}", action, target, reason());
}

Error os_error(std::string action, const std::filesystem::path& target, int code) {
  return Error{std::move(action), to_utf8(target), ErrorKind::Errno, code, {}};
}

Error errno_error(std::string action, const std::filesystem::path& target) {
  // errno is copied into the argument before os_error converts the path, so that conversion cannot
  // change the code reported.
  return os_error(std::move(action), target, errno);
}

Error detail_error(std::string action, std::string target, std::string detail) {
  return Error{std::move(action), std::move(target), ErrorKind::None, 0, std::move(detail)};
}

std::unexpected<std::string> fs_error(std::string_view action, const std::filesystem::path& path,
                                      const std::error_code& ec) {
  // The temporary string from error_text lives until this statement ends, long enough for the view
  // to be formatted.
  return fs_error(action, path, error_text(ec));
}

std::unexpected<std::string> fs_error(std::string_view action, const std::filesystem::path& path,
                                      std::string_view reason) {
  return std::unexpected(fmt::format("cannot {} {}: {}", action, to_utf8(path), reason));
}

}  // namespace platform
