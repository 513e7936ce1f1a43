#include "core/job_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "setup/state.h"
#include "update/state.h"
#include "upscalers/streamline_state.h"

namespace {

using core::RunState;

TEST(JobState, ClaimRefusesARunningJobAndClearsTheCancelFlag) {
  streamline::Shared job;
  EXPECT_FALSE(job.running());
  job.request_cancel();
  ASSERT_TRUE(job.claim({RunState::running, "download", "", 0, 0}));
  EXPECT_FALSE(job.cancel_requested());
  EXPECT_TRUE(job.running());
  job.request_cancel();
  EXPECT_FALSE(job.claim({RunState::running, "other", "", 0, 0}));
  EXPECT_EQ(job.get_status().phase, "download");
  EXPECT_TRUE(job.cancel_requested());  // a refused start leaves the flag alone
  job.set_status({RunState::error, "", "Download cancelled.", 0, 0});
  EXPECT_TRUE(job.claim({RunState::running, "again", "", 0, 0}));
}

TEST(JobState, OfStartsRacingEachOtherOneWinsAtATime) {
  // Threads start the same job over and over, all at once; a winner holds
  // it for a moment, then ends it. A claim whose test and store are not one
  // step lets a second start through while the first still holds the job.
  constexpr int THREADS = 8;
  // Met again every few attempts, so no thread runs through its share alone
  // while the others wait for a processor.
  constexpr int ROUNDS = 2000;
  constexpr int ATTEMPTS_PER_ROUND = 50;
  streamline::Shared job;
  std::atomic<int> overlaps{0}, wins{0};
  std::barrier together(THREADS);
  std::vector<std::jthread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < ROUNDS * ATTEMPTS_PER_ROUND; ++i) {
        if (i % ATTEMPTS_PER_ROUND == 0) together.arrive_and_wait();
        // Each start writes a phase of its own: while it holds the job no
        // other start may write over it.
        const std::string mine = std::to_string(t) + "/" + std::to_string(i);
        if (!job.claim({RunState::running, mine, "", 0, 0})) continue;
        wins.fetch_add(1);
        std::this_thread::yield();
        if (job.get_status().phase != mine) overlaps.fetch_add(1);
        job.set_status({RunState::done, "", "", 0, 0});
      }
    });
  }
  threads.clear();
  EXPECT_GT(wins.load(), 0);
  EXPECT_EQ(overlaps.load(), 0) << "of " << wins.load() << " starts";
}

// The status records as the page sees them, from start-up on.
TEST(JobState, StatusJson) {
  EXPECT_EQ(nlohmann::ordered_json(setup::SetupProgress{}).dump(),
            R"({"state":"idle","step":"","done":0,"total":0,"message":""})");
  EXPECT_EQ(nlohmann::ordered_json(update::UpdateStatus{}).dump(),
            R"({"state":"idle","phase":"","done":0,"total":0,"message":"","version":"","rebuild":null,)"
            R"("rebuild_reason":""})");
  EXPECT_EQ(nlohmann::ordered_json(streamline::DownloadStatus{}).dump(),
            R"({"state":"idle","phase":"","done":0,"total":0,"message":""})");
  for (auto state : {RunState::idle, RunState::running, RunState::done, RunState::cancelled, RunState::error})
    EXPECT_EQ(nlohmann::ordered_json(state).get<std::string>(), core::run_state_text(state));
}

}  // namespace
