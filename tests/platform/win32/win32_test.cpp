// The Windows side of the platform layer, run as a Windows program.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/tree.h"
#include "platform/win32/native.h"

namespace {

namespace fs = std::filesystem;
using platform::win32::narrow;

// A fresh folder under the system's temporary folder, removed afterwards.
class Win32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two runs of the tests apart and the counter keeps two tests of one run
    // apart: in process 1234 the first folder ends in "1234-0", the second in "1234-1".
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, temp);
    m_dir = fs::path(temp) /
            (L"qm4-win32-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++));
    std::error_code ec;
    fs::create_directories(m_dir, ec);
    // A fatal failure here makes gtest skip the test body, so no test runs against a folder that
    // was not made; TearDown still runs.
    ASSERT_FALSE(ec) << ec.message();
  }
  void TearDown() override {
    // The suffix hook outlives the test that set it and may refer to that test's locals. Clearing
    // it here also covers a test that an ASSERT ended early.
    platform::set_temp_suffixes_for_tests({});
    (void)platform::remove_tree(m_dir);
  }
  const fs::path& dir() const { return m_dir; }

  static void write(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  static std::string read(const fs::path& path) {
    auto bytes = platform::read_file(path);
    // The error becomes part of the returned text, so a failed comparison shows why the file could
    // not be read.
    return bytes ? *bytes : "<unreadable: " + bytes.error().message() + ">";
  }
  // A folder that cannot be listed gives an empty result, not a failure. The names keep the order
  // of list_folder, and the callers compare that order too.
  static std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    auto listed = platform::list_folder(folder);
    if (listed)
      for (const auto& entry : *listed) out.push_back(entry.name);
    return out;
  }

 private:
  fs::path m_dir;
};

fs::path helper() { return fs::path(QM4_PLATFORM_HELPER); }

// Splits captured output at '\n' and drops one '\r' before it, because a Windows child's text-mode
// output ends its lines with "\r\n". "[a]\r\n[]\r\nx" gives "[a]", "[]" and "x": empty lines
// count, a last line without an ending is kept, and a final line ending adds no extra entry.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST(Win32ErrorText, IsTheSystemsMessageWithItsNumber) {
  const std::string message = platform::win32::system_message(ERROR_FILE_NOT_FOUND);
  // This must be fatal, since back() on an empty string below would be undefined.
  ASSERT_FALSE(message.empty());
  EXPECT_NE(message.back(), '\n');
  EXPECT_EQ(platform::system_error_text(ERROR_FILE_NOT_FOUND), message + " (os error 2)");
  // The C library's and standard library's errno values are shown with
  // Windows' own numbers.
  EXPECT_EQ(platform::os_error_text(ENOENT), message + " (os error 2)");
  EXPECT_EQ(platform::error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            message + " (os error 2)");
}

TEST_F(Win32Test, AFailedOpenNamesTheActionThePathAndTheSystemsReason) {
  const fs::path missing = dir() / "missing.ini";
  auto opened = platform::File::open_read(missing);
  ASSERT_FALSE(opened);
  // The error carries its parts separately as well as in the finished message, so callers can
  // decide by kind and code without searching text.
  EXPECT_EQ(opened.error().kind, platform::ErrorKind::System);
  EXPECT_EQ(opened.error().code, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(opened.error().message(),
            "cannot read " + platform::to_utf8(missing) + ": " + platform::system_error_text(ERROR_FILE_NOT_FOUND));
}

TEST_F(Win32Test, AtomicReplaceSwapsTheWholeFileAndLeavesNoTemporaryFile) {
  const fs::path target = dir() / "launcher.json";
  write(target, "old");
  // A leftover of a killed write goes; a folder of that pattern stays.
  write(dir() / "launcher.json.tmp.AAAAAAAAAAAA", "left over");
  // The name fits the leftover pattern exactly, so the folder can survive the sweep just by being
  // a folder.
  fs::create_directory(dir() / "launcher.json.tmp.BBBBBBBBBBBB");
  std::vector<std::string> steps;
  platform::set_durable_steps_for_tests([&](std::string_view step) { steps.emplace_back(step); });
  auto written = platform::write_file_atomic(target, "new contents");
  // The hook holds a reference to steps and TearDown does not clear it. It therefore goes right
  // after the write, before an ASSERT can leave the test.
  platform::set_durable_steps_for_tests({});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read(target), "new contents");
  EXPECT_EQ(names(dir()), (std::vector<std::string>{"launcher.json", "launcher.json.tmp.BBBBBBBBBBBB"}));
  // The order matters: if the rename came first, a crash could leave the final name on a file
  // whose contents never reached the disk.
  EXPECT_EQ(steps, (std::vector<std::string>{"sync data", "rename"}));
}

