#include "setup/line_protocol.h"

#include <gtest/gtest.h>

namespace setup {
namespace {

struct LineCase {
  const char* line;
  LineEffect effect;
};

LineEffect logged() { return {}; }
LineEffect logged_progress(std::uint64_t done, std::uint64_t total) {
  return {ProgressUpdate{done, total, "Setting up..."}, std::nullopt, true};
}
LineEffect progress(std::uint64_t done, std::uint64_t total, std::string message) {
  return {ProgressUpdate{done, total, std::move(message)}, std::nullopt, false};
}
LineEffect hidden() { return {std::nullopt, std::nullopt, false}; }
LineEffect error(std::string text) { return {std::nullopt, std::move(text), true}; }

TEST(LineProtocol, Table) {
  const LineCase cases[] = {
      // Progress lines: never logged, valid or not.
      {"@progress 3 10 lift Reading files", progress(3, 10, "Reading files")},
      {"@progress 3 10 lift", progress(3, 10, "Setting up...")},
      {"@progress 3 10 lift ", progress(3, 10, "")},
      {"@progress 3 10 lift  two  spaces kept", progress(3, 10, " two  spaces kept")},
      {"@progress +3 10", progress(3, 10, "Setting up...")},
      {"@progress 3\t10\tx y", progress(3, 10, "Setting up...")},  // tabs break words, not pieces
      {"@progress 3\xE2\x80\x83"
       "10",
       progress(3, 10, "Setting up...")},  // U+2003 em space
      {"@progress 18446744073709551615 0", progress(UINT64_MAX, 0, "Setting up...")},
      {"@progress 18446744073709551616 1", hidden()},
      {"@progress x 10 lift y", hidden()},
      {"@progress - 10", hidden()},
      {"@progress + 10", hidden()},
      {"@progress -3 10", hidden()},
      {"@progress ++3 10", hidden()},
      {"@progress 3", hidden()},
      {"@progress ", hidden()},
      {"@progress", logged()},  // no space after the prefix: plain text
      // Scan lines: logged, and counted when valid.
      {"scan: 120 5000 files", logged_progress(120, 5000)},
      {"scan: 120", logged()},
      {"scan: a 5000", logged()},
      {"scan:", logged()},
      // The build tool's status.
      {"[12/340] Building CXX object lift.o", logged_progress(12, 340)},
      {"[ 12 / 340 ] Linking", logged_progress(12, 340)},
      {"[12/340/7] odd", logged()},  // "340/7" is no number
      {"[12] no slash", logged()},
      {"[12/340 never closed", logged()},
      {"step [12/340] not first", logged()},
      {"[/] empty", logged()},
      // Error lines: the last error, with "\n" as a line break; logged as is.
      {"@error first sentence.\\nsecond sentence.", error("first sentence.\nsecond sentence.")},
      {"@error ", error("")},
      {"@error a\\\\nb", error("a\\\nb")},
      {"@error", logged()},
      // Everything else, empty lines included, is log text.
      {"", logged()},
      {"plain output", logged()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    LineEffect got = read_engine_line(c.line);
    EXPECT_EQ(got.logged, c.effect.logged);
    EXPECT_EQ(got.error, c.effect.error);
    ASSERT_EQ(got.progress.has_value(), c.effect.progress.has_value());
    if (got.progress) {
      EXPECT_EQ(got.progress->done, c.effect.progress->done);
      EXPECT_EQ(got.progress->total, c.effect.progress->total);
      EXPECT_EQ(got.progress->message, c.effect.progress->message);
    }
  }
}

}  // namespace
}  // namespace setup
