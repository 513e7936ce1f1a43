#include "platform/thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace {

int own_nice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

TEST(Thread, LoweredPriorityIsTheCallingThreadsOnly) {
  const int before = own_nice();
  int lowered = 0;
  std::thread([&] {
    platform::lower_thread_priority();
    lowered = own_nice();
  }).join();
  EXPECT_EQ(lowered, std::min(before + 10, 19));
  EXPECT_EQ(own_nice(), before);
}

}  // namespace
