// The pieces around an import: space need, progress throttling, the import guard.

#include "nup/import.h"

#include <gtest/gtest.h>

#include "common/fake_host.h"
#include "nup_fixture.h"

namespace {

// Checks the disk space estimate, the throttle that thins out progress events, and the ticket that
// lets one import run at a time. Throttle and emitter share state: a sent event moves the point
// the next step is measured from. The ticket's state outlives a single object, so its test depends
// on scopes ending in order.
TEST(NupImport, SpaceNeedIs115PercentInWholeBytesAtLeastOneGib) {
  EXPECT_EQ(nup::space_need_for_size(500ull << 20), nup::GIB);
  // Dividing by 100 comes first and drops the remainder: 42949672960 / 100 = 429496729, times 115
  // = 49392123835, 69 bytes under 46 GiB.
  EXPECT_EQ(nup::space_need_for_size(40 * nup::GIB), 49392123835u);
  EXPECT_EQ(nup::space_need_for_size(std::nullopt), 37580963840u);
  EXPECT_EQ(nup::space_need_for_size(0), nup::GIB);
  EXPECT_EQ(nup::space_need_for_size(100 * nup::GIB + 99), 115 * nup::GIB);
  EXPECT_EQ(nup::space_need_for_size(~std::uint64_t{0}), ~std::uint64_t{0});  // saturates

  test_support::TempDir dir;
  EXPECT_EQ(nup::nup_space_need(dir.path() / "missing.nup"), 37580963840u);
  EXPECT_EQ(nup::nup_space_need(dir.path()), 37580963840u);  // a folder has no package size
  std::filesystem::path big = dir.path() / "big.nup";
  nuptest::write_bytes(big, "");
  // Only the length grows, with no package data written, so the estimate must come from the file
  // size alone.
  std::filesystem::resize_file(big, 2 * nup::GIB);
  EXPECT_EQ(nup::nup_space_need(big), 2 * nup::GIB / 100 * 115);
}

TEST(NupImport, ProgressComesPerPercentAtFileBoundariesAndAlwaysAtTheEnd) {
  struct Step {
    std::uint64_t done;
    bool sent;
  };
  // One throttle serves a whole list, so the order of steps matters: 19 is held back because 10
  // was sent.
  auto check = [](std::uint64_t total, std::vector<Step> steps) {
    nup::NupProgressThrottle t;
    for (const auto& s : steps) EXPECT_EQ(t.due(s.done, total), s.sent) << "total " << total << " done " << s.done;
  };
  // 1 % of 1000 is 10 bytes since the last event sent.
  check(1000, {{0, false}, {9, false}, {10, true}, {19, false}, {20, true}, {999, true}, {1000, true}});
  // Below 100 bytes the step is 0: every file.
  check(99, {{0, true}, {0, true}, {1, true}, {99, true}});
  check(0, {{0, true}, {0, true}});
}

TEST(NupImport, EmitSendsTheRecordInKeyOrder) {
  test_support::FakeHost host;
  nup::NupProgressThrottle t;
  nup::emit_nup_progress(host.sink(), t, 0, 1000, "a");  // not yet 1 %
  nup::emit_nup_progress(host.sink(), t, 500, 1000, "b");
  nup::emit_nup_progress(host.sink(), t, 1000, 1000, "");
  auto events = host.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "nup-progress");
  // Comparing the dumped text, not the values, is what pins the key order.
  EXPECT_EQ(events[0].second.dump(), R"({"done":500,"total":1000,"file":"b"})");
  EXPECT_EQ(events[1].second.dump(), R"({"done":1000,"total":1000,"file":""})");
}

TEST(NupImport, OneTicketAtATimeReleasedOnEveryEnd) {
  {
    auto first = nup::ImportTicket::take();
    ASSERT_TRUE(first);
    EXPECT_FALSE(nup::ImportTicket::take());
    auto moved = std::move(*first);
    // Destroys the moved-from ticket, which must not free the guard.
    first.reset();
    EXPECT_FALSE(nup::ImportTicket::take());  // the moved-to ticket still holds it
  }
  try {
    auto held = nup::ImportTicket::take();
    // Unwinding destroys the held ticket, so the take after the handler can succeed.
    throw std::runtime_error("task ended abnormally");
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(nup::ImportTicket::take());
}

}  // namespace
