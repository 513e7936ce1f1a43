#include "transfer/transfer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#ifdef _WIN32
// The loopback server's socket header must come before windows.h.
#include <winsock2.h>
// then
#include <windows.h>
// then
#include <tlhelp32.h>
#else
#include <sys/wait.h>
#endif

#include <cerrno>
#include <csignal>
#include <fstream>

#include "common/file_bytes.h"
#include "common/loopback_server.h"
#include "common/scoped_env.h"
#include "common/temp_dir.h"
#include "curl_args.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/tools.h"
#include "zip_writer.h"

namespace {

namespace fs = std::filesystem;
using test_support::LoopbackServer;
using test_support::read_bytes;
using test_support::write_bytes;
using transfer::DownloadVariant;

#ifdef _WIN32
// No process this test process started still runs.
bool no_child_left() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more && !found; more = ::Process32NextW(snapshot, &entry))
    found = entry.th32ParentProcessID == ::GetCurrentProcessId();
  ::CloseHandle(snapshot);
  return !found;
}

// The system's folder of programs, where the tools are found.
const fs::path SYSTEM_PROGRAMS = fs::path(platform::env_var("SystemRoot").value_or("C:\\Windows")) / "System32";
#else
// Every child of this test process has ended and been reaped.
bool no_child_left() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}
#endif

const std::string PAYLOAD = "the package bytes\n";
const std::string PAYLOAD_SHA = "3aa34c63c40286fd6e361c598c34724ed8dfb791f015f0713e0b3c3cee3dc598";

class ToolTest : public test_support::TempDirTest {};

TEST(CurlCommand, FixedHeadAndChildSettings) {
  using test_support::has_flag;
  auto command = transfer::curl_command();
  ASSERT_FALSE(command.argv.empty());
#ifdef _WIN32
  EXPECT_EQ(command.argv[0], platform::to_utf8(SYSTEM_PROGRAMS / "curl.exe"));  // the system's program folder
#else
  EXPECT_EQ(command.argv[0], "/usr/bin/curl");
#endif
  // An HTTP error fails the run, redirects are followed, errors are shown
  // without a progress meter, and every request names the launcher.
  for (const char* flag : {"--fail", "--location", "--silent", "--show-error"})
    EXPECT_TRUE(has_flag(command.argv, flag)) << flag;
  EXPECT_TRUE(test_support::has_option(command.argv, "--user-agent", "qm4-launcher"));
  EXPECT_TRUE(command.below_normal_priority);
  EXPECT_EQ(command.in.kind, platform::Stdio::Kind::Null);
  EXPECT_FALSE(command.clear_env);
  EXPECT_TRUE(command.cwd.empty());
}

class Transfer : public ToolTest {
 protected:
  transfer::Download download(const std::string& path, DownloadVariant variant, std::string sha = PAYLOAD_SHA) {
    transfer::Download d;
    d.url = m_server.url(path);
    d.final_path = m_final;
    d.sha256 = std::move(sha);
    d.variant = variant;
    d.cancel = &m_cancel;
    d.progress = [this](std::uint64_t size) { m_progress.push_back(size); };
    return d;
  }
  fs::path part() const { return fs::path(m_final.string() + ".part"); }

  LoopbackServer m_server;
  fs::path m_final = fs::temp_directory_path() / "qm4-transfer-unset";
  std::atomic<bool> m_cancel{false};
  std::vector<std::uint64_t> m_progress;

  void SetUp() override {
    ToolTest::SetUp();
    m_final = m_dir / "package.zip";
  }
};

TEST_F(Transfer, FollowsARedirectAndRenamesAfterTheChecks) {
  m_server.serve("/files/package.zip", PAYLOAD);
  for (auto variant : {DownloadVariant::Update, DownloadVariant::Upscaler}) {
    write_bytes(m_final, "an older download");
    int verified = 0;
    auto d = download("/redirect/files/package.zip", variant);
    d.size = PAYLOAD.size();
    d.before_verify = [&] { ++verified; };
    ASSERT_TRUE(transfer::curl_download(d)) << (variant == DownloadVariant::Update ? "update" : "upscaler");
    EXPECT_EQ(read_bytes(m_final), PAYLOAD);
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_EQ(verified, variant == DownloadVariant::Update ? 1 : 0);
  }
  auto requests = m_server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, "/redirect/files/package.zip");
  EXPECT_EQ(requests[1].path, "/files/package.zip");
  for (const auto& r : requests) EXPECT_EQ(r.user_agent, "qm4-launcher");
  EXPECT_TRUE(no_child_left());
}

