#pragma once
// Failures are values: a Result carries either the value or the sentence that
// reaches the page unchanged. A failed system call is a platform::Error
// (platform/error.h) first; it becomes such a sentence where it is shown.

#include <expected>
#include <string>

template <typename T>
using Result = std::expected<T, std::string>;

// A Result<void> that succeeded.
inline Result<void> ok() { return {}; }

// A failure whose sentence is made already; platform/fail.h formats one
// (`return fail("cannot write {}: {}", path, why)`).
inline std::unexpected<std::string> fail_text(std::string text) { return std::unexpected(std::move(text)); }
