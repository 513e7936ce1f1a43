#include "update/install.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/layout.h"
#include "core/text.h"
#include "platform/compare.h"
#include "platform/fail.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/tree.h"

namespace update {

namespace {

// Component by component, as path comparison does, without splitting each
// path into components for every comparison: the separator sorts before
// every other byte, so a folder's files come before a sibling whose name
// merely starts with the folder's.
bool by_component(const fs::path& a, const fs::path& b) {
  const auto& x = a.native();
  const auto& y = b.native();
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] == y[i]) continue;
    if (x[i] == '/') return true;
    if (y[i] == '/') return false;
    return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[i]);
  }
  return x.size() < y.size();
}

// The package's language folder: existing language files are the player's
// (or edited) and survive an update, and the folder is never cleaned.
bool is_locales(const fs::path& name) { return platform::ascii_lower(platform::to_utf8(name)) == "locales"; }

bool is_locales_path(const fs::path& relative) { return !relative.empty() && is_locales(*relative.begin()); }

// Present when its own metadata can be read: a broken link counts.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::string system_text(const std::error_code& ec) { return platform::error_text(ec); }

Result<void> create_folder(const fs::path& dir) {
  auto made = core::make_folder(dir);
  if (!made) return platform::fs_error("create", dir, made.error());
  return {};
}

// bsdtar gives members stored without Unix modes mode 0600: a file that
// replaces a program must stay runnable, so the new file gets the run bits
// the old one had. Done in the package, before the file moves.
std::error_code keep_run_bits(const fs::file_status& old_status, const fs::path& new_file) {
  std::error_code ec;
  if (!fs::is_regular_file(old_status)) return {};
  const auto run_bits =
      old_status.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  if (run_bits == fs::perms::none) return {};
  auto new_status = fs::symlink_status(new_file, ec);
  if (ec || !fs::is_regular_file(new_status)) return ec;
  fs::permissions(new_file, run_bits, fs::perm_options::add, ec);
  return ec;
}

// Obsolete files: everything under a top-level folder of the package (not
// `locales`) in the launcher folder that the package does not bring, in the
// order of the package's listing and sorted inside each folder.
Result<std::vector<fs::path>> obsolete_files(const fs::path& launcher, const fs::path& package,
                                             const std::vector<fs::path>& new_files) {
  auto top = platform::list_folder(package);
  if (!top) return std::unexpected(top.error());
  std::vector<fs::path> obsolete;
  for (const auto& entry : *top) {
    if (entry.info.kind != platform::EntryKind::Folder || is_locales(entry.name)) continue;
    // A link standing in for the folder is not descended into: the files
    // behind it are not the launcher's to move.
    const fs::path folder = launcher / entry.name;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) continue;
    for (auto& file : list_files(folder)) {
      fs::path relative = fs::path(entry.name) / file;
      if (!std::binary_search(new_files.begin(), new_files.end(), relative, by_component))
        obsolete.push_back(std::move(relative));
    }
  }
  return obsolete;
}

// Removes a folder that holds nothing but folders, innermost first; anything
// else inside (a file, a link) stops it with "Directory not empty".
std::error_code remove_empty_folders(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) return make_error_code(std::errc::directory_not_empty);
    if (auto inner = remove_empty_folders(it->path())) return inner;
  }
  if (ec) return ec;
  fs::remove(dir, ec);
  return ec;
}

// Moves `relative` from the launcher folder to the same path in the backup,
// whose folder is made already. Error: "cannot move {} aside (is the game or
// another program using it?): {}".
Result<void> move_into_backup(const fs::path& launcher, const fs::path& backup, const fs::path& relative,
                              const FileOps& ops) {
  const fs::path from = launcher / relative;
  if (auto ec = rename_with_retry(from, backup / relative, ops))
    return fail("cannot move {} aside (is the game or another program using it?): {}", platform::to_utf8(from),
                platform::error_text(ec));
  return {};
}

// ---- the plan --------------------------------------------------------------
//
// The whole install is decided before anything moves and written, synced, into
// the keep marker: a process killed half-way leaves the plan behind, and the
// next start-up undoes it. Each step's progress is read back from the files
// themselves (a rename either happened or did not), so the plan needs no
// write per step, and undoing it twice does no harm.