TEST_F(Transfer, DamagedDownloadNeverBecomesTheFinalFile) {
  m_server.serve("/package.zip", PAYLOAD);
  const std::string expected(64, 'a');
  const std::string message =
      "The download is damaged (SHA-256 " + PAYLOAD_SHA + ", expected " + expected + "). Try again.";

  auto update = download("/package.zip", DownloadVariant::Update, expected);
  EXPECT_EQ(transfer::curl_download(update).error(), message);
  EXPECT_FALSE(fs::exists(m_final));
  EXPECT_FALSE(fs::exists(part()));

  // The upscaler worker removes its whole folder later; the part file stays.
  auto upscaler = download("/package.zip", DownloadVariant::Upscaler, expected);
  upscaler.size = PAYLOAD.size();
  EXPECT_EQ(transfer::curl_download(upscaler).error(), message);
  EXPECT_FALSE(fs::exists(m_final));
  EXPECT_EQ(read_bytes(part()), PAYLOAD);
}

TEST_F(Transfer, UpscalerVariantChecksTheSize) {
  m_server.serve("/package.zip", PAYLOAD);
  auto d = download("/package.zip", DownloadVariant::Upscaler);
  d.size = PAYLOAD.size() + 1;
  EXPECT_EQ(transfer::curl_download(d).error(),
            fmt::format("The download has {} bytes, expected {}. Try again.", PAYLOAD.size(), PAYLOAD.size() + 1));
  EXPECT_FALSE(fs::exists(m_final));
  EXPECT_TRUE(fs::exists(part()));

  // The update variant has no size to check.
  auto u = download("/package.zip", DownloadVariant::Update);
  u.size = 1;
  EXPECT_TRUE(transfer::curl_download(u));
}

// A sender of more than the file's size is cut off at it, whether it
// announces its size (curl refuses it) or not (the write past it fails).
TEST_F(Transfer, UpscalerVariantCutsOffAnOversizedFile) {
  const std::uint64_t size = 2048;
  m_server.serve("/announced.dll", std::string(4 * size, 'x'));
  m_server.flood("/unannounced.dll", 4 * size);
  for (const char* path : {"/announced.dll", "/unannounced.dll"}) {
    SCOPED_TRACE(path);
    auto d = download(path, DownloadVariant::Upscaler);
    d.size = size;
    auto result = transfer::curl_download(d);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The download is larger than the expected 2048 bytes, so it was stopped. Try again.");
#ifndef _WIN32
    // Here the system cuts curl's write one byte past the size. Windows has
    // no such limit for a child: curl stops at the size where it knows it
    // (8.4 and later also when unannounced), else the next look at the part.
    std::error_code ec;
    const auto written = fs::file_size(part(), ec);
    if (!ec) {
      EXPECT_LE(written, size + 1);
    }
#endif
    EXPECT_FALSE(fs::exists(m_final));
    EXPECT_TRUE(no_child_left());
  }
  // A file of exactly its size still arrives.
  m_server.serve("/exact.dll", PAYLOAD);
  auto exact = download("/exact.dll", DownloadVariant::Upscaler);
  exact.size = PAYLOAD.size();
  EXPECT_TRUE(transfer::curl_download(exact));
}

TEST_F(Transfer, ServerErrorReportsCurlsTrimmedText) {
  struct Case {
    DownloadVariant variant;
    bool final_kept;
  };
  for (auto c : {Case{DownloadVariant::Update, false}, Case{DownloadVariant::Upscaler, true}}) {
    write_bytes(m_final, "earlier");
    write_bytes(part(), "earlier part");
    auto result = transfer::curl_download(download("/missing.zip", c.variant));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The download failed: curl: (22) The requested URL returned error: 404");
    EXPECT_EQ(fs::exists(m_final), c.final_kept);
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_TRUE(no_child_left());
  }
}

