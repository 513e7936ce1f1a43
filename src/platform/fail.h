#pragma once
// `fail("cannot write {}: {}", path, why)` builds a failed Result in one step.

#include <fmt/format.h>

#include "platform/result.h"

template <typename... Args>
std::unexpected<std::string> fail(fmt::format_string<Args...> text, Args&&... args) {
  return std::unexpected(fmt::format(text, std::forward<Args>(args)...));
}
