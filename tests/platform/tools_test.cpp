/*
 * Checks that looking up an .exe name in a folder gives the full path of the matching file there,
 * or the bare tool name when none exists.
 */
#include "platform/tools.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/file_bytes.h"
#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::write_bytes;

class ToolPath : public test_support::TempDirTest {};

TEST_F(ToolPath, PrefersAFileInTheProgramFolder) {
  fs::create_directories(m_dir / "bin");
  write_bytes(m_dir / "bin" / "curl", "");
  fs::create_directories(m_dir / "bin" / "bsdtar");  // a folder does not count
  EXPECT_EQ(platform::system_tool_path("curl.exe", m_dir / "bin"), (m_dir / "bin" / "curl").string());
  // "tar.exe" is looked up as "bsdtar", here taken by the folder.
  EXPECT_EQ(platform::system_tool_path("tar.exe", m_dir / "bin"), "bsdtar");
  EXPECT_EQ(platform::system_tool_path("curl.exe", m_dir / "none"), "curl");

  fs::create_directories(m_dir / "links");
  // A link to a file counts and is answered by its own path, not its target's.
  fs::create_symlink(m_dir / "bin" / "curl", m_dir / "links" / "curl");
  fs::create_symlink(m_dir / "gone", m_dir / "links" / "bsdtar");
  EXPECT_EQ(platform::system_tool_path("curl.exe", m_dir / "links"), (m_dir / "links" / "curl").string());
  EXPECT_EQ(platform::system_tool_path("tar.exe", m_dir / "links"), "bsdtar");

  EXPECT_EQ(platform::system_program_dir(), "/usr/bin");
  // Needs curl installed in /usr/bin, or the answer would be plain "curl".
  EXPECT_EQ(platform::system_tool_path("curl.exe", platform::system_program_dir()), "/usr/bin/curl");
}

}  // namespace
