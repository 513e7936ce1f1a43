#include "play/saves.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/layout.h"
#include "core/text.h"
#include "platform/fail.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/tree.h"
#include "setup/dump.h"

namespace play {

namespace {

using platform::EntryKind;

constexpr std::string_view WORK_MARK = ".work.";
constexpr std::string_view BACKUPS_FOLDER = "save-backups";

bool is_work_name(std::string_view name) { return name.find(WORK_MARK) != std::string_view::npos; }

std::uint64_t clamp_secs(std::int64_t secs) { return secs > 0 ? static_cast<std::uint64_t>(secs) : 0; }

void list_into(const fs::path& dir, const std::string& rel_dir, int depth, std::vector<SaveFile>& out) {
  auto entries = platform::list_folder(dir);
  if (!entries) return;
  for (const auto& entry : *entries) {
    // Anything under a ".work." name is the game's own scratch space.
    if (is_work_name(entry.name)) continue;
    std::string rel =
        rel_dir.empty() ? platform::utf8_lossy(entry.name) : rel_dir + "/" + platform::utf8_lossy(entry.name);
    if (entry.info.kind == EntryKind::Folder) {
      if (depth < SAVE_LIST_DEPTH) list_into(dir / entry.name, rel, depth + 1, out);
    } else if (entry.info.kind == EntryKind::File && !entry.name.ends_with(".meta")) {
      out.push_back({std::move(rel), platform::utf8_lossy(entry.name), entry.info.size, clamp_secs(entry.info.mtime)});
    }
  }
}

// Whether copy_save_tree of `dir` would copy at least one file.
bool holds_copyable_file(const fs::path& dir) {
  auto entries = platform::list_folder(dir);
  if (!entries) return false;
  for (const auto& entry : *entries) {
    if (is_work_name(entry.name)) continue;
    if (entry.info.kind == EntryKind::File) return true;
    if (entry.info.kind == EntryKind::Folder && holds_copyable_file(dir / entry.name)) return true;
  }
  return false;
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// make_save_backup; `require_saves` false copies whatever is there (the
// safety backups, which must keep every file they are about to replace).
// `linked`, when not empty, is a folder below the save folder that is reached
// through a link: the copy of the save folder leaves it out, so it is copied
// into its place in the backup as well.
Result<std::string> make_backup(const fs::path& save, const fs::path& game, std::string_view label, std::int64_t now,
                                bool require_saves, const fs::path& linked = {}) {
  if (require_saves && list_save_files(save).empty()) return fail("{}", TEXT_NO_SAVES);
  std::string base = backup_stamp(now);
  if (!label.empty()) base = fmt::format("{}-{}", base, label);
  const fs::path backups = backup_dir(game);
  std::string id = base;
  for (int n = 2; path_exists(backups / id); ++n) id = fmt::format("{}-{}", base, n);
  const fs::path target = backups / id;
  auto copied = copy_save_tree(save, target);
  if (copied && !linked.empty()) copied = copy_save_tree(save / linked, target / linked);
  if (!copied) {
    (void)platform::remove_tree(target);
    return std::unexpected(copied.error());
  }
  return id;
}

// A folder below a copy's target, made when missing. mkdir never follows a
// link at its own name; a link or another mount found there is refused, never
// entered, so the copy cannot write into a folder outside the tree.
Result<void> make_own_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directory(dir, ec);
  if (ec) return platform::fs_error("create", dir, ec);
  auto info = platform::entry_info(dir);
  if (!info) return platform::fs_error("create", dir, info.error());
  if (info->kind != EntryKind::Folder) return platform::fs_error("create", dir, platform::os_error_text(ELOOP));
  return {};
}

// The folders a copy made or entered below its target are read again right
// before each file goes in: one swapped for a link meanwhile is not written
// through.
Result<void> still_own_folders(const std::vector<fs::path>& made) {
  for (const auto& dir : made) {
    auto info = platform::entry_info(dir);
    if (!info || info->kind != EntryKind::Folder)
      return platform::fs_error("create", dir, platform::os_error_text(ELOOP));
  }
  return {};
}

// copy_save_tree below its target folder `to`; `made` holds the folders
// below the target on the way to `to`.
Result<std::uint64_t> copy_into(const fs::path& from, const fs::path& to, std::vector<fs::path>& made) {
  auto entries = platform::list_folder(from);
  if (!entries) return platform::fs_error("read", from, entries.error());
  std::uint64_t copied = 0;
  for (const auto& entry : *entries) {
    if (is_work_name(entry.name)) continue;
    const fs::path source = from / entry.name;
    const fs::path dest = to / entry.name;
    if (entry.info.kind == EntryKind::Folder) {
      if (auto own = make_own_folder(dest); !own) return std::unexpected(own.error());
      made.push_back(dest);
      auto sub = copy_into(source, dest, made);
      made.pop_back();
      if (!sub) return sub;
      copied += *sub;
    } else if (entry.info.kind == EntryKind::File) {
      if (auto own = still_own_folders(made); !own) return std::unexpected(own.error());
      // Links, mount points, FIFOs and devices are never copied.
      if (auto done = platform::copy_regular_file(source, dest); !done)
        return platform::fs_error("copy", source, done.error());
      ++copied;
    }
  }
  return copied;
}

// The first folder of `backup` whose place in the save folder is a link or a
// mount point ("/" between components), which a restore would write through.
// What lies below `skip` is cleared before the copy and not looked at.
std::optional<std::string> linked_place(const fs::path& backup, const fs::path& save, const std::string& rel,
                                        const std::string& skip) {
  auto entries = platform::list_folder(backup);
  if (!entries) return std::nullopt;
  for (const auto& entry : *entries) {
    if (entry.info.kind != EntryKind::Folder || is_work_name(entry.name)) continue;
    const std::string child =
        rel.empty() ? platform::utf8_lossy(entry.name) : rel + "/" + platform::utf8_lossy(entry.name);
    if (child == skip) continue;
    auto there = platform::entry_info(save / entry.name);
    if (!there) continue;
    if (there->kind == EntryKind::Link) return child;
    if (there->kind != EntryKind::Folder) continue;
    if (auto found = linked_place(backup / entry.name, save / entry.name, child, skip)) return found;
  }
  return std::nullopt;
}

// `target` relative to `save` when a folder on the way there (the target
// included) is a link or a mount point; empty when none is.
fs::path reached_through_link(const fs::path& save, const fs::path& target) {
  const fs::path rel = target.lexically_normal().lexically_relative(save.lexically_normal());
  fs::path part;
  for (const auto& name : rel) {
    part /= name;
    auto info = platform::entry_info(save / part);
    if (info && info->kind == EntryKind::Link) return rel;
  }
  return {};
}

bool ends_with_sav(const std::string& name) {
  std::string ext = platform::to_utf8(fs::path(name).extension());
  return ext.size() == 4 && platform::ascii_lower(ext) == ".sav";
}

// The first folder (links followed) of `account` in byte order whose path
// passes `accept`.
template <typename Accept>
std::optional<fs::path> first_account_folder(const fs::path& account, Accept accept) {
  auto entries = platform::list_folder(account);
  if (!entries) return std::nullopt;
  for (const auto& entry : *entries) {
    fs::path path = account / entry.name;
    if (platform::is_folder_followed(path) && accept(path)) return path;
  }
  return std::nullopt;
}

bool lies_within(const fs::path& path, const fs::path& folder) {
  auto rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const SaveFile& f) {
  j = nlohmann::ordered_json{{"rel", f.rel}, {"name", f.name}, {"size", f.size}, {"modified", f.modified}};
}

void to_json(nlohmann::ordered_json& j, const BackupInfo& b) {
  j = nlohmann::ordered_json{{"id", b.id}, {"created", b.created}, {"files", b.files}, {"size", b.size}};
}

void to_json(nlohmann::ordered_json& j, const SavesOverview& o) {
  j = nlohmann::ordered_json{
      {"save_dir", o.save_dir}, {"backup_dir", o.backup_dir}, {"files", o.files}, {"backups", o.backups}};
}

fs::path save_dir(bool release, const fs::path& game, const fs::path& repo) {
  return release ? game / "save" : repo / "work" / "save-qm4qr";
}

SaveFolders save_folders(const core::Layout& layout) {
  return {save_dir(layout.release(), layout.game, layout.repo), layout.game};
}

fs::path backup_dir(const fs::path& game) { return game / BACKUPS_FOLDER; }

bool is_backup_name(std::string_view id) {
  if (id.empty() || id.size() > BACKUP_NAME_MAX) return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string backup_stamp(std::int64_t unix_secs) {
  using namespace std::chrono;
  const sys_seconds at{seconds{std::max<std::int64_t>(unix_secs, 0)}};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

std::uint64_t mtime_unix_secs(const fs::path& path) {
  auto info = platform::entry_info(path);
  return info ? clamp_secs(info->mtime) : 0;
}

std::int64_t now_unix_secs() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::vector<SaveFile> list_save_files(const fs::path& folder) {
  std::vector<SaveFile> files;
  list_into(folder, "", 0, files);
  std::ranges::sort(files, {}, &SaveFile::rel);
  return files;
}

std::vector<BackupInfo> list_backups(const fs::path& backup_folder) {
  std::vector<BackupInfo> backups;
  auto entries = platform::list_folder(backup_folder);
  if (!entries) return backups;
  for (const auto& entry : *entries) {
    if (entry.info.kind != EntryKind::Folder || !is_backup_name(entry.name)) continue;
    BackupInfo info{entry.name, clamp_secs(entry.info.mtime), 0, 0};
    for (const auto& file : list_save_files(backup_folder / entry.name)) {
      ++info.files;
      info.size += file.size;
    }
    backups.push_back(std::move(info));
  }
  return backups;
}

Result<std::uint64_t> copy_save_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return platform::fs_error("create", to, ec);
  std::vector<fs::path> made;
  return copy_into(from, to, made);
}

Result<std::string> make_save_backup(const fs::path& save, const fs::path& game, std::string_view label,
                                     std::int64_t now) {
  return make_backup(save, game, label, now, true);
}

namespace {
// The backup folder of an id; the id is checked before any path is built.
// Errors: TEXT_NOT_BACKUP_NAME, "The backup {} does not exist.".
Result<fs::path> resolve_backup(const fs::path& game, std::string_view id) {
  // Checked before any path is built, so an id never leaves the backup folder.
  if (!is_backup_name(id)) return fail("{}", TEXT_NOT_BACKUP_NAME);
  fs::path folder = backup_dir(game) / std::string(id);
  auto info = platform::entry_info(folder);
  if (!info || info->kind != EntryKind::Folder) return fail("The backup {} does not exist.", id);
  return folder;
}
}  // namespace

SavesOverview saves_overview(const SaveFolders& folders) {
  SavesOverview o;
  o.save_dir = core::display_path(folders.save);
  const fs::path backups = backup_dir(folders.game);
  o.backup_dir = core::display_path(backups);
  o.files = list_save_files(folders.save);
  o.backups = list_backups(backups);
  std::ranges::sort(o.backups, std::ranges::greater{}, &BackupInfo::id);
  return o;
}

Result<std::string> backup_saves(const SaveFolders& folders, std::int64_t now) {
  return make_save_backup(folders.save, folders.game, "", now);
}

Result<std::optional<std::string>> restore_saves(const SaveFolders& folders, std::string_view id, std::int64_t now) {
  auto backup = resolve_backup(folders.game, id);
  if (!backup) return std::unexpected(backup.error());
  if (list_save_files(*backup).empty()) return fail("The backup {} holds no save files.", id);

  const fs::path account = folders.save / "account";
  auto account_info = platform::entry_info(account);
  // Clearing through a link would delete another folder's files.
  if (account_info && account_info->kind == EntryKind::Link) return fail(TEXT_FOLDER_IS_LINK, "account");
  const bool clears_account = account_info && account_info->kind == EntryKind::Folder;
  // Copying through one would replace another folder's files, with no
  // backup of them: refused before anything changes.
  if (auto linked = linked_place(*backup, folders.save, "", clears_account ? "account" : ""))
    return fail(TEXT_FOLDER_IS_LINK, *linked);

  // The restore deletes the whole account folder: every file there that a
  // backup can hold is kept first, not only what the listing shows.
  std::optional<std::string> safety;
  if (!list_save_files(folders.save).empty() || (clears_account && holds_copyable_file(account))) {
    auto made = make_backup(folders.save, folders.game, "before-restore", now, false);
    if (!made) return std::unexpected(made.error());
    safety = std::move(*made);
  }
  if (clears_account) {
    if (auto cleared = platform::remove_tree(account); !cleared)
      return platform::fs_error("clear", account, cleared.error().reason());
  }
  auto copied = copy_save_tree(*backup, folders.save);
  if (!copied) return std::unexpected(copied.error());
  return safety;
}

Result<void> delete_save_backup(const SaveFolders& folders, std::string_view id) {
  auto backup = resolve_backup(folders.game, id);
  if (!backup) return std::unexpected(backup.error());
  if (auto removed = platform::remove_tree(*backup); !removed)
    return platform::fs_error("delete", *backup, removed.error().reason());
  return {};
}

Result<std::string> import_saves(const SaveFolders& folders, std::string_view path, std::int64_t now) {
  const std::string trimmed(platform::trim_white_space(path));
  // A NUL would cut the path short in every system call.
  if (trimmed.empty() || trimmed.find('\0') != std::string::npos || !platform::is_folder_followed(trimmed))
    return fail("{} is not a folder", trimmed);
  const fs::path source(trimmed);

  const fs::path account = folders.game / "save" / "account";
  const fs::path target =
      first_account_folder(account, [](const fs::path&) { return true; }).value_or(account / DEFAULT_ACCOUNT);
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return platform::fs_error("create", target, ec);

  // Everything is found before anything is copied, so a refused backup copies nothing.
  struct Found {
    fs::path path;
    std::string name;
  };
  std::vector<Found> found;
  std::vector<std::pair<fs::path, int>> stack{{source, 0}};
  while (!stack.empty()) {
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    auto entries = platform::list_folder(dir);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      fs::path child = dir / entry.name;
      const bool folder = entry.info.kind == EntryKind::Folder ||
                          (entry.info.kind == EntryKind::Link && platform::is_folder_followed(child));
      if (folder) {
        if (depth < IMPORT_DEPTH) stack.emplace_back(std::move(child), depth + 1);
        continue;
      }
      if (!ends_with_sav(entry.name)) continue;
      // Only regular files (links followed): a FIFO would hold the window up.
      const bool file =
          entry.info.kind == EntryKind::File || (entry.info.kind == EntryKind::Link && fs::is_regular_file(child, ec));
      if (!file) continue;
      found.push_back({std::move(child), entry.name});
    }
  }
  if (found.empty()) return fail("no .sav files under {}", trimmed);

  // Replacing a save in the save folder keeps the old one in a backup first,
  // a target reached through a link (followed here) included.
  if (lies_within(target, folders.save) &&
      std::ranges::any_of(found, [&](const Found& f) { return path_exists(target / f.name); })) {
    auto made = make_backup(folders.save, folders.game, "before-import", now, false,
                            reached_through_link(folders.save, target));
    if (!made) return std::unexpected(made.error());
  }
  std::size_t copied = 0;
  for (const auto& file : found) {
    if (platform::copy_regular_file(file.path, target / file.name, true)) ++copied;
  }
  return fmt::format("{} of {} save file(s) copied into {} (restart the game to see them)", copied, found.size(),
                     core::display_path(target));
}

Result<fs::path> saves_folder_to_open(const fs::path& save) {
  const fs::path target = first_account_folder(save / "account", [](const fs::path& p) {
                            return !is_work_name(platform::to_utf8(p));
                          }).value_or(save);
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(platform::error_text(ec));
  return target;
}

Result<std::string> import_saves_into(const core::Layout& layout, const fs::path& path, std::int64_t now) {
  if (auto context = setup::load_build_context(layout); !context) return std::unexpected(context.error());
  return import_saves(save_folders(layout), platform::to_utf8(path), now);
}

}  // namespace play
