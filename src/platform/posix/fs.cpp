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
#include <vector>

#include "platform/fail.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/posix/native.h"
#include "platform/system_calls.h"

namespace platform {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// One numbering here: the system's codes are errno values.
std::string system_error_text(int code) { return os_error_text(code); }

sys::Code sys::last_error() { return errno; }
const sys::Code sys::BAD_HANDLE = EBADF;
std::string sys::error_text(Code code) { return os_error_text(code); }
Error sys::error(std::string action, const fs::path& target, Code code) {
  return os_error(std::move(action), target, code);
}
bool sys::is_missing(Code code) { return code == ENOENT; }
bool sys::already_exists(Code code) { return code == EEXIST; }

std::string error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

namespace {

std::string temp_name_for(const std::string& target_name) { return target_name + ".tmp." + sys::temp_suffix(); }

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

bool is_temp_name_of(std::string_view entry, std::string_view target_name) {
  return entry.starts_with(target_name) && sys::is_temp_tail(entry.substr(target_name.size()));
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
    if (ec) return fs_error("create", folder, ec);
  } else {
    folder = ".";
  }
  std::string target_name = target.filename().string();
  if (target_name.empty() || target_name == "." || target_name == "..")
    return fs_error("replace", target, os_error_text(EISDIR));
  // Everything happens relative to one open folder, so the temporary file and
  // the rename stay in the same place even if the path changes meanwhile.
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return fs_error("create", folder, os_error_text(errno));
  remove_temp_leftovers(dir_fd, target_name);

  std::string temp_name;
  int fd = create_temp_at(dir_fd, target_name, 0644, temp_name);
  fs::path temp = target;
  temp.replace_filename(temp_name);
  if (fd < 0) {
    int err = errno;
    ::close(dir_fd);
    return fs_error("write", temp, os_error_text(err));
  }
  // Marks the write as under way for a concurrent clean-up of leftovers.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  File file = File::adopt(own_fd(fd), temp);
  auto discard = [&](int err) {
    ::unlinkat(dir_fd, temp_name.c_str(), 0);
    ::close(dir_fd);
    return err;
  };
  if (auto written = sys::write_durably(file, bytes); !written)
    return fs_error("write", temp, os_error_text(discard(written.error().code)));
  if (::renameat(dir_fd, temp_name.c_str(), dir_fd, target_name.c_str()) != 0)
    return fs_error("replace", target, os_error_text(discard(errno)));
  note_durable_step("rename");
  // The rename itself is on disk once the folder is; the new content is in
  // place either way, so a failure here is not the write's.
  if (::fsync(dir_fd) == 0) note_durable_step("sync folder");
  ::close(dir_fd);
  return {};
}

std::optional<std::uint64_t> sys::free_bytes(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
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

sys::Code sys::unlink(const fs::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

unsigned sys::online_cpus() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 0;
}

}  // namespace platform