enum class StepKind : char {
  Aside = 'A',        // an obsolete file goes into the backup
  Put = 'P',          // a new file where nothing was
  PutOver = 'O',      // a new file; what was there goes into the backup first
  PutInFolder = 'D',  // a new file where a folder was, whose files went aside as obsolete
  MadeFolder = 'M',   // a folder the next new file needs, which was not there
};

struct Step {
  StepKind kind;
  fs::path path;  // relative to the launcher folder
};

constexpr std::string_view JOURNAL_HEAD = "qm4 update journal 1\n";
// Far above the plan of any real package (a step is a path and two bytes).
constexpr std::size_t JOURNAL_CAP = 64 * 1024 * 1024;

// The head, then each step as its letter and its path, ended by a NUL (the one
// byte no path holds).
std::string journal_text(const std::vector<Step>& plan) {
  std::string text(JOURNAL_HEAD);
  for (const auto& step : plan) {
    text += static_cast<char>(step.kind);
    text += platform::to_utf8(step.path);
    text += '\0';
  }
  return text;
}

// Only plain relative paths below the launcher folder: a damaged journal
// must not lead a start-up anywhere else.
bool is_plain_relative(const fs::path& path) {
  if (path.empty() || !path.is_relative()) return false;
  for (const auto& part : path)
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

std::optional<std::vector<Step>> parse_journal(std::string_view text) {
  if (!text.starts_with(JOURNAL_HEAD)) return std::nullopt;
  text.remove_prefix(JOURNAL_HEAD.size());
  std::vector<Step> plan;
  while (!text.empty()) {
    const auto end = text.find('\0');
    if (end == std::string_view::npos || end < 2) return std::nullopt;
    const char kind = text[0];
    if (std::string_view("APODM").find(kind) == std::string_view::npos) return std::nullopt;
    fs::path path(std::string(text.substr(1, end - 1)));
    if (!is_plain_relative(path)) return std::nullopt;
    plan.push_back({static_cast<StepKind>(kind), std::move(path)});
    text.remove_prefix(end + 1);
  }
  return plan;
}

bool is_folder_entry(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

// Whether `sorted` (by_component) holds a path below `folder`: those follow
// `folder` directly, since the separator sorts first.
bool holds_path_below(const std::vector<fs::path>& sorted, const fs::path& folder) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), folder, by_component);
  if (it == sorted.end()) return false;
  const auto& path = it->native();
  const auto& prefix = folder.native();
  return path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/';
}

std::vector<Step> make_plan(const fs::path& launcher, const std::vector<fs::path>& obsolete,
                            const std::vector<fs::path>& new_files) {
  std::vector<Step> plan;
  for (const auto& relative : obsolete) plan.push_back({StepKind::Aside, relative});
  std::vector<fs::path> sorted_obsolete = obsolete;
  std::sort(sorted_obsolete.begin(), sorted_obsolete.end(), by_component);
  // Folders a new file needs that are not folders now: each is made once.
  std::vector<fs::path> planned_folders;
  for (const auto& relative : new_files) {
    const fs::path target = launcher / relative;
    const bool exists = entry_exists(target);
    if (exists && is_locales_path(relative)) continue;
    std::vector<fs::path> missing;
    for (fs::path folder = relative.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      if (std::find(planned_folders.begin(), planned_folders.end(), folder) != planned_folders.end()) break;
      if (is_folder_entry(launcher / folder)) break;
      missing.push_back(folder);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      plan.push_back({StepKind::MadeFolder, *it});
      planned_folders.push_back(*it);
    }
    // The release turns a folder into a file: when the folder's files go
    // into the backup as obsolete, what is left of it is empty folders,
    // which are removed (the backup holds that folder already).
    StepKind kind = StepKind::Put;
    if (is_folder_entry(target) && holds_path_below(sorted_obsolete, relative))
      kind = StepKind::PutInFolder;
    else if (exists)
      kind = StepKind::PutOver;
    plan.push_back({kind, relative});
  }
  return plan;
}

