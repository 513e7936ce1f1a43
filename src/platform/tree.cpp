/*
 * Walks, measures, removes and copies folder trees on top of the system calls in platform::sys.
 * One traversal serves them all: it keeps its own stack of listed folders, shows an entry to a
 * visitor before what lies inside it, and makes a second call once a folder's entries are done.
 * Sizing and copying work in the first call, while removal needs both: files go on the way down,
 * folders on the way up.
 */
#include "platform/tree.h"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/system_calls.h"

namespace platform {

Result<EntryInfo> entry_info(const fs::path& path) {
  auto info = sys::entry_info(path);
  if (!info) return std::unexpected(sys::error_text(info.error()));
  return *info;
}

Outcome<void> sys::copy_file_bytes(const File& in, File& out, std::uint64_t size) {
  auto copied = in.copy_to(out, 0, size);
  if (!copied) return std::unexpected(copied.error());
  // What the system did not copy (another file system, a system that has no
  // such copy, or a file that shrank meanwhile) goes through a buffer of ours.
  // A file that grows meanwhile is copied up to the size it had when opened.
  for (std::uint64_t offset = *copied; offset < size;) {
    char buffer[1 << 16];
    auto n =
        in.read_at(offset, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, size - offset)));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    // write_all takes no offset, so this relies on out standing right behind the bytes copied so
    // far.
    if (auto written = out.write_all(std::string_view(buffer, *n)); !written) return written;
    offset += *n;
  }
  return out.close();
}

WalkReport walk(const fs::path& root, const WalkLimits& limits, const WalkVisitor& visit, const LeaveVisitor& leave) {
  WalkReport report;
  struct Frame {
    Entry folder;  // the root's is empty
    std::vector<Entry> items;
    std::size_t next = 0;
  };
  // Identities of the folders listed so far, kept for the whole walk and not just the current
  // branch. A folder whose identity is unknown is not recorded, and then only the limits bound a
  // loop.
  std::set<FileId> entered;
  std::vector<Frame> stack;

  auto open_frame = [&](Entry folder, bool is_root) {
    Frame frame;
    auto self = sys::list_walk_folder(is_root ? root : folder.path, folder, is_root, frame.items, report.unreadable);
    // A folder reached a second time (a loop through a link or mount the
    // listing did not show) is not listed again.
    if (self && !entered.insert(*self).second) frame.items.clear();
    // Even a frame emptied above is pushed, so its folder still gets its leave call.
    frame.folder = std::move(folder);
    stack.push_back(std::move(frame));
  };

  Entry root_entry;
  root_entry.depth = 0;
  open_frame(root_entry, true);
  while (!stack.empty()) {
    // open_frame may reallocate the stack and leave this reference dangling, so it is fetched anew
    // each turn and not used after that call.
    Frame& top = stack.back();
    if (top.next == top.items.size()) {
      Entry done = std::move(top.folder);
      bool was_root = stack.size() == 1;
      stack.pop_back();
      // Comes after the calls for the folders inside, so children precede their parent. A walk
      // that breaks off makes no such call for the folders still open.
      if (!was_root && leave) leave(done);
      continue;
    }
    Entry& entry = top.items[top.next++];
    // Checked before counting: with max_entries 3, a tree of exactly three entries is not capped,
    // and a fourth sets the flag without being visited.
    if (report.entries >= limits.max_entries) {
      report.capped = true;
      break;
    }
    ++report.entries;
    if (entry.kind == EntryKind::Folder && entered.contains(entry.id)) entry.kind = EntryKind::Link;
    Visit answer = visit(entry);
    if (answer == Visit::Stop) {
      report.stopped = true;
      break;
    }
    // A folder at max_depth is still visited but not listed.
    if (answer == Visit::Enter && entry.kind == EntryKind::Folder && entry.depth < limits.max_depth)
      open_frame(std::move(entry), false);
  }
  return report;
}

std::uint64_t tree_size(const fs::path& path, const WalkLimits& limits) {
  auto top = sys::entry_info(path);
  if (!top) return 0;
  if (top->kind == EntryKind::File) return top->size;
  // The lookup does not follow links, so a link at the path itself counts 0 even when it leads to
  // a folder.
  if (top->kind != EntryKind::Folder) return 0;
  std::uint64_t total = 0;
  (void)walk(path, limits, [&](const Entry& e) {
    total += e.size;
    return Visit::Enter;
  });
  return total;
}

Outcome<void> remove_tree(const fs::path& path) {
  auto top = sys::entry_info(path);
  if (!top) {
    if (sys::is_missing(top.error())) return {};
    return std::unexpected(sys::error("remove", path, top.error()));
  }
  std::optional<Error> first;
  // Keeps the first error only and lets the removal go on. An entry already missing is no failure,
  // as the goal is that it be gone.
  auto note = [&](const fs::path& p, sys::Code err) {
    if (err != 0 && !sys::is_missing(err) && !first) first = sys::error("remove", p, err);
  };
  if (top->kind == EntryKind::Folder) {
    WalkLimits unbounded{UINT32_MAX, UINT64_MAX};
    auto report = walk(
        path, unbounded,
        [&](const Entry& e) {
          if (e.kind == EntryKind::Folder) return Visit::Enter;
          note(e.path, sys::remove_entry(e.path, e.kind));
          return Visit::Skip;
        },
        [&](const Entry& folder) { note(folder.path, sys::remove_entry(folder.path, EntryKind::Folder)); });
    // What could not be listed is why its folder is not empty.
    if (!report.unreadable.empty()) {
      first = report.unreadable.front();
      first->action = "remove";
    }
  }
  // walk makes no leave call for the root, so it goes here, after its contents; a lone file or
  // link is removed here too.
  note(path, sys::remove_entry(path, top->kind));
  if (first) return std::unexpected(*first);
  return {};
}

namespace {

// A failed std::filesystem call, in the numbering its code came in.
Error fs_call_error(std::string action, const fs::path& target, const std::error_code& ec) {
  if (ec.category() == std::generic_category()) return os_error(std::move(action), target, ec.value());
  return detail_error(std::move(action), to_utf8(target), error_text(ec));
}

}  // namespace

Outcome<std::uint64_t> copy_tree(const fs::path& from, const fs::path& to, const CopyRules& rules) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return std::unexpected(fs_call_error("create", to, ec));
  // Read once the folder exists, so that the walk can recognise it by its identity.
  auto target = sys::entry_info(to);
  if (!target) return std::unexpected(sys::error("create", to, target.error()));
  std::optional<Error> failure;
  std::uint64_t files = 0;
  (void)walk(from, rules.limits, [&](const Entry& e) {
    if (e.kind != EntryKind::File && e.kind != EntryKind::Folder) return Visit::Skip;
    if (rules.take && !rules.take(e)) return Visit::Skip;
    // The copy itself, when it is made inside its source.
    if (e.kind == EntryKind::Folder && e.id == target->id) return Visit::Skip;
    // The parent folder already stands, as walk shows a folder before its entries.
    fs::path dest = to / e.relative;
    if (e.kind == EntryKind::Folder) {
      if (sys::Code err = sys::make_folder(dest); err != 0) {
        // A folder already there is merged into; a file or a link of that name fails the copy,
        // since the lookup does not follow links.
        auto there = sys::entry_info(dest);
        if (!sys::already_exists(err) || !there || there->kind != EntryKind::Folder) {
          failure = sys::error("create", dest, err);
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
