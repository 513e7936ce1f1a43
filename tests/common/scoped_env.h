#pragma once
// Sets or clears environment variables for one test and puts the old values back.

#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace test_support {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const std::string& name, const char* value) {
    set(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!m_saved.contains(name)) {
      const char* old = ::getenv(name.c_str());
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    put(name, value);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : m_saved) put(name, value);
  }

 private:
  static void put(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // The C runtime passes the change on to the process's own environment;
    // an empty value removes the variable there, so an empty one cannot be set.
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
#endif
  }

  std::map<std::string, std::optional<std::string>> m_saved;
};

}  // namespace test_support