// Puts the launcher folder back as the plan found it, from whatever point the
// install reached: removes every new file (last first), then the folders the
// install made (innermost first; one that is not empty stays), then makes
// again the folders the install removed and moves every backed-up file back.
// A file the install replaced with a folder of that name thus finds its place
// free again. Safe to run again after a partial run. Answers how many files
// could not be put back.
std::size_t undo_plan(const fs::path& launcher, const fs::path& backup, const std::vector<Step>& plan,
                      const FileOps& ops) {
  std::size_t failed = 0;
  for (auto it = plan.rbegin(); it != plan.rend(); ++it) {
    if (it->kind != StepKind::Put && it->kind != StepKind::PutOver && it->kind != StepKind::PutInFolder) continue;
    // The old entry is still in its place: the new one never came.
    if (it->kind == StepKind::PutOver && !entry_exists(backup / it->path)) continue;
    const fs::path target = launcher / it->path;
    // Nothing stood at a Put's path before, and a new file is never a
    // folder: a folder there is the old one a PutInFolder had not removed yet.
    if (!entry_exists(target) || is_folder_entry(target)) continue;
    std::error_code ec;
    fs::remove(target, ec);
    if (ec && it->kind == StepKind::Put) ++failed;  // the new file stays where nothing was
  }
  for (auto it = plan.rbegin(); it != plan.rend(); ++it) {
    if (it->kind != StepKind::MadeFolder) continue;
    // Not a folder: the old file is still there (or back) and stays.
    if (!is_folder_entry(launcher / it->path)) continue;
    std::error_code ec;
    fs::remove(launcher / it->path, ec);
  }
  for (const auto& step : plan) {
    std::error_code ec;
    if (step.kind == StepKind::PutInFolder) fs::create_directories(launcher / step.path, ec);
  }
  for (auto it = plan.rbegin(); it != plan.rend(); ++it) {
    if (it->kind != StepKind::Aside && it->kind != StepKind::PutOver) continue;
    const fs::path saved = backup / it->path;
    if (!entry_exists(saved)) continue;  // never moved, or moved back already
    const fs::path target = launcher / it->path;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);  // a removed folder's inner ones
    if (rename_with_retry(saved, target, ops)) ++failed;
  }
  return failed;
}

struct Installer {
  const fs::path& launcher;
  const fs::path& package;
  const fs::path& backup;
  const FileOps& ops;

  // Moves a file into the backup, each backup folder created once rather
  // than per file.
  fs::path last_backup_folder;
  Result<void> move_aside_once(const fs::path& relative) {
    fs::path folder = (backup / relative).parent_path();
    if (folder != last_backup_folder) {
      auto made = create_folder(folder);
      if (!made) return made;
      last_backup_folder = std::move(folder);
    }
    return move_into_backup(launcher, backup, relative, ops);
  }

  Result<void> run(const std::vector<Step>& plan) {
    // One creation per folder, not per file: a package holds thousands of
    // files in a few dozen folders.
    fs::path last_folder;
    for (const auto& step : plan) {
      const fs::path& relative = step.path;
      const fs::path target = launcher / relative;
      switch (step.kind) {
        case StepKind::MadeFolder:
          continue;  // made with the file that needs it
        case StepKind::Aside: {
          auto moved = move_aside_once(relative);
          if (!moved) return moved;
          continue;
        }
        case StepKind::PutInFolder:
          if (auto removed = remove_empty_folders(target))
            return fail("cannot move {} aside (is the game or another program using it?): {}",
                        platform::to_utf8(target), system_text(removed));
          break;
        case StepKind::PutOver: {
          std::error_code ec;
          if (auto kept = keep_run_bits(fs::symlink_status(target, ec), package / relative))
            return fail("cannot put {} in place: {}", platform::to_utf8(target), system_text(kept));
          auto moved = move_aside_once(relative);
          if (!moved) return moved;
          break;
        }
        case StepKind::Put:
          break;
      }
      fs::path folder = target.parent_path();
      if (folder != last_folder) {
        auto made = create_folder(folder);
        if (!made) return made;
        last_folder = std::move(folder);
      }
      if (auto ec = rename_with_retry(package / relative, target, ops))
        return fail("cannot put {} in place: {}", platform::to_utf8(target), system_text(ec));
    }
    return {};
  }
};

}  // namespace

FileOps system_file_ops() {
  return {
      [](const fs::path& from, const fs::path& to) {
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
      },
      [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); },
  };
}

namespace {
// The error of a rename that the system refused for access (EACCES or EPERM,
// the counterparts of Windows' access denied), which a program holding the
// file open can cause and may soon stop causing.
bool is_access_denied(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}
}  // namespace

std::error_code rename_with_retry(const fs::path& from, const fs::path& to, const FileOps& ops) {
  auto ec = ops.rename(from, to);
  for (auto wait : RENAME_RETRY_WAITS) {
    if (!ec || !is_access_denied(ec)) return ec;
    ops.sleep(wait);
    ec = ops.rename(from, to);
  }
  return ec;
}

