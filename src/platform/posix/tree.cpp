#include "platform/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <utility>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/posix/native.h"
#include "platform/system_calls.h"

namespace platform {

namespace {

std::unexpected<std::string> os_fail(int err) { return std::unexpected(os_error_text(err)); }

// One entry's metadata, read without following a link.
struct Meta {
  mode_t mode = 0;
  std::int64_t mtime = 0;
  std::uint64_t size = 0;
  FileId id;
  std::uint64_t mount = 0;  // the mount's id, 0 when the kernel does not tell
  bool mount_root = false;  // the root of a mount (a bind mount keeps its file system's device)
};

// statx tells the mount an entry lives on, which also shows a bind mount of
// the same file system (same device) as a mount point.
int read_meta(int dir_fd, const char* name, int flags, Meta& meta) {
  struct statx sx {};
  if (::statx(dir_fd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_SIZE | STATX_INO | STATX_MTIME | STATX_MNT_ID, &sx) != 0)
    return errno;
  meta.mode = sx.stx_mode;
  meta.mtime = sx.stx_mtime.tv_sec;
  meta.size = S_ISREG(sx.stx_mode) ? sx.stx_size : 0;
  meta.id = {makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino};
  meta.mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
  meta.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  return 0;
}

bool other_mount(const Meta& folder, const Meta& parent) {
  return folder.mount_root || folder.id.volume != parent.id.volume ||
         (folder.mount != 0 && parent.mount != 0 && folder.mount != parent.mount);
}

EntryKind kind_of(const Meta& meta, const Meta& parent) {
  if (S_ISLNK(meta.mode)) return EntryKind::Link;
  if (S_ISDIR(meta.mode)) return other_mount(meta, parent) ? EntryKind::Link : EntryKind::Folder;
  if (S_ISREG(meta.mode)) return EntryKind::File;
  return EntryKind::Other;
}

EntryInfo info_of(const Meta& meta, const Meta& parent) {
  EntryInfo info;
  info.kind = kind_of(meta, parent);
  info.size = meta.size;
  info.mtime = meta.mtime;
  info.id = meta.id;
  return info;
}

// The names in a folder open as `fd` (the descriptor stays ours, read from
// its start), in byte order; errno of a listing that broke off, else 0. The
// entries are read straight into a buffer of ours: a stream of its own would
// cost a duplicate descriptor and two more system calls per folder.
int read_names(int fd, std::vector<std::string>& names) {
  alignas(dirent64) char buffer[32 * 1024];
  int err = 0;
  for (;;) {
    ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buffer + at);
      std::string_view name = d->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
      at += d->d_reclen;
    }
  }
  std::sort(names.begin(), names.end());
  return err;
}

// The paths of a folder's entries, `folder / name` for each name, built from
// text: copying the folder's path and appending to it costs several
// allocations per entry, and a walk makes two paths for every entry it meets.
class ChildPaths {
 public:
  explicit ChildPaths(const fs::path& folder) : m_text(folder.native()) {
    if (!m_text.empty() && m_text.back() != '/') m_text += '/';
    m_base = m_text.size();
  }
  fs::path operator()(std::string_view name) {
    m_text.resize(m_base);
    m_text += name;
    return fs::path(m_text);
  }

 private:
  std::string m_text;
  std::size_t m_base = 0;
};

// Lists one folder through a descriptor opened without following a link and
// checked to be the folder that was classified, so a folder swapped for a
// link between the two is not entered.
int list_entries(const fs::path& path, bool follow, const FileId* expected, Meta& self, std::vector<Entry>& out,
                 std::vector<Error>& unreadable, const fs::path& relative, unsigned depth) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return errno;
  if (int err = read_meta(fd, "", AT_EMPTY_PATH, self); err != 0) {
    ::close(fd);
    return err;
  }
  if (expected && *expected != self.id) {
    ::close(fd);
    return ENOENT;
  }
  std::vector<std::string> names;
  int list_error = read_names(fd, names);
  ChildPaths full(path);
  ChildPaths below(relative);
  out.reserve(out.size() + names.size());
  for (auto& name : names) {
    Meta meta;
    if (int err = read_meta(fd, name.c_str(), 0, meta); err != 0) {
      if (err != ENOENT) unreadable.push_back(os_error("read", path / name, err));
      continue;
    }
    Entry entry;
    static_cast<EntryInfo&>(entry) = info_of(meta, self);
    entry.path = full(name);
    entry.relative = below(name);
    entry.depth = depth;
    out.push_back(std::move(entry));
  }
  ::close(fd);
  // Entries read before a failed listing are still walked.
  return list_error;
}

}  // namespace

std::optional<FileId> sys::list_walk_folder(const fs::path& dir, const Entry& folder, bool is_root,
                                            std::vector<Entry>& out, std::vector<Error>& unreadable) {
  Meta self;
  int err = list_entries(dir, is_root, is_root ? nullptr : &folder.id, self, out, unreadable, folder.relative,
                         folder.depth + 1);
  if (err != 0) unreadable.push_back(os_error("read", dir, err));
  if (self.id.index == 0) return std::nullopt;
  return self.id;
}

namespace {

// What `path` is, read without following a link; a folder on another mount
// than the folder holding it is a link.
std::expected<EntryInfo, int> info_at(const fs::path& path) {
  Meta meta;
  if (int err = read_meta(AT_FDCWD, path.c_str(), 0, meta); err != 0) return std::unexpected(err);
  Meta above = meta;
  // "<dir>/.." is the folder holding a folder even across a mount point.
  if (S_ISDIR(meta.mode) && read_meta(AT_FDCWD, (path / "..").c_str(), 0, above) != 0) above = meta;
  return info_of(meta, above);
}

}  // namespace