TEST_F(Win32Test, AtomicReplaceNeverWritesThroughWhatIsPlantedAtItsTemporaryName) {
  const fs::path target = dir() / "vemo.ini";
  const fs::path planted = dir() / "vemo.ini.tmp.PLANTEDPLANT";
  write(planted, "not yours");
  std::vector<std::string> suffixes = {"PLANTEDPLANT", "SECONDSECOND"};
  std::size_t next = 0;
  // The first call hands out the suffix already taken on disk and the second a free one. Further
  // calls repeat the last suffix rather than index past the end, and next goes on counting, so
  // extra attempts would show in the final check.
  platform::set_temp_suffixes_for_tests([&] { return suffixes[std::min(next++, suffixes.size() - 1)]; });
  // The leftover sweep would remove the planted file; keep it open so it stays.
  HANDLE hold = ::CreateFileW(planted.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // The handle shares reading but not deletion, so Windows refuses to remove the file while it is
  // open.
  ASSERT_NE(hold, INVALID_HANDLE_VALUE);
  auto written = platform::write_file_atomic(target, "settings");
  ::CloseHandle(hold);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read(target), "settings");
  EXPECT_EQ(read(planted), "not yours");
  // Two suffixes were drawn: one attempt that met the planted file and one that succeeded.
  EXPECT_EQ(next, 2u);
}

// Symbolic links to folders need a privilege Windows may not grant, and wine
// answers success without making a reparse point at all; where none is made
// the case is skipped.
bool make_folder_link(const fs::path& link, const fs::path& target) {
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    return false;
  // The attributes are those of the link itself, as this call does not follow it, so the reparse
  // bit tells whether a link was really made.
  DWORD attributes = ::GetFileAttributesW(link.c_str());
  // INVALID_FILE_ATTRIBUTES has all its bits set. Without the first test a failed query would pass
  // the bit test and count as a link.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST_F(Win32Test, AReparsePointIsALinkThatNoWalkEntersAndARemovalTakesAlone) {
  const fs::path outside = dir() / "outside";
  const fs::path tree = dir() / "tree";
  fs::create_directories(outside);
  fs::create_directories(tree / "sub");
  // The size is chosen to stand out: a walk that entered the link would count 1005 bytes instead
  // of 5.
  write(outside / "keep.bin", std::string(1000, 'k'));
  write(tree / "sub" / "a.bin", "12345");
  if (!make_folder_link(tree / "link", outside)) GTEST_SKIP() << "this system makes no reparse points";

  auto info = platform::entry_info(tree / "link");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->kind, platform::EntryKind::Link);
  EXPECT_TRUE(platform::is_link(tree / "link"));
  std::vector<std::string> seen;
  // The visitor answers Enter for the link too, so it is the walk itself that must refuse to go
  // in.
  auto report = platform::walk(tree, {}, [&](const platform::Entry& e) {
    seen.push_back(narrow(e.relative.generic_wstring()));
    return platform::Visit::Enter;
  });
  EXPECT_TRUE(report.unreadable.empty());
  // The link is reported as an entry, but no "link/keep.bin" follows it. generic_wstring makes the
  // separators '/', which lets the expected names be written that way.
  EXPECT_EQ(seen, (std::vector<std::string>{"link", "sub", "sub/a.bin"}));
  EXPECT_EQ(platform::tree_size(tree), 5u);

  auto removed = platform::remove_tree(tree);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(tree));
  // Had the removal followed the link, this file outside the tree would be gone.
  EXPECT_EQ(read(outside / "keep.bin"), std::string(1000, 'k'));
}

