#include "platform/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/fd_io.h"
#include "platform/fs.h"

namespace platform {

namespace {

std::unexpected<std::string> os_fail(int err) { return std::unexpected(os_error_text(err)); }

// What a walk needs of one entry, read without following a final link.
struct Stat {
  mode_t mode = 0;
  dev_t dev = 0;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  // The root of a mount: a bind mount keeps the device of the file system it
  // shows, so the device alone does not tell.
  bool mount_root = false;
};

bool stat_at(int dir_fd, const char* name, Stat& out) {
  struct statx sx {};
  if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME,
              &sx) != 0)
    return false;
  out.mode = sx.stx_mode;
  out.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  out.size = sx.stx_size;
  out.mtime = sx.stx_mtime.tv_sec;
  out.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  return true;
}

bool is_other_mount(const Stat& st, dev_t parent_dev) { return st.mount_root || st.dev != parent_dev; }

EntryInfo info_of(const Stat& st, dev_t parent_dev) {
  EntryInfo info;
  info.mtime = st.mtime;
  if (S_ISLNK(st.mode)) {
    info.kind = EntryKind::Link;
  } else if (S_ISDIR(st.mode)) {
    info.kind = is_other_mount(st, parent_dev) ? EntryKind::Link : EntryKind::Folder;
  } else if (S_ISREG(st.mode)) {
    info.kind = EntryKind::File;
    info.size = st.size;
  }
  return info;
}

// The names in a folder opened as `fd` (which the listing takes over).
std::optional<std::vector<std::string>> read_names(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Empties the folder open as `dir_fd` (on device `dev`): every entry that can
// go goes; answers the first failure's errno, 0 when none.
int remove_inside(int dir_fd, dev_t dev) {
  int dup_fd = ::dup(dir_fd);
  if (dup_fd < 0) return errno;
  auto names = read_names(dup_fd);
  if (!names) return errno;
  int first = 0;
  auto note = [&](int err) {
    if (first == 0) first = err;
  };
  for (const auto& name : *names) {
    Stat st;
    if (!stat_at(dir_fd, name.c_str(), st)) {
      if (errno != ENOENT) note(errno);
      continue;
    }
    if (S_ISDIR(st.mode) && !is_other_mount(st, dev)) {
      int sub = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        note(errno);
        continue;
      }
      int err = remove_inside(sub, dev);
      ::close(sub);
      if (err != 0) {
        note(err);
        continue;
      }
    }
    // A mount point is a folder of another device: rmdir refuses it (EBUSY)
    // and it is never emptied.
    if (::unlinkat(dir_fd, name.c_str(), S_ISDIR(st.mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) note(errno);
  }
  return first;
}

std::optional<dev_t> parent_device(const fs::path& path) {
  struct stat st {};
  // "<dir>/.." is the folder holding a folder even across a mount point.
  if (::stat((path / "..").c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

}  // namespace

Result<EntryInfo> entry_info(const fs::path& path) {
  Stat st;
  if (!stat_at(AT_FDCWD, path.c_str(), st)) return os_fail(errno);
  dev_t parent = st.dev;
  if (S_ISDIR(st.mode)) parent = parent_device(path).value_or(st.dev);
  return info_of(st, parent);
}

Result<std::vector<FolderEntry>> list_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_fail(errno);
  struct stat self {};
  if (::fstat(fd, &self) != 0) {
    int err = errno;
    ::close(fd);
    return os_fail(err);
  }
  int list_fd = ::dup(fd);
  if (list_fd < 0) {
    int err = errno;
    ::close(fd);
    return os_fail(err);
  }
  auto names = read_names(list_fd);
  if (!names) {
    int err = errno;
    ::close(fd);
    return os_fail(err);
  }
  std::sort(names->begin(), names->end());
  std::vector<FolderEntry> entries;
  entries.reserve(names->size());
  for (auto& name : *names) {
    Stat st;
    if (!stat_at(fd, name.c_str(), st)) continue;
    entries.push_back({std::move(name), info_of(st, self.st_dev)});
  }
  ::close(fd);
  return entries;
}

bool is_folder_followed(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<void> copy_regular_file(const fs::path& from, const fs::path& to, bool follow_source) {
  // O_NONBLOCK: a FIFO that slipped in between listing and copying cannot hold the open up.
  int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_source ? 0 : O_NOFOLLOW));
  if (in < 0) return os_fail(errno == ELOOP ? ENOTSUP : errno);
  struct stat st {};
  const bool stated = ::fstat(in, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    int err = stated ? ENOTSUP : errno;
    ::close(in);
    return os_fail(err);
  }
  struct stat target {};
  if (::lstat(to.c_str(), &target) == 0 && S_ISLNK(target.st_mode)) (void)::unlink(to.c_str());
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return os_fail(err);
  }
  int err = 0;
  off_t offset = 0;
  const off_t size = st.st_size;
  bool kernel = true;
  while (offset < size && kernel) {
    ssize_t n = ::copy_file_range(in, &offset, out, nullptr, static_cast<std::size_t>(size - offset), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      kernel = false;
    } else if (n < 0) {
      err = errno;
      break;
    } else if (n == 0) {
      break;  // the file shrank meanwhile
    }
  }
  if (err == 0 && !kernel) {
    char buffer[1 << 16];
    while (true) {
      ssize_t n = ::pread(in, buffer, sizeof buffer, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = errno;
        break;
      }
      if (n == 0) break;
      if (!write_all(out, std::string_view(buffer, static_cast<std::size_t>(n)))) {
        err = errno;
        break;
      }
      offset += n;
    }
  }
  ::close(in);
  if (::close(out) != 0 && err == 0) err = errno;
  if (err != 0) return os_fail(err);
  return {};
}

Result<void> remove_tree(const fs::path& path) {
  Stat st;
  if (!stat_at(AT_FDCWD, path.c_str(), st)) return os_fail(errno);
  if (!S_ISDIR(st.mode)) {
    if (::unlink(path.c_str()) != 0) return os_fail(errno);
    return {};
  }
  // A mount point is never emptied; removing it fails as rmdir does.
  if (is_other_mount(st, parent_device(path).value_or(st.dev))) return os_fail(EBUSY);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_fail(errno);
  int err = remove_inside(fd, st.dev);
  ::close(fd);
  if (err != 0) return os_fail(err);
  if (::rmdir(path.c_str()) != 0) return os_fail(errno);
  return {};
}

}  // namespace platform
