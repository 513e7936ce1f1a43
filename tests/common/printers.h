#pragma once
// How a failing assertion shows the launcher's records. Without these,
// googletest prints a record it does not know as its raw bytes, and the
// message hides which field differed. Each printer sits in its record's
// namespace, where googletest looks for it.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/config.h"
#include "platform/result.h"
#include "update/install.h"

namespace core {

// The record as its JSON form, every field by name.
inline void PrintTo(const Config& config, std::ostream* out) { *out << json(config).dump(); }

}  // namespace core

namespace update {

inline void PrintTo(const RebuildDecision& decision, std::ostream* out) {
  *out << "{rebuild: " << (decision.rebuild ? (*decision.rebuild ? "yes" : "no") : "undecided")
       << ", reason: " << ::testing::PrintToString(decision.reason) << "}";
}

}  // namespace update

// A value or the failure's text (the dispatcher's answer is a Result<json>);
// a JSON value prints as its text.
template <typename T, typename E>
void PrintTo(const Checked<T, E>& result, std::ostream* out) {
  if (!result) {
    *out << "error " << ::testing::PrintToString(result.error());
  } else if constexpr (std::is_void_v<T>) {
    *out << "ok";
  } else if constexpr (requires { result->dump(); }) {
    *out << "value " << result->dump();
  } else {
    *out << "value " << ::testing::PrintToString(*result);
  }
}
