#pragma once
// Failures are values: a Result carries either the value or the sentence that
// reaches the page unchanged.

#include <expected>
#include <string>

template <typename T>
using Result = std::expected<T, std::string>;

// A Result<void> that succeeded.
inline Result<void> ok() { return {}; }

// Shorthand for returning a failure: `return fail("cannot write {}: {}", ...)`
// lives in platform/fail.h where fmt is available; here only the raw form.
inline std::unexpected<std::string> fail_text(std::string text) { return std::unexpected(std::move(text)); }
