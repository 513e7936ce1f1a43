#include "setup/engine_lines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace setup {
namespace {

TEST(EngineLines, DecodingReplacesInvalidBytesAndTrailingCarriageReturns) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"crlf\r", "crlf"},
      {"two\r\r", "two"},
      {"mid\rdle\r", "mid\rdle"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      // A cut-short sequence counts once; the byte that broke it is read anew.
      {"\xE2\x82"
       "A",
       "\xEF\xBF\xBD"
       "A"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is no character
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"end \xE2\x82", "end \xEF\xBF\xBD"},
  };
  for (const auto& [raw, text] : cases) EXPECT_EQ(decode_line(raw), text) << raw;
}

TEST(EngineLines, AssemblerCutsAtLineFeedsAcrossReads) {
  LineAssembler assembler;
  std::vector<std::string> lines;
  auto collect = [&](std::string line) {
    lines.push_back(std::move(line));
    return true;
  };
  EXPECT_TRUE(assembler.feed("one\r\ntw", collect));
  EXPECT_TRUE(assembler.feed("o\n\nthr", collect));
  EXPECT_TRUE(assembler.feed("ee", collect));
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", ""}));
  EXPECT_EQ(assembler.finish(), "three");
  EXPECT_EQ(assembler.finish(), std::nullopt);
}

TEST(EngineLines, QueueDisconnectsWhenEverySenderHasEnded) {
  LineQueue queue(2, 4);
  std::thread a([&] {
    for (int i = 0; i < 100; ++i) queue.send("a" + std::to_string(i));
    queue.drop_sender();
  });
  std::thread b([&] {
    for (int i = 0; i < 100; ++i) queue.send("b" + std::to_string(i));
    queue.drop_sender();
  });
  int a_next = 0, b_next = 0;
  for (;;) {
    auto got = queue.receive(std::chrono::seconds(10));
    if (std::holds_alternative<LineQueue::Disconnected>(got)) break;
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    const auto& line = std::get<std::string>(got);
    // Each stream keeps its own order.
    if (line[0] == 'a')
      EXPECT_EQ(line, "a" + std::to_string(a_next++));
    else
      EXPECT_EQ(line, "b" + std::to_string(b_next++));
  }
  a.join();
  b.join();
  EXPECT_EQ(a_next, 100);
  EXPECT_EQ(b_next, 100);
}

// Whether a thread of this process sleeps in the kernel ("S" in its stat line).
bool thread_sleeps(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'S';
}

TEST(EngineLines, SenderBlockedOnAFullQueueIsReleasedWhenTheReceiverLeaves) {
  // Shared with the sender, so a sender that is never woken can be left behind
  // without the test hanging.
  struct Shared {
    LineQueue queue{1, 1};
    std::atomic<pid_t> tid{0};
    std::promise<bool> sent;
  };
  auto shared = std::make_shared<Shared>();
  ASSERT_TRUE(shared->queue.send("fills the queue"));
  auto sent = shared->sent.get_future();
  std::thread sender([shared] {
    shared->tid = ::gettid();
    shared->sent.set_value(shared->queue.send("waits"));
  });
  // Nothing else holds the queue's lock, so once the sender sleeps it waits
  // for room: only then does the receiver leave.
  bool blocked = false;
  for (int i = 0; i < 1000 && !blocked; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    blocked = shared->tid != 0 && thread_sleeps(shared->tid);
  }
  EXPECT_TRUE(blocked);
  shared->queue.close_receiver();
  if (sent.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the sender was not woken when the receiver left";
    sender.detach();
    return;
  }
  EXPECT_FALSE(sent.get());
  sender.join();
}

}  // namespace
}  // namespace setup
