#include "platform/thread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

int own_nice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

// Lowered also means a batch thread, which does not preempt the child whose
// line woke it.
TEST(Thread, LoweredPriorityIsTheCallingThreadsOnly) {
  const int before = own_nice();
  const int policy = ::sched_getscheduler(0);
  int lowered = 0;
  int lowered_policy = -1;
  std::thread([&] {
    platform::lower_thread_priority();
    lowered = own_nice();
    lowered_policy = ::sched_getscheduler(0);
  }).join();
  EXPECT_EQ(lowered, std::min(before + 10, 19));
  EXPECT_EQ(lowered_policy, SCHED_BATCH);
  EXPECT_EQ(own_nice(), before);
  EXPECT_EQ(::sched_getscheduler(0), policy);
}

TEST(Thread, AThrowEndsTheDetachedThreadAloneAndIsHandedOn) {
  std::promise<std::string> told;
  platform::start_detached([] { throw std::runtime_error("broken on purpose"); },
                           [&told](std::string_view why) { told.set_value(std::string(why)); });
  auto answer = told.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), "broken on purpose");
  // Without a handler the thread ends quietly too; the process goes on.
  std::promise<void> ran;
  platform::start_detached([&ran] {
    ran.set_value();
    throw 42;
  });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
