#include "platform/fs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/fail.h"
#include "platform/fd_io.h"

namespace platform {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

std::string error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("cannot create {}: {}", target.parent_path().string(), error_text(ec));
  }
  fs::path tmp = target;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("cannot write {}: {}", tmp.string(), os_error_text(errno));
  // The data must be on disk before the rename makes it the file's content.
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail("cannot write {}: {}", tmp.string(), os_error_text(err));
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail("cannot write {}: {}", tmp.string(), os_error_text(err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail("cannot replace {}: {}", target.string(), os_error_text(err));
  }
  return {};
}

Result<std::string> read_file(const fs::path& path) { return read_file_head(path, SIZE_MAX); }

Result<int> open_regular_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(os_error_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(S_ISDIR(st.st_mode) ? os_error_text(EISDIR) : std::string("not a file"));
  }
  // Reads of the file itself block as usual.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Result<std::string> read_file_head(const fs::path& path, std::size_t max_bytes) {
  auto opened = open_regular_file(path);
  if (!opened) return fail("cannot read {}: {}", path.string(), opened.error());
  int fd = *opened;
  std::string out;
  char buf[65536];
  while (out.size() < max_bytes) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, max_bytes - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail("cannot read {}: {}", path.string(), os_error_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

std::mutex g_free_space_mutex;
std::optional<std::optional<std::uint64_t>> g_free_space_for_tests;

}  // namespace

void set_free_space_for_tests(std::optional<std::uint64_t> bytes) {
  std::lock_guard lock(g_free_space_mutex);
  g_free_space_for_tests = bytes;
}

void clear_free_space_for_tests() {
  std::lock_guard lock(g_free_space_mutex);
  g_free_space_for_tests.reset();
}

std::optional<std::uint64_t> free_space(const fs::path& path) {
  {
    std::lock_guard lock(g_free_space_mutex);
    if (g_free_space_for_tests) return *g_free_space_for_tests;
  }
  fs::path probe = path;
  std::error_code ec;
  // The nearest ancestor that exists answers for a folder not made yet.
  // A relative path whose first part is missing ends at the current folder.
  while (!probe.empty() && !fs::exists(probe, ec)) {
    if (probe.parent_path() == probe) break;
    probe = probe.parent_path();
  }
  if (probe.empty()) probe = ".";
  struct statvfs st {};
  if (::statvfs(probe.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

int open_append_cloexec(const fs::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  // Once an update has renamed a new program over ours, the link names the
  // old, unlinked file with this mark appended; the path itself is still ours.
  constexpr std::string_view deleted = " (deleted)";
  if (std::string text = p.string(); text.ends_with(deleted) && !fs::exists(p, ec)) {
    text.resize(text.size() - deleted.size());
    p = text;
  }
  return p;
}

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> config_dir(std::string_view app_id) {
  fs::path base;
  if (auto xdg = env_var("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    base = *xdg;
  } else if (auto home = env_var("HOME"); home && !home->empty()) {
    base = fs::path(*home) / ".config";
  } else {
    return std::nullopt;
  }
  return base / std::string(app_id);
}

Result<void> unlink_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return fail("cannot remove {}: {}", path.string(), os_error_text(errno));
  return {};
}

std::optional<unsigned> logical_cpus() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n > 0) return static_cast<unsigned>(n);
  unsigned h = std::thread::hardware_concurrency();
  if (h > 0) return h;
  return std::nullopt;
}

}  // namespace platform
