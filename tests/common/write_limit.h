#pragma once
// Makes every write that grows a file past `bytes` (by default: at all) fail
// with EFBIG ("File too large") while it lives: a write failure that holds for
// root too, where taking away permissions does not. A few bytes let a copy
// start and fail half-way.

#include <signal.h>
#include <sys/resource.h>

namespace test_support {

class WriteLimit {
 public:
  explicit WriteLimit(rlim_t bytes = 0) {
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    // Without this the kernel ends the process with SIGXFSZ instead.
    m_saved_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit none = m_saved;
    none.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~WriteLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    ::signal(SIGXFSZ, m_saved_handler);
  }
  WriteLimit(const WriteLimit&) = delete;
  WriteLimit& operator=(const WriteLimit&) = delete;

 private:
  rlimit m_saved{};
  sighandler_t m_saved_handler = SIG_DFL;
};

}  // namespace test_support
