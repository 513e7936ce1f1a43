#include "core/job_state.h"

#include <gtest/gtest.h>

#include "setup/state.h"
#include "streamline/state.h"
#include "update/state.h"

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
