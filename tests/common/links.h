#pragma once
// Symbolic links in test fixtures. The Windows test programs run under wine,
// which makes none (its CreateSymbolicLinkW makes nothing), so a case that
// needs one is skipped there; a case that only uses one on the side asks
// LINKS_AVAILABLE and builds its fixture without it.

#include <gtest/gtest.h>

namespace test_support {

#ifdef _WIN32
inline constexpr bool LINKS_AVAILABLE = false;
#else
inline constexpr bool LINKS_AVAILABLE = true;
#endif

}  // namespace test_support

// Ends the calling test as skipped where no symbolic link can be made.
#define QM4_SKIP_WITHOUT_LINKS()                                                        \
  do {                                                                                  \
    if (!test_support::LINKS_AVAILABLE) GTEST_SKIP() << "wine makes no symbolic links"; \
  } while (false)
