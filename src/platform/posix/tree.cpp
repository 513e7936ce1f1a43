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
  return folder.mount_root || folder.id.device != parent.id.device ||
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

// The names in a folder open as `fd` (the descriptor stays ours), in byte
// order; errno of a listing that broke off, else 0.
int read_names(int fd, std::vector<std::string>& names) {
  int list_fd = ::dup(fd);
  DIR* dir = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
  if (!dir) {
    int err = errno;
    if (list_fd >= 0) ::close(list_fd);
    return err;
  }
  errno = 0;
  while (const dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return err;
}

struct Listed {
  Entry entry;
  Meta meta;
};

// Lists one folder through a descriptor opened without following a link and
// checked to be the folder that was classified, so a folder swapped for a
// link between the two is not entered.
int list_entries(const fs::path& path, bool follow, const Meta* expected, Meta& self, std::vector<Listed>& out,
                 std::vector<Error>& unreadable, const fs::path& relative, unsigned depth) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return errno;
  if (int err = read_meta(fd, "", AT_EMPTY_PATH, self); err != 0) {
    ::close(fd);
    return err;
  }
  if (expected && expected->id != self.id) {
    ::close(fd);
    return ENOENT;
  }
  std::vector<std::string> names;
  int list_error = read_names(fd, names);
  for (auto& name : names) {
    Listed item;
    if (int err = read_meta(fd, name.c_str(), 0, item.meta); err != 0) {
      if (err != ENOENT) unreadable.push_back(os_error("read", path / name, err));
      continue;
    }
    static_cast<EntryInfo&>(item.entry) = info_of(item.meta, self);
    item.entry.path = path / name;
    item.entry.relative = relative / name;
    item.entry.depth = depth;
    out.push_back(std::move(item));
  }
  ::close(fd);
  // Entries read before a failed listing are still walked.
  return list_error;
}

}  // namespace

WalkReport walk(const fs::path& root, const WalkLimits& limits, const WalkVisitor& visit, const LeaveVisitor& leave) {
  WalkReport report;
  struct Frame {
    Entry folder;  // the root's is empty
    std::vector<Listed> items;
    std::size_t next = 0;
  };
  std::set<FileId> entered;
  std::vector<Frame> stack;

  auto open_frame = [&](Entry folder, const Meta* expected) {
    Frame frame;
    Meta self;
    bool is_root = expected == nullptr;
    int err = list_entries(is_root ? root : folder.path, is_root, expected, self, frame.items, report.unreadable,
                           folder.relative, folder.depth + 1);
    if (err != 0) report.unreadable.push_back(os_error("read", is_root ? root : folder.path, err));
    // A folder reached a second time (a loop through a bind mount the mount
    // ids did not show) is not listed again.
    if (self.id.inode != 0 && !entered.insert(self.id).second) frame.items.clear();
    frame.folder = std::move(folder);
    stack.push_back(std::move(frame));
  };

  Entry root_entry;
  root_entry.depth = 0;
  open_frame(root_entry, nullptr);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.items.size()) {
      Entry done = std::move(top.folder);
      bool was_root = stack.size() == 1;
      stack.pop_back();
      if (!was_root && leave) leave(done);
      continue;
    }
    Listed& item = top.items[top.next++];
    if (report.entries >= limits.max_entries) {
      report.capped = true;
      break;
    }
    ++report.entries;
    Entry& entry = item.entry;
    if (entry.kind == EntryKind::Folder && entered.contains(entry.id)) entry.kind = EntryKind::Link;
    Visit answer = visit(entry);
    if (answer == Visit::Stop) {
      report.stopped = true;
      break;
    }
    if (answer == Visit::Enter && entry.kind == EntryKind::Folder && entry.depth < limits.max_depth) {
      Meta expected = item.meta;
      open_frame(std::move(entry), &expected);
    }
  }
  return report;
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

Result<EntryInfo> entry_info(const fs::path& path) {
  auto info = info_at(path);
  if (!info) return std::unexpected(os_error_text(info.error()));
  return *info;
}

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

// Copies the bytes of `in` (`size` of them, its size when opened) to `out`.
Outcome<void> copy_bytes(const File& in, File& out, std::uint64_t size) {
  auto copied = in.copy_to(out, 0, size);
  if (!copied) return std::unexpected(copied.error());
  // What the kernel did not copy (another file system, or a file that shrank
  // meanwhile) goes through a buffer of ours.
  // A file that grows meanwhile is copied up to the size it had when opened.
  for (std::uint64_t offset = *copied; offset < size;) {
    char buffer[1 << 16];
    auto n =
        in.read_at(offset, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, size - offset)));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (auto written = out.write_all(std::string_view(buffer, *n)); !written) return written;
    offset += *n;
  }
  return out.close();
}

}  // namespace