TEST_F(Win32Test, LongPathsAreWrittenReadAndRemoved) {
  fs::path deep = dir();
  // Eight names of 40 characters, each with a separator, add 328 characters to the folder's own
  // path, well past the classic limit of 260 (MAX_PATH). Each single name stays below the 255 a
  // file system allows.
  for (int i = 0; i < 8; ++i) deep /= std::wstring(40, static_cast<wchar_t>(L'a' + i));
  ASSERT_GT(deep.native().size(), 300u);
  // Nothing has made these folders yet, so the write has to create all the missing parents as
  // well.
  auto written = platform::write_file_atomic(deep / "save.dat", "deep");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read(deep / "save.dat"), "deep");
  EXPECT_EQ(platform::tree_size(dir()), 4u);
  auto removed = platform::remove_tree(dir() / std::wstring(40, L'a'));
  EXPECT_TRUE(removed) << removed.error();
}

TEST(Win32Process, EveryArgumentArrivesAsGiven) {
  // Each entry is a trap for Windows quoting. An empty argument vanishes unless quoted; "C:\My
  // Games\" needs quotes for its space, and then its last backslash must be doubled or it would
  // escape the closing quote. In the entry with two backslashes before a quote, five are needed:
  // both doubled, plus one for the quote. The last entry must survive the way from UTF-8 to UTF-16
  // and back.
  const std::vector<std::string> arguments = {"plain",          "",         "two words", "say \"hi\"",
                                              "C:\\My Games\\", "a\\\\\"b", "trail\\",   "caf\xC3\xA9"};
  platform::SpawnOptions options;
  options.argv = {helper().string(), "args"};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  auto output = platform::run_capture(options);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->status.code(), 0);
  std::vector<std::string> expected;
  // The helper prints brackets around each argument, so an empty one still shows, as "[]".
  for (const auto& a : arguments) expected.push_back("[" + a + "]");
  EXPECT_EQ(lines_of(output->out), expected);
}

TEST(Win32Process, ExitCodesAndBelowNormalPriorityAreTheChildsOwn) {
  platform::SpawnOptions options;
  options.argv = {helper().string(), "exit", "3"};
  auto output = platform::run_capture(options);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->status.code(), 3);

  options.argv = {helper().string(), "sleep"};
  options.below_normal_priority = true;
  auto child = platform::spawn(options);
  ASSERT_TRUE(child) << child.error();
  // Limited query rights are enough to read the priority class, and the id stays valid because the
  // child sleeps until it is killed.
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child->id());
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(::GetPriorityClass(process), static_cast<DWORD>(BELOW_NORMAL_PRIORITY_CLASS));
  ::CloseHandle(process);
  // The helper's sleep mode has no end of its own, so wait() would block forever without this
  // kill.
  child->tree().kill_tree();
  auto status = child->wait();
  ASSERT_TRUE(status);
  // The helper cannot return 1 in this mode; the code comes from the kill.
  EXPECT_EQ(status->code(), 1);
}

TEST(Win32Process, AMissingProgramFailsWithTheSystemsText) {
  platform::SpawnOptions options;
  options.argv = {"qm4-no-such-program-here"};
  auto child = platform::spawn(options);
  // The failure must come from spawn itself, not later as an exit code of a started child.
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message(),
            "cannot start qm4-no-such-program-here: " + platform::system_error_text(ERROR_FILE_NOT_FOUND));
}

