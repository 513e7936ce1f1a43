#include "shell/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(EventQueue, OneFlushPerBatchAndEveryEventInOrder) {
  shell::EventQueue<int> queue;
  EXPECT_TRUE(queue.add(1));
  EXPECT_FALSE(queue.add(2));
  EXPECT_FALSE(queue.add(3));
  EXPECT_EQ(queue.take(), (std::deque<int>{1, 2, 3}));
  // Taken: the next event needs a flush of its own, and nothing is taken twice.
  EXPECT_EQ(queue.take(), std::deque<int>{});
  EXPECT_TRUE(queue.add(4));
  EXPECT_EQ(queue.take(), std::deque<int>{4});
}

// Senders on several threads while the window's thread takes: each sender's
// events arrive in its order, none is lost, and every event added after a
// take has a flush scheduled for it.
TEST(EventQueue, KeepsEachSendersOrderAcrossThreads) {
  constexpr int SENDERS = 4, EACH = 2000;
  shell::EventQueue<std::pair<int, int>> queue;
  std::atomic<int> flushes_asked{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < SENDERS; ++s)
    senders.emplace_back([&, s] {
      for (int n = 0; n < EACH; ++n)
        if (queue.add({s, n})) flushes_asked.fetch_add(1);
    });
  std::vector<int> next(SENDERS, 0);
  int taken = 0, takes_with_events = 0;
  while (taken < SENDERS * EACH) {
    auto batch = queue.take();
    if (!batch.empty()) ++takes_with_events;
    for (auto [s, n] : batch) {
      ASSERT_EQ(n, next[s]) << "sender " << s;
      ++next[s];
      ++taken;
    }
    std::this_thread::yield();
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(queue.take(), (std::deque<std::pair<int, int>>{}));
  // Each batch that was taken had exactly one flush asked for it.
  EXPECT_EQ(flushes_asked.load(), takes_with_events);
}

}  // namespace
