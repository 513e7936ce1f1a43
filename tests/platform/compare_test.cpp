/*
 * Checks compare_contents on files written into the test's own folder: two regular files match
 * only byte for byte, and anything else counts as unread, which is never a match.
 */
#include "platform/compare.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common/file_bytes.h"
#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::compare_contents;
using test_support::write_bytes;

class CompareContents : public test_support::TempDirTest {};

// Files are read in 64 KiB pieces: a difference in the last byte of a later
// piece, files that fill whole pieces exactly, and sizes that differ.
TEST_F(CompareContents, SameOnlyForTheSameBytes) {
  // A piece is 65536 bytes, so "enD" and "end" after two of them first differ at offset 131074, in
  // the third read.
  const std::string piece(64 * 1024, 'x');
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    bool same;
  };
  const Case cases[] = {
      {"empty", "", "", true},
      {"one whole piece", piece, piece, true},
      {"two pieces and a bit", piece + piece + "end", piece + piece + "end", true},
      {"last byte of a later piece", piece + piece + "enD", piece + piece + "end", false},
      {"same size, first byte", "a" + piece, "b" + piece, false},
      {"one byte longer", piece, piece + "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(m_dir / "a", c.first);
    write_bytes(m_dir / "b", c.second);
    const auto compared = compare_contents(m_dir / "a", m_dir / "b");
    EXPECT_TRUE(compared.first_read);
    EXPECT_TRUE(compared.second_read);
    EXPECT_EQ(compared.same, c.same);
  }
}

TEST_F(CompareContents, AnythingButARegularFileIsUnreadAndNeverSame) {
  write_bytes(m_dir / "file", "bytes");
  // A plain open of a FIFO for reading waits for a writer, and none comes here, so the comparison
  // has to return without one.
  ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(m_dir / "folder");
  for (const char* other : {"fifo", "folder", "missing"}) {
    SCOPED_TRACE(other);
    const auto compared = compare_contents(m_dir / "file", m_dir / other);
    // The two read flags are separate so that a caller can tell which side failed.
    EXPECT_TRUE(compared.first_read);
    EXPECT_FALSE(compared.second_read);
    EXPECT_FALSE(compared.same);
  }
}

}  // namespace