std::vector<fs::path> list_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::vector<fs::path> pending{fs::path()};
  while (!pending.empty()) {
    fs::path relative = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder / relative, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // The entry's own type, as the folder listing gave it where it could
      // (no lstat per entry); a link is listed, never entered.
      const bool link = it->is_symlink(ec);
      if (ec) continue;
      const bool folder = !link && it->is_directory(ec);
      if (ec) continue;
      fs::path path = relative / it->path().filename();
      if (folder)
        pending.push_back(std::move(path));
      else
        files.push_back(std::move(path));
    }
  }
  std::sort(files.begin(), files.end(), by_component);
  return files;
}

Result<void> install_release(const fs::path& launcher, const fs::path& package, const fs::path& backup,
                             const FileOps& ops) {
  const fs::path marker = core::backup_keep_marker(backup);
  if (entry_exists(marker)) {
    // A marker whose backup is gone guards nothing.
    if (is_folder_entry(backup) || !platform::unlink_file(marker)) return fail(BACKUP_KEPT, core::display_path(backup));
  }

  // Nothing up to the first move changes the launcher folder.
  if (auto cleared = platform::remove_tree(backup); !cleared)
    return fail("cannot clear {} (close any program using it): {}", platform::to_utf8(backup),
                cleared.error().reason());
  auto made = create_folder(backup);
  if (!made) return made;
  const auto new_files = list_files(package);
  auto obsolete = obsolete_files(launcher, package, new_files);
  if (!obsolete) return std::unexpected(obsolete.error());
  const auto plan = make_plan(launcher, *obsolete, new_files);

  // Written (and synced) before anything moves: a crash from here on leaves
  // the marker, and with it the backup and the plan to undo the install by.
  auto marked = platform::write_file_atomic(marker, journal_text(plan));
  if (!marked) return marked;

  Installer installer{launcher, package, backup, ops, {}};
  auto moved = installer.run(plan);
  if (moved) {
    (void)platform::unlink_file(marker);
    return {};
  }
  const std::size_t failed = undo_plan(launcher, backup, plan, ops);
  if (failed == 0) {
    (void)platform::unlink_file(marker);
    return fail("{} Nothing was changed.", moved.error());
  }
  return fail("{} {} file(s) could not be put back; their old versions are kept in {}.", moved.error(), failed,
              core::display_path(backup));
}

void finish_interrupted_install(const fs::path& launcher, const fs::path& backup, const FileOps& ops) {
  const fs::path marker = core::backup_keep_marker(backup);
  if (!entry_exists(marker)) return;
  if (!is_folder_entry(backup)) {
    (void)platform::unlink_file(marker);
    return;
  }
  // An empty or unknown marker (one an older launcher wrote) has no plan to
  // go by: it stays, and with it the backup.
  auto text = platform::read_file_head(marker, JOURNAL_CAP + 1);
  if (!text || text->size() > JOURNAL_CAP) return;
  const auto plan = parse_journal(*text);
  if (!plan) return;
  if (undo_plan(launcher, backup, *plan, ops) == 0) (void)platform::unlink_file(marker);
}

namespace {

// Both unreadable counts as equal, one unreadable as a change.
bool same_contents(const fs::path& a, const fs::path& b) {
  const auto compared = platform::compare_contents(a, b);
  if (!compared.first_read || !compared.second_read) return !compared.first_read && !compared.second_read;
  return compared.same;
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

RebuildDecision check_rebuild(const fs::path& launcher, const fs::path& game) {
  if (!core::is_file(game / "qm4.exe")) return {true, "qm4.exe is not built yet"};
  const fs::path backup = core::update_backup_dir(launcher);
  if (!is_folder(backup)) return {std::nullopt, ""};
  const fs::path now = launcher / "qm4";
  const fs::path before = backup / "qm4";
  if (!is_folder(now) && !is_folder(before)) return {false, ""};
  const auto now_files = list_files(now);
  const auto before_files = list_files(before);
  if (now_files != before_files) return {true, "hook tables or stub sources changed"};
  for (const auto& file : now_files)
    if (!same_contents(now / file, before / file)) return {true, fmt::format("{} changed", core::display_path(file))};
  return {false, ""};
}

}  // namespace update
