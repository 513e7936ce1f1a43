#include "setup/setup_log.h"

#include <gtest/gtest.h>

namespace setup {
namespace {

using std::chrono::milliseconds;

TEST(LogBatcher, SendsAfterTheIntervalOrWhenMoreThan200Wait) {
  const SteadyTime t0{};
  LogBatcher batcher(t0);
  // Lines at 100 ms and 250 ms are not due yet: the interval must be exceeded.
  batcher.add("a");
  EXPECT_TRUE(batcher.take_due(t0 + milliseconds(100)).empty());
  EXPECT_TRUE(batcher.take_due(t0 + milliseconds(250)).empty());
  EXPECT_EQ(batcher.take_due(t0 + milliseconds(251)), std::vector<std::string>{"a"});
  // An empty batch is never sent, however long it has been.
  EXPECT_TRUE(batcher.take_due(t0 + milliseconds(5000)).empty());
}

TEST(LogBatcher, BurstRightAfterABatchGoesOutAs201ThenTheRest) {
  SteadyTime now{};
  LogBatcher batcher(now);
  std::vector<std::vector<std::string>> sent;
  for (int i = 0; i < 250; ++i) {
    now += std::chrono::microseconds(10);  // 250 lines within a few milliseconds
    batcher.add("line " + std::to_string(i));
    if (auto batch = batcher.take_due(now); !batch.empty()) sent.push_back(std::move(batch));
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 201u);
  EXPECT_EQ(sent[0].front(), "line 0");
  // Receive timeouts every 150 ms: the rest waits for the interval.
  now += milliseconds(150);
  EXPECT_TRUE(batcher.take_due(now).empty());
  now += milliseconds(150);
  auto rest = batcher.take_due(now);
  ASSERT_EQ(rest.size(), 49u);
  EXPECT_EQ(rest.front(), "line 201");
  EXPECT_EQ(rest.back(), "line 249");
}

TEST(LogRing, KeepsTheNewest600InOrder) {
  std::deque<std::string> ring;
  std::vector<std::string> first;
  for (int i = 0; i < 450; ++i) first.push_back(std::to_string(i));
  append_to_ring(ring, first);
  EXPECT_EQ(ring.size(), 450u);
  std::vector<std::string> second;
  for (int i = 450; i < 1500; ++i) second.push_back(std::to_string(i));
  append_to_ring(ring, second);
  ASSERT_EQ(ring.size(), 600u);
  EXPECT_EQ(ring.front(), "900");
  EXPECT_EQ(ring.back(), "1499");
}

}  // namespace
}  // namespace setup