TEST_F(Transfer, CancelStopsCurl) {
#ifdef _WIN32
  // A cancel that comes while curl.exe is still starting ends it before its
  // windowless console host has learnt of it: under wine that host then lives
  // on, holding the test program's output, and CTest waits for it.
  GTEST_SKIP() << "under wine a curl.exe ended while it starts leaves its console host running (see README)";
#endif
  struct Case {
    const char* name;
    DownloadVariant variant;
    const char* path;
    bool preset;                 // the flag is set before the transfer starts
    std::uint64_t cancel_after;  // else: set once the part file holds more than this
    const char* message;
  };
  const Case cases[] = {
      {"update, before", DownloadVariant::Update, LoopbackServer::STALL, true, 0, "Update cancelled."},
      {"upscaler, before", DownloadVariant::Upscaler, LoopbackServer::STALL, true, 0, "Download cancelled."},
      {"update, nothing written", DownloadVariant::Update, LoopbackServer::STALL, false, 0, "Update cancelled."},
      {"update, during", DownloadVariant::Update, LoopbackServer::TRICKLE, false, 1, "Update cancelled."},
      {"upscaler, during", DownloadVariant::Upscaler, LoopbackServer::TRICKLE, false, 1, "Download cancelled."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_cancel = c.preset;
    m_progress.clear();
    auto d = download(c.path, c.variant);
    d.progress = [&](std::uint64_t size) {
      m_progress.push_back(size);
      // A stall never writes anything: cancel at the first report.
      if (c.cancel_after == 0 || size >= c.cancel_after) m_cancel = true;
    };
    auto result = transfer::curl_download(d);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
    EXPECT_TRUE(no_child_left());
    EXPECT_FALSE(fs::exists(m_final));
    if (c.preset) {
      EXPECT_TRUE(m_progress.empty());
    } else if (std::string_view(c.path) == LoopbackServer::STALL) {
      EXPECT_EQ(m_progress, std::vector<std::uint64_t>{0});
    }
    bool part_kept = c.variant == DownloadVariant::Upscaler && !c.preset;
    EXPECT_EQ(fs::exists(part()), part_kept);
    if (part_kept) {
      EXPECT_GT(fs::file_size(part()), 0u);
    }
  }
}

#ifndef _WIN32
// The children of the calling thread, as the kernel lists them.
std::vector<pid_t> children_of_this_thread() {
  std::ifstream in("/proc/self/task/" + std::to_string(::gettid()) + "/children");
  std::vector<pid_t> pids;
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

TEST_F(Transfer, FailedPollAnswersTheSystemText) {
  // Someone else reaps curl while it runs: the next poll cannot find it.
  auto d = download(LoopbackServer::TRICKLE, DownloadVariant::Update);
  d.progress = [](std::uint64_t) {
    for (pid_t pid : children_of_this_thread()) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  };
  EXPECT_EQ(transfer::curl_download(d).error(), "No child processes (os error 10)");
  EXPECT_FALSE(fs::exists(part()));
  EXPECT_TRUE(no_child_left());
}
#endif

TEST_F(Transfer, AnAddressIsNeverReadAsAnOption) {
  // Read as an option, this address would make curl fetch a file of the
  // server's choice into a place of its choice.
  m_server.serve("/files/other", "not the package");
  fs::path elsewhere = m_dir / "elsewhere";
  write_bytes(m_dir / "config",
              "url = \"" + m_server.url("/files/other") + "\"\noutput = \"" + elsewhere.generic_string() + "\"\n");
  // Taken as an address, its host "-K" goes to the loopback server as a
  // proxy request instead of a name lookup.
  test_support::ScopedEnv proxy;
  proxy.set("http_proxy", m_server.base());
  auto d = download("", DownloadVariant::Update);
  d.url = "-K" + (m_dir / "config").generic_string();
  auto result = transfer::curl_download(d);
  ASSERT_FALSE(result);
#ifdef _WIN32
  // A drive letter makes curl read "-KC:" as an address's scheme and refuse it.
  EXPECT_TRUE(result.error().starts_with("The download failed: curl: (")) << result.error();
#else
  EXPECT_TRUE(result.error().starts_with("The download failed: curl: (22)")) << result.error();
#endif
  EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(Transfer, CurlThatCannotStart) {
  fs::create_directories(m_dir / "bin");
  m_server.serve("/package.zip", PAYLOAD);
#ifdef _WIN32
  // A file that is not a program, in the tool's place.
  write_bytes(m_dir / "bin" / "curl.exe", "not a program\n");
  const std::string why = platform::system_error_text(ERROR_BAD_EXE_FORMAT);
#else
  // Root runs any file with an execute bit; this one has none.
  write_bytes(m_dir / "bin" / "curl", "#!/bin/sh\n");
  fs::permissions(m_dir / "bin" / "curl", fs::perms::owner_read | fs::perms::owner_write);
  const std::string why = "Permission denied (os error 13)";
#endif
  auto d = download("/package.zip", DownloadVariant::Update);
  d.program_dir = m_dir / "bin";
  EXPECT_EQ(transfer::curl_download(d).error(), "cannot run curl.exe: " + why);
}

class Archive : public ToolTest {};

TEST_F(Archive, ExtractsAllOrTheNamedMembers) {
  fs::create_directories(m_dir / "src" / "sub");
  write_bytes(m_dir / "src" / "a.txt", "alpha");
  write_bytes(m_dir / "src" / "sub" / "b.txt", "beta");
  fs::path zip = m_dir / "x.zip";
  platform::SpawnOptions make_zip;
  // The system's own tar.exe writes it (bsdtar here).
  make_zip.argv = {platform::system_tool_path("tar.exe", platform::system_program_dir()),
                   "-a",
                   "-cf",
                   platform::to_utf8(zip),
                   "-C",
                   platform::to_utf8(m_dir / "src"),
                   "a.txt",
                   "sub"};
  auto made = platform::run_capture(make_zip);
  ASSERT_TRUE(made && made->status.success());

  fs::create_directories(m_dir / "all");
  auto all = transfer::extract_archive(zip, m_dir / "all");
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->status.success()) << all->err;
  EXPECT_EQ(read_bytes(m_dir / "all" / "a.txt"), "alpha");
  EXPECT_EQ(read_bytes(m_dir / "all" / "sub" / "b.txt"), "beta");

  fs::create_directories(m_dir / "one");
  auto one = transfer::extract_archive(zip, m_dir / "one", {"sub/b.txt"});
  ASSERT_TRUE(one && one->status.success());
  EXPECT_EQ(read_bytes(m_dir / "one" / "sub" / "b.txt"), "beta");
  EXPECT_FALSE(fs::exists(m_dir / "one" / "a.txt"));

  auto missing = transfer::extract_archive(m_dir / "none.zip", m_dir / "one");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->status.success());
  EXPECT_NE(missing->err, "");
}

TEST_F(Archive, MembersThatWouldEscapeStayOut) {
  fs::path target = m_dir / "box" / "target";
  fs::path outside = m_dir / "outside";
  fs::create_directories(target);
  fs::create_directories(outside);
  test_support::ZipWriter zip;
  zip.file("ok.txt", "fine");
  zip.file("../escaped.txt", "up one");
  zip.file("sub/../../escaped2.txt", "up through a folder");
  zip.file((outside / "absolute.txt").string(), "absolute");
  zip.symlink("link", outside.string());
  zip.file("link/through.txt", "through a link");
  write_bytes(m_dir / "hostile.zip", zip.bytes());

  auto run = transfer::extract_archive(m_dir / "hostile.zip", target);
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->status.success());
  EXPECT_NE(run->err, "");
  EXPECT_EQ(read_bytes(target / "ok.txt"), "fine");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(m_dir / "box" / "escaped.txt"));
  EXPECT_FALSE(fs::exists(m_dir / "box" / "escaped2.txt"));
  EXPECT_FALSE(fs::exists(m_dir / "escaped2.txt"));
}

TEST(ListedSize, AddsTheSizeColumnOfEveryMemberLine) {
  struct Case {
    const char* listing;
    std::optional<std::uint64_t> size;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"-rw-r--r--  0 0      0           3 Dec 17 22:37 a b/x y.txt\n"
            "drwxr-xr-x  0 0      0           0 Dec 17 22:37 a b/\n"
            "-rw-r--r--  0 0      0  1073741824 Dec 17 22:37 big\n",
            1073741827},
           // A name holding a line break continues on a line of its own.
           {"-rw-r--r--  0 0      0          10 Dec 17 22:37 a\nb c\n", 10},
           {"-rw-r--r--  0 0      0  1x Dec 17 22:37 a\n", std::nullopt},
           {"", std::nullopt},
           {"-rw-r--r--  0 0 0 18446744073709551615 Dec 1 1:00 a\n-rw-r--r--  0 0 0 1 Dec 1 1:00 b\n", std::nullopt},
       })
    EXPECT_EQ(transfer::listed_size(c.listing), c.size) << c.listing;
}

}  // namespace
