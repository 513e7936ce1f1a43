// The self-update on Windows: the launcher's own .exe is running while the
// install replaces it. A running program can be renamed but not overwritten,
// so the install moves it into the backup and puts the new one at its name.
#include <gtest/gtest.h>
#include <windows.h>

#include "common/file_bytes.h"
#include "common/temp_dir.h"
#include "core/layout.h"
#include "platform/path.h"
#include "platform/process.h"
#include "update/install.h"

namespace {

namespace fs = std::filesystem;

bool still_running(platform::ProcessId id) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
  if (!process) return false;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

TEST(RunningLauncher, IsMovedAsideAndReplacedWhileItRuns) {
  test_support::TempDir tmp;
  const fs::path launcher = tmp.path() / "L";
  const fs::path package = tmp.path() / "stage" / "pkg";
  const fs::path exe = launcher / "qm4-launcher.exe";
  fs::create_directories(launcher);
  fs::copy_file(QM4_PLATFORM_HELPER, exe);
  test_support::write_text(package / "qm4-launcher.exe", "new launcher");

  platform::SpawnOptions options;
  options.argv = {platform::to_utf8(exe), "sleep"};
  auto child = platform::spawn(options);
  ASSERT_TRUE(child) << child.error();

  // The rule the install works around: the running file cannot be opened for writing.
  HANDLE writer = ::CreateFileW(exe.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD refused = writer == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  EXPECT_EQ(refused, static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  const fs::path backup = core::update_backup_dir(launcher);
  auto installed = update::install_release(launcher, package, backup);
  EXPECT_TRUE(installed) << installed.error();
  EXPECT_EQ(test_support::read_bytes(exe), "new launcher");
  EXPECT_TRUE(fs::is_regular_file(backup / "qm4-launcher.exe"));
  EXPECT_TRUE(still_running(child->id()));

  child->tree().kill_tree();
  ASSERT_TRUE(child->wait());
}

}  // namespace