// The tree kill ends the child and what it started, a helper whose parent
// has already ended included: they are all in the child's job.
TEST(Win32Process, TheTreeKillEndsEveryProcessOfTheJob) {
  for (const char* mode : {"tree", "orphan"}) {
    SCOPED_TRACE(mode);
    platform::SpawnOptions options;
    options.argv = {helper().string(), mode};
    // The child's output is read while it still runs: in tree mode it never ends, so capturing up
    // to its end would hang. The helper flushes the id before it sleeps.
    options.out = platform::Stdio::pipe();
    auto child = platform::spawn(options);
    ASSERT_TRUE(child) << child.error();
    auto line = child->output().read_line();
    ASSERT_TRUE(line);
    const auto grandchild = static_cast<platform::ProcessId>(std::stoul(*line));
    // The helper prints 0 when it could not start its own child. Going on would make the kill
    // check meaningless.
    ASSERT_NE(grandchild, 0u);
    ASSERT_TRUE(platform::process_running(grandchild));
    if (std::string(mode) == "orphan") {
      // In orphan mode the parent must be gone before the kill, or this round would test the same
      // thing as the tree round.
      ASSERT_TRUE(child->wait_exit_no_reap());
    }
    child->tree().kill_tree();
    // Asked at once, with no grace period: kill_tree may not return while a process of the job is
    // still running.
    const bool survived = platform::process_running(grandchild);
    EXPECT_FALSE(survived);
    auto ended = child->has_exited_no_reap();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(*ended);
    // A survivor would hold the test run's output open: it goes all the same.
    if (HANDLE left = survived ? ::OpenProcess(PROCESS_TERMINATE, FALSE, grandchild) : nullptr) {
      ::TerminateProcess(left, 9);
      ::CloseHandle(left);
    }
    // The child has already ended here, yet wait() must still succeed after a further terminate().
    child->terminate();
    ASSERT_TRUE(child->wait());
  }
}

TEST_F(Win32Test, ABatchScriptRunsThroughCmdWithItsArguments) {
  const fs::path folder = dir() / "tools with spaces";
  fs::create_directories(folder);
  // The script's %~1 strips surrounding quotes, so the output is the same whether or not the
  // argument was quoted on the way. The 7 checks that cmd hands on the script's own exit code.
  write(folder / "play.cmd", "@echo off\r\necho got %~1\r\nexit /b 7\r\n");
  platform::SpawnOptions options;
  options.argv = {(folder / "play.cmd").string(), "-30"};
  auto output = platform::run_capture(options);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(lines_of(output->out), (std::vector<std::string>{"got -30"}));
  EXPECT_EQ(output->status.code(), 7);
}

TEST_F(Win32Test, FreeSpaceAndTheSettingsFolderAreTheSystems) {
  // None of these folders exists, so the answer has to come from the volume of a parent that does.
  auto free = platform::free_space(dir() / "not" / "made" / "yet");
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);
  auto config = platform::config_dir("org.qm4va2.launcher");
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->is_absolute());
  EXPECT_EQ(config->filename(), "org.qm4va2.launcher");
}

// CNG's SHA-256 gives the published digests.
TEST(Win32Digest, Sha256MatchesTheKnownVectors) {
  struct Case {
    std::string input;
    std::string hex;
  };
  // The inputs cover no data at all, a message shorter than one 64-byte block, and one that spans
  // many blocks.
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    ASSERT_EQ(EVP_Digest(c.input.data(), c.input.size(), digest, &length, EVP_sha256(), nullptr), 1);
    std::string hex;
    // Two digits with a leading zero, so a byte of 10 becomes "0a". Without the padding the text
    // would come out shorter than 64 digits.
    for (unsigned i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    // A failure reports the input's size, as the input itself may be a million characters long.
    EXPECT_EQ(hex, c.hex) << c.input.size();
  }
}

}  // namespace
