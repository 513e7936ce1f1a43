#include "update/install.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/layout.h"
#include "platform/compare.h"
#include "platform/fail.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/tree.h"

namespace update {

namespace {

// Component by component, as path comparison does, without splitting each
// path into components for every comparison: the separator sorts before
// every other byte, so a folder's files come before a sibling whose name
// merely starts with the folder's.
bool by_component(const fs::path& a, const fs::path& b) {
  const std::string& x = a.native();
  const std::string& y = b.native();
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
bool is_locales(const fs::path& name) { return platform::ascii_lower(name.string()) == "locales"; }

bool is_locales_path(const fs::path& relative) { return !relative.empty() && is_locales(*relative.begin()); }

// Present when its own metadata can be read: a broken link counts.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::string system_text(const std::error_code& ec) { return platform::error_text(ec); }

Result<void> create_folder(const fs::path& dir) {
  auto made = core::make_folder(dir);
  if (!made) return fail("cannot create {}: {}", dir.string(), made.error());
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
    return fail("cannot move {} aside (is the game or another program using it?): {}", from.string(),
                platform::error_text(ec));
  return {};
}

// Puts the launcher folder back in three passes: removes every installed
// file (journal backwards), then the folders the install made (innermost
// first; one that is not empty stays), then makes again the folders the
// install removed and moves every backed-up file back.
// A file the install replaced with a folder of that name thus finds its
// place free again; no backed-up path lies inside a folder the install made,
// as it existed before. Answers how many files could not be put back.
std::size_t roll_back(const fs::path& launcher, const fs::path& backup, const std::vector<JournalEntry>& journal,
                      const std::vector<fs::path>& made_folders, const FileOps& ops) {
  std::size_t failed = 0;
  for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
    if (!it->installed) continue;
    std::error_code ec;
    fs::remove(launcher / it->path, ec);
    if (ec && !it->backed_up) ++failed;  // the new file stays where nothing was
  }
  for (auto it = made_folders.rbegin(); it != made_folders.rend(); ++it) {
    std::error_code ec;
    fs::remove(*it, ec);
  }
  for (const auto& entry : journal) {
    std::error_code ec;
    if (entry.folder_removed) fs::create_directories(launcher / entry.path, ec);
  }
  for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
    if (!it->backed_up) continue;
    const fs::path target = launcher / it->path;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);  // a removed folder's inner ones
    if (rename_with_retry(backup / it->path, target, ops)) ++failed;
  }
  return failed;
}

struct Installer {
  const fs::path& launcher;
  const fs::path& package;
  const fs::path& backup;
  const FileOps& ops;
  std::vector<JournalEntry> journal;
  std::vector<fs::path> made_folders;  // outermost first

  // Creates a new file's folder, noting each folder it makes so that a
  // rollback leaves no empty folders behind.
  Result<void> make_folder_for(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path f = folder; f != launcher && f.has_relative_path() && !entry_exists(f); f = f.parent_path())
      missing.push_back(f);
    auto made = create_folder(folder);
    made_folders.insert(made_folders.end(), missing.rbegin(), missing.rend());
    return made;
  }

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

  Result<void> move_files(const std::vector<fs::path>& obsolete, const std::vector<fs::path>& new_files) {
    for (const auto& relative : obsolete) {
      auto moved = move_aside_once(relative);
      if (!moved) return moved;
      journal.push_back({relative, true, false});
    }
    // One creation per folder, not per file: a package holds thousands of
    // files in a few dozen folders.
    fs::path last_folder;
    for (const auto& relative : new_files) {
      const fs::path target = launcher / relative;
      // Read without following links: a broken link counts as present.
      std::error_code ec;
      const auto status = fs::symlink_status(target, ec);
      const bool exists = fs::exists(status);
      if (exists && is_locales_path(relative)) continue;
      const fs::path source = package / relative;
      // The release turns a folder into a file: when the folder's files
      // went into the backup as obsolete, what is left of it is empty
      // folders, which are removed (the backup holds that folder already).
      const bool folder_removed = fs::is_directory(status) && entry_exists(backup / relative);
      if (folder_removed) {
        // Noted first: a removal that stops halfway has removed some.
        journal.push_back({relative, false, false, true});
        if (auto removed = remove_empty_folders(target))
          return fail("cannot move {} aside (is the game or another program using it?): {}", target.string(),
                      system_text(removed));
      } else {
        if (exists) {
          if (auto kept = keep_run_bits(status, source))
            return fail("cannot put {} in place: {}", target.string(), system_text(kept));
          auto moved = move_aside_once(relative);
          if (!moved) return moved;
        }
        journal.push_back({relative, exists, false});
      }
      fs::path folder = target.parent_path();
      if (folder != last_folder) {
        auto made = make_folder_for(folder);
        if (!made) return made;
        last_folder = std::move(folder);
      }
      if (auto ec = rename_with_retry(source, target, ops))
        return fail("cannot put {} in place: {}", target.string(), system_text(ec));
      journal.back().installed = true;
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

bool is_access_denied(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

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
  if (entry_exists(marker)) return fail(BACKUP_KEPT, backup.string());

  // Nothing up to the first move changes the launcher folder.
  if (auto cleared = platform::remove_tree(backup); !cleared)
    return fail("cannot clear {} (close any program using it): {}", backup.string(), cleared.error().reason());
  auto made = create_folder(backup);
  if (!made) return made;
  const auto new_files = list_files(package);
  auto obsolete = obsolete_files(launcher, package, new_files);
  if (!obsolete) return std::unexpected(obsolete.error());

  // Written (and synced) before anything moves: a crash from here on leaves
  // the marker, and with it the backup, for the player to restore from.
  auto marked = platform::write_file_atomic(marker, "");
  if (!marked) return marked;

  Installer installer{launcher, package, backup, ops, {}, {}, {}};
  auto moved = installer.move_files(*obsolete, new_files);
  if (moved) {
    (void)platform::unlink_file(marker);
    return {};
  }
  const std::size_t failed = roll_back(launcher, backup, installer.journal, installer.made_folders, ops);
  if (failed == 0) {
    (void)platform::unlink_file(marker);
    return fail("{} Nothing was changed.", moved.error());
  }
  return fail("{} {} file(s) could not be put back; their old versions are kept in {}.", moved.error(), failed,
              backup.string());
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
