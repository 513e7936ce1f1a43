#include "platform/error.h"

#include <fmt/format.h>

#include <cerrno>

#include "platform/fs.h"

namespace platform {

std::string Error::reason() const { return code != 0 ? os_error_text(code) : detail; }

std::string Error::message() const { return fmt::format("cannot {} {}: {}", action, target, reason()); }

Error os_error(std::string action, const std::filesystem::path& target, int code) {
  return Error{std::move(action), target.string(), code, {}};
}

Error errno_error(std::string action, const std::filesystem::path& target) {
  return os_error(std::move(action), target, errno);
}

}  // namespace platform