std::expected<EntryInfo, sys::Code> sys::entry_info(const fs::path& path) { return info_at(path); }

Result<std::vector<FolderEntry>> list_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  Meta self;
  std::vector<std::string> names;
  int err = read_meta(fd, "", AT_EMPTY_PATH, self);
  if (err == 0) err = read_names(fd, names);
  if (err != 0) {
    ::close(fd);
    return std::unexpected(os_error_text(err));
  }
  std::vector<FolderEntry> entries;
  entries.reserve(names.size());
  for (auto& name : names) {
    Meta meta;
    if (read_meta(fd, name.c_str(), 0, meta) != 0) continue;
    entries.push_back({std::move(name), info_of(meta, self)});
  }
  ::close(fd);
  return entries;
}

std::optional<FileId> file_id(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool is_folder_followed(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The source of a copy, opened and known to be a regular file.
// A copy about to be made: the source open, and what the target is now.
struct CopyJob {
  File in;
  std::uint64_t size = 0;
  struct stat target {};
  bool target_exists = false;
};

// A file copied onto itself (the same path, or another name of it) already
// holds its bytes; opening it for writing would empty it first.
bool same_file(const struct stat& a, const struct stat& b) {
  return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the source (a regular file) and looks at the target. Nothing when the
// target already is the source, so there is nothing to copy.
Result<std::optional<CopyJob>> start_copy(const fs::path& from, const fs::path& to, bool follow_source) {
  // O_NONBLOCK: a FIFO that slipped in between listing and copying cannot hold the open up.
  int in_fd = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_source ? 0 : O_NOFOLLOW));
  if (in_fd < 0) return os_fail(errno == ELOOP ? ENOTSUP : errno);
  CopyJob job{File::adopt(own_fd(in_fd), from)};
  struct stat source {};
  if (::fstat(in_fd, &source) != 0) return os_fail(errno);
  if (!S_ISREG(source.st_mode)) return os_fail(ENOTSUP);
  job.size = static_cast<std::uint64_t>(source.st_size);
  job.target_exists = ::lstat(to.c_str(), &job.target) == 0;
  if (job.target_exists && same_file(job.target, source)) return std::nullopt;
  return job;
}

}  // namespace

Result<void> copy_regular_file(const fs::path& from, const fs::path& to, bool follow_source) {
  auto started = start_copy(from, to, follow_source);
  if (!started) return std::unexpected(started.error());
  if (!*started) return {};
  auto& [in, size, target, target_exists] = **started;

  if (!(target_exists && S_ISREG(target.st_mode))) {
    if (target_exists && S_ISLNK(target.st_mode)) (void)::unlink(to.c_str());
    int out_fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out_fd < 0) return os_fail(errno);
    File out = File::adopt(own_fd(out_fd), to);
    if (auto copied = sys::copy_file_bytes(in, out, size); !copied) return os_fail(copied.error().code);
    return {};
  }

  // A file that is replaced keeps its old bytes until the new ones are all
  // written: they go to a fresh file beside it (created exclusively, with the
  // old file's permissions), which then takes its place.
  auto out = create_temp_beside(to, target.st_mode & 07777);
  if (!out) return os_fail(out.error().code);
  const fs::path temp = out->path();
  auto copied = sys::copy_file_bytes(in, *out, size);
  if (copied && ::rename(temp.c_str(), to.c_str()) != 0) copied = std::unexpected(os_error("replace", to, errno));
  if (!copied) {
    (void)::unlink(temp.c_str());
    return os_fail(copied.error().code);
  }
  return {};
}

Result<void> copy_regular_file_through(const fs::path& from, const fs::path& temporary, const fs::path& to,
                                       bool follow_source) {
  auto started = start_copy(from, to, follow_source);
  if (!started) return std::unexpected(started.error());
  if (!*started) return {};
  auto& [in, size, target, target_exists] = **started;
  const mode_t mode = target_exists && S_ISREG(target.st_mode) ? target.st_mode & 07777 : 0644;

  // What an earlier copy left under the temporary name goes; a folder there
  // stays and makes the exclusive create fail.
  (void)::unlink(temporary.c_str());
  int out_fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out_fd < 0) return os_fail(errno);
  File out = File::adopt(own_fd(out_fd), temporary);
  Outcome<void> copied;
  if (::fchmod(out_fd, mode) != 0) copied = std::unexpected(os_error("create", temporary, errno));
  if (copied) copied = sys::copy_file_bytes(in, out, size);
  if (copied && ::rename(temporary.c_str(), to.c_str()) != 0) copied = std::unexpected(os_error("replace", to, errno));
  if (!copied) {
    (void)::unlink(temporary.c_str());
    return os_fail(copied.error().code);
  }
  return {};
}

// A link or a non-folder goes with unlink; a mount point answers busy to
// rmdir and keeps what is mounted there.
sys::Code sys::remove_entry(const fs::path& path, EntryKind kind) {
  if (kind == EntryKind::Folder) return ::rmdir(path.c_str()) == 0 ? 0 : errno;
  if (::unlink(path.c_str()) == 0) return 0;
  if (errno == EISDIR || errno == EPERM) return ::rmdir(path.c_str()) == 0 ? 0 : errno;
  return errno;
}

sys::Code sys::make_folder(const fs::path& path) { return ::mkdir(path.c_str(), 0755) == 0 ? 0 : errno; }

}  // namespace platform
