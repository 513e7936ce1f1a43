#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/fail.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/posix/native.h"

namespace platform {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// One numbering here: the system's codes are errno values.
std::string system_error_text(int code) { return os_error_text(code); }

std::string error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

namespace {

// A temporary file of write_file_atomic is "<target name>.tmp." followed by
// this many letters and digits, so leftovers of a write that was killed can be
// told from anything else in the folder.
constexpr std::size_t TEMP_SUFFIX_LEN = 12;
constexpr std::string_view TEMP_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::mutex g_temp_suffixes_mutex;
std::function<std::string()> g_temp_suffixes_for_tests;

std::string temp_name_for(const std::string& target_name) {
  {
    std::lock_guard lock(g_temp_suffixes_mutex);
    if (g_temp_suffixes_for_tests) return target_name + ".tmp." + g_temp_suffixes_for_tests();
  }
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, TEMP_ALPHABET.size() - 1);
  std::string name = target_name + ".tmp.";
  for (std::size_t i = 0; i < TEMP_SUFFIX_LEN; ++i) name += TEMP_ALPHABET[pick(random)];
  return name;
}

// A fresh file beside `target_name` (relative to `dir_fd`), created for
// writing exclusively and never through a link: whatever was planted beside
// the target is neither written through nor replaced; `mode` as open takes
// it. Answers the descriptor and its name, or -1 with errno set.
int create_temp_at(int dir_fd, const std::string& target_name, mode_t mode, std::string& temp_name) {
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp_name = temp_name_for(target_name);
    fd = ::openat(dir_fd, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  return fd;
}

// The fixed "<target>.tmp" of earlier versions counts as a leftover too.
bool is_temp_name_of(std::string_view entry, std::string_view target_name) {
  if (!entry.starts_with(target_name)) return false;
  entry.remove_prefix(target_name.size());
  if (entry == ".tmp") return true;
  constexpr std::string_view mark = ".tmp.";
  if (!entry.starts_with(mark)) return false;
  entry.remove_prefix(mark.size());
  return entry.size() == TEMP_SUFFIX_LEN &&
         std::ranges::all_of(entry, [](char c) { return TEMP_ALPHABET.find(c) != std::string_view::npos; });
}

// Removes what earlier writes of the same target left behind (a kill between
// create and rename). Never a folder, never recursively, and never a file
// whose writer still holds its lock: that write is under way.
void remove_temp_leftovers(int dir_fd, const std::string& target_name) {
  int list_fd = ::dup(dir_fd);
  if (list_fd < 0) return;
  DIR* dir = ::fdopendir(list_fd);
  if (!dir) {
    ::close(list_fd);
    return;
  }
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(dir)) {
    if (is_temp_name_of(entry->d_name, target_name)) leftovers.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const auto& name : leftovers) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    if (S_ISREG(st.st_mode)) {
      int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      bool idle = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      ::close(fd);
      if (!idle) continue;
    }
    (void)::unlinkat(dir_fd, name.c_str(), 0);
  }
}

}  // namespace

void set_temp_suffixes_for_tests(std::function<std::string()> suffix) {
  std::lock_guard lock(g_temp_suffixes_mutex);
  g_temp_suffixes_for_tests = std::move(suffix);
}

Outcome<File> create_temp_beside(const fs::path& target, unsigned mode) {
  std::string temp_name;
  // Readable by the owner alone until it has the permissions asked for.
  int fd = create_temp_at(AT_FDCWD, target.string(), 0600, temp_name);
  if (fd < 0) return std::unexpected(os_error("create", temp_name, errno));
  File file = File::adopt(own_fd(fd), temp_name);
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    (void)::unlink(temp_name.c_str());
    return std::unexpected(os_error("create", temp_name, err));
  }
  return file;
}

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  fs::path folder = target.parent_path();
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) return fail("cannot create {}: {}", folder.string(), error_text(ec));
  } else {
    folder = ".";
  }
  std::string target_name = target.filename().string();
  if (target_name.empty() || target_name == "." || target_name == "..")
    return fail("cannot replace {}: {}", target.string(), os_error_text(EISDIR));
  // Everything happens relative to one open folder, so the temporary file and
  // the rename stay in the same place even if the path changes meanwhile.
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return fail("cannot create {}: {}", folder.string(), os_error_text(errno));
  remove_temp_leftovers(dir_fd, target_name);

  std::string temp_name;
  int fd = create_temp_at(dir_fd, target_name, 0644, temp_name);
  fs::path temp = target;
  temp.replace_filename(temp_name);
  if (fd < 0) {
    int err = errno;
    ::close(dir_fd);
    return fail("cannot write {}: {}", temp.string(), os_error_text(err));
  }
  // Marks the write as under way for a concurrent clean-up of leftovers.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  File file = File::adopt(own_fd(fd), temp);
  auto discard = [&](int err) {
    ::unlinkat(dir_fd, temp_name.c_str(), 0);
    ::close(dir_fd);
    return err;
  };
  // The data must be on disk before the rename makes it the file's content.
  auto written = file.write_all(bytes);
  if (written) written = file.sync();
  if (written) written = file.close();
  if (!written) {
    (void)file.close();
    return fail("cannot write {}: {}", temp.string(), os_error_text(discard(written.error().code)));
  }
  if (::renameat(dir_fd, temp_name.c_str(), dir_fd, target_name.c_str()) != 0)
    return fail("cannot replace {}: {}", target.string(), os_error_text(discard(errno)));
  note_durable_step("rename");
  // The rename itself is on disk once the folder is; the new content is in
  // place either way, so a failure here is not the write's.
  if (::fsync(dir_fd) == 0) note_durable_step("sync folder");
  ::close(dir_fd);
  return {};
}

namespace {

Outcome<std::string> read_open_file(File& file, std::size_t max_bytes) {
  std::string out;
  char buf[65536];
  while (out.size() < max_bytes) {
    auto n = file.read(buf, std::min(sizeof buf, max_bytes - out.size()));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t MIB = 1u << 20;
  return bytes % MIB == 0 ? fmt::format("{} MiB", bytes / MIB) : fmt::format("{} bytes", bytes);
}

}  // namespace

Outcome<std::string> read_file(const fs::path& path) { return read_file_head(path, SIZE_MAX); }

Outcome<std::string> read_file_head(const fs::path& path, std::size_t max_bytes) {
  auto file = File::open_read(path);
  if (!file) return std::unexpected(file.error());
  return read_open_file(*file, max_bytes);
}

Outcome<std::string> read_file_at_most(const fs::path& path, std::size_t max_bytes) {
  auto file = File::open_read(path);
  if (!file) return std::unexpected(file.error());
  const Error too_large =
      detail_error("read", to_utf8(path), fmt::format("the file is larger than {}", size_text(max_bytes)));
  if (file->opened_size() > max_bytes) return std::unexpected(too_large);
  // A file that grows while it is read is cut off just past the cap.
  auto bytes = read_open_file(*file, max_bytes + 1);
  if (bytes && bytes->size() > max_bytes) return std::unexpected(too_large);
  return bytes;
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

std::optional<fs::path> home_folder() {
  auto home = env_var("HOME");
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home);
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
