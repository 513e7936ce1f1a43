#include "platform/file.h"

#include <gtest/gtest.h>

#include <string>

#include "common/file_bytes.h"
#include "common/temp_dir.h"
#include "common/write_limit.h"

namespace {

namespace fs = std::filesystem;
using platform::File;
using test_support::read_bytes;

class FileTest : public test_support::TempDirTest {};

// Every failure names what was done and to which file, so a caller can pass
// the sentence on or take the reason alone.
TEST_F(FileTest, ErrorsNameTheActionAndTheFile) {
  const fs::path missing = m_dir / "missing" / "file";
  const std::string why = ": No such file or directory (os error 2)";
  EXPECT_EQ(File::open_read(missing).error(), "cannot read " + missing.string() + why);
  EXPECT_EQ(File::create(missing).error(), "cannot create " + missing.string() + why);
  EXPECT_EQ(File::append(missing).error(), "cannot write " + missing.string() + why);
  EXPECT_EQ(File::create(missing).error().reason(), why.substr(2));

  const fs::path full = m_dir / "full";
  auto file = File::create(full);
  ASSERT_TRUE(file) << file.error();
  test_support::WriteLimit no_room;
  EXPECT_EQ(file->write_all("x").error(), "cannot write " + full.string() + ": File too large (os error 27)");
}

TEST_F(FileTest, ReadsWritesAppendsAndCopies) {
  const fs::path log = m_dir / "log";
  for (const char* line : {"one\n", "two\n"}) {
    auto file = File::append(log);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write_all(line));
    ASSERT_TRUE(file->close());
  }
  EXPECT_EQ(read_bytes(log), "one\ntwo\n");

  auto in = File::open_read(log);
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(in->opened_size(), 8u);
  char buffer[16] = {};
  EXPECT_EQ(in->read_at(4, buffer, sizeof buffer).value_or(0), 4u);  // short only at the end
  EXPECT_EQ(std::string(buffer, 4), "two\n");
  EXPECT_EQ(in->read(buffer, 3).value_or(0), 3u);  // read_at left the position alone
  EXPECT_EQ(std::string(buffer, 3), "one");

  // Copied from an offset to the end of what the target holds already.
  auto out = File::create(m_dir / "copy");
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->write_all(">"));
  auto copied = in->copy_to(*out, 4, 100);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, 4u);
  ASSERT_TRUE(out->sync());
  ASSERT_TRUE(out->close());
  EXPECT_EQ(read_bytes(m_dir / "copy"), ">two\n");

  // The kernel does not copy into a file opened for appending: nothing is
  // copied and nothing fails, so the caller copies through its own buffer.
  auto appended = File::append(m_dir / "copy");
  ASSERT_TRUE(appended) << appended.error();
  auto none = in->copy_to(*appended, 0, 100);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, 0u);
  ASSERT_TRUE(appended->close());
  EXPECT_EQ(read_bytes(m_dir / "copy"), ">two\n");
}

}  // namespace
