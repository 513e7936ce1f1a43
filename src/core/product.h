#pragma once
// The product's fixed names.

#include <string_view>

namespace core {

// The launcher's own executable, wherever it is needed (restart, update package).
inline constexpr std::string_view LAUNCHER_EXE = "qm4-launcher";
// Names the per-user configuration folder.
inline constexpr std::string_view APP_IDENTIFIER = "org.qm4va2.launcher";

}  // namespace core