Result<void> copy_regular_file(const fs::path& from, const fs::path& to, bool follow_source) {
  // O_NONBLOCK: a FIFO that slipped in between listing and copying cannot hold the open up.
  int in_fd = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_source ? 0 : O_NOFOLLOW));
  if (in_fd < 0) return os_fail(errno == ELOOP ? ENOTSUP : errno);
  File in = File::adopt(own_fd(in_fd), from);
  struct stat st {};
  if (::fstat(in_fd, &st) != 0) return os_fail(errno);
  if (!S_ISREG(st.st_mode)) return os_fail(ENOTSUP);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  struct stat target {};
  const bool target_exists = ::lstat(to.c_str(), &target) == 0;
  // A file copied onto itself (the same path, or another name of it) already
  // holds its bytes; opening it for writing would empty it first.
  if (target_exists && S_ISREG(target.st_mode) && target.st_dev == st.st_dev && target.st_ino == st.st_ino) return {};

  if (!(target_exists && S_ISREG(target.st_mode))) {
    if (target_exists && S_ISLNK(target.st_mode)) (void)::unlink(to.c_str());
    int out_fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out_fd < 0) return os_fail(errno);
    File out = File::adopt(own_fd(out_fd), to);
    if (auto copied = copy_bytes(in, out, size); !copied) return os_fail(copied.error().code);
    return {};
  }

  // A file that is replaced keeps its old bytes until the new ones are all
  // written: they go to a fresh file beside it (created exclusively, with the
  // old file's permissions), which then takes its place.
  auto out = create_temp_beside(to, target.st_mode & 07777);
  if (!out) return os_fail(out.error().code);
  const fs::path temp = out->path();
  auto copied = copy_bytes(in, *out, size);
  if (copied && ::rename(temp.c_str(), to.c_str()) != 0) copied = std::unexpected(os_error("replace", to, errno));
  if (!copied) {
    (void)::unlink(temp.c_str());
    return os_fail(copied.error().code);
  }
  return {};
}

std::uint64_t tree_size(const fs::path& path, const WalkLimits& limits) {
  auto top = info_at(path);
  if (!top) return 0;
  if (top->kind == EntryKind::File) return top->size;
  if (top->kind != EntryKind::Folder) return 0;
  std::uint64_t total = 0;
  (void)walk(path, limits, [&](const Entry& e) {
    total += e.size;
    return Visit::Enter;
  });
  return total;
}

namespace {

// A link or a non-folder goes with unlink; a mount point answers busy to
// rmdir and keeps what is mounted there.
int remove_one(const fs::path& path, EntryKind kind) {
  if (kind == EntryKind::Folder) return ::rmdir(path.c_str()) == 0 ? 0 : errno;
  if (::unlink(path.c_str()) == 0) return 0;
  if (errno == EISDIR || errno == EPERM) return ::rmdir(path.c_str()) == 0 ? 0 : errno;
  return errno;
}

}  // namespace

Outcome<void> remove_tree(const fs::path& path) {
  auto top = info_at(path);
  if (!top) {
    if (top.error() == ENOENT) return {};
    return std::unexpected(os_error("remove", path, top.error()));
  }
  std::optional<Error> first;
  auto note = [&](const fs::path& p, int err) {
    if (err != 0 && err != ENOENT && !first) first = os_error("remove", p, err);
  };
  if (top->kind == EntryKind::Folder) {
    WalkLimits unbounded{UINT32_MAX, UINT64_MAX};
    auto report = walk(
        path, unbounded,
        [&](const Entry& e) {
          if (e.kind == EntryKind::Folder) return Visit::Enter;
          note(e.path, remove_one(e.path, e.kind));
          return Visit::Skip;
        },
        [&](const Entry& folder) { note(folder.path, remove_one(folder.path, EntryKind::Folder)); });
    // What could not be listed is why its folder is not empty.
    if (!report.unreadable.empty()) {
      const Error& why = report.unreadable.front();
      first = why;
      first->action = "remove";
    }
  }
  note(path, remove_one(path, top->kind));
  if (first) return std::unexpected(*first);
  return {};
}

Outcome<std::uint64_t> copy_tree(const fs::path& from, const fs::path& to, const CopyRules& rules) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return std::unexpected(os_error("create", to, ec.value()));
  auto target = info_at(to);
  if (!target) return std::unexpected(os_error("create", to, target.error()));
  std::optional<Error> failure;
  std::uint64_t files = 0;
  (void)walk(from, rules.limits, [&](const Entry& e) {
    if (e.kind != EntryKind::File && e.kind != EntryKind::Folder) return Visit::Skip;
    if (rules.take && !rules.take(e)) return Visit::Skip;
    // The copy itself, when it is made inside its source.
    if (e.id == target->id) return Visit::Skip;
    fs::path dest = to / e.relative;
    if (e.kind == EntryKind::Folder) {
      if (::mkdir(dest.c_str(), 0755) != 0) {
        int err = errno;
        auto there = info_at(dest);
        if (err != EEXIST || !there || there->kind != EntryKind::Folder) {
          failure = os_error("create", dest, err);
          return Visit::Stop;
        }
      }
      return Visit::Enter;
    }
    if (auto copied = copy_regular_file(e.path, dest); !copied) {
      failure = detail_error("copy", to_utf8(e.path), copied.error());
      return Visit::Stop;
    }
    ++files;
    return Visit::Enter;
  });
  if (failure) return std::unexpected(*failure);
  return files;
}

}  // namespace platform
