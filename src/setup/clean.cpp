#include "setup/clean.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/layout.h"
#include "core/text.h"
#include "platform/fail.h"
#include "platform/text.h"
#include "platform/tree.h"
#include "setup/dump.h"

namespace setup {

namespace {

using platform::EntryKind;

std::uint64_t entry_size(const fs::path& path, const platform::EntryInfo& info) {
  if (info.kind == EntryKind::File) return info.size;
  return info.kind == EntryKind::Folder ? platform::tree_size(path) : 0;
}

// The entries of `dir` whose (display) name passes `keep`; only regular
// files when `files_only`.
template <typename Keep>
void add_entries(std::vector<fs::path>& out, const fs::path& dir, bool files_only, Keep keep) {
  auto entries = platform::list_folder(dir);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (files_only && entry.info.kind != EntryKind::File) continue;
    if (keep(platform::utf8_lossy(entry.name))) out.push_back(dir / entry.name);
  }
}

bool begins_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (const auto& part : prefix) {
    if (part.empty()) continue;  // a trailing separator
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

std::optional<std::string> nup_reason(const CleanRoots& roots, bool import_running) {
  // The rule the import keeps when it clears this folder.
  if (auto kept = core::kept_folder_within(roots.unpack, roots.kept))
    return fmt::format("removing this folder would delete {}", core::display_path(*kept));
  const fs::path resolved = canonical_or_none(roots.unpack).value_or(roots.unpack);
  for (const auto& p : roots.protected_paths) {
    if (begins_with_components(p, roots.unpack) || begins_with_components(p, resolved))
      return std::string(TEXT_DATA_READ_HERE);
  }
  if (import_running) return std::string(TEXT_IMPORT_WRITING);
  return std::nullopt;
}

// The first folder strictly between `root` and `path` that is a link or a
// mount point; nothing when `path` does not lie below `root`.
std::optional<fs::path> link_on_the_way(const fs::path& root, const fs::path& path) {
  if (!begins_with_components(path, root)) return std::nullopt;
  const fs::path below = path.lexically_relative(root);
  fs::path at = root;
  for (auto part = below.begin(); part != below.end() && std::next(part) != below.end(); ++part) {
    at /= *part;
    auto info = platform::entry_info(at);
    if (info && info->kind == EntryKind::Link) return at;
  }
  return std::nullopt;
}

// Why a group may not go because one of its existing paths lies behind a link
// or a mount point below one of `roots` (the innermost root that holds it).
std::optional<std::string> link_reason(const std::vector<fs::path>& paths, const std::vector<fs::path>& roots) {
  for (const auto& path : paths) {
    if (!platform::entry_info(path)) continue;
    const fs::path* root = nullptr;
    for (const auto& r : roots)
      if (begins_with_components(path, r) && (!root || begins_with_components(r, *root))) root = &r;
    if (!root) continue;
    if (auto link = link_on_the_way(*root, path))
      return fmt::format("its path runs through {}, a link or mount point", core::display_path(*link));
  }
  return std::nullopt;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const CleanItem& item) {
  j = nlohmann::ordered_json{{"id", item.id}, {"path", item.path}, {"bytes", item.bytes}, {"blocked", nullptr}};
  if (item.blocked) j["blocked"] = *item.blocked;
}

CleanRoots clean_roots(const core::Layout& layout) {
  CleanRoots roots;
  roots.game = layout.game;
  if (!layout.release()) roots.build = layout.repo / "qm4" / "build" / "301";
  roots.unpack = core::nup_unpack_dir(layout);
  roots.kept = core::folders_never_cleared(layout);

  std::vector<fs::path> candidates{roots.game / "romfs", roots.game / "dlc", roots.game / "exefs"};
  if (roots.build) {
    candidates.push_back(*roots.build / "game" / "romfs");
    candidates.push_back(*roots.build / "game" / "dlc");
  }
  // Without usable game files the folders above still protect what they can.
  if (auto context = load_build_context(layout)) {
    candidates.push_back(context->romfs);
    candidates.push_back(context->exefs);
    if (context->dlc) candidates.push_back(*context->dlc);
  }
  for (const auto& c : candidates) {
    if (auto resolved = canonical_or_none(c)) roots.protected_paths.push_back(std::move(*resolved));
  }
  return roots;
}

namespace {
// Bytes below a path; links and mount points count 0 and are never entered.
std::uint64_t dir_size(const fs::path& path) {
  auto info = platform::entry_info(path);
  return info ? entry_size(path, *info) : 0;
}

// Appends the group when one of its paths exists (a link counts, even a
// dangling one).
void add_clean_group(std::vector<CleanItem>& items, std::string_view id, const std::vector<fs::path>& paths,
                     std::optional<std::string> reason) {
  CleanItem item{std::string(id), "", 0, std::move(reason), {}};
  for (const auto& path : paths) {
    auto info = platform::entry_info(path);
    if (!info) continue;
    if (!item.paths.empty()) item.path += '\n';
    item.path += core::display_path(path);
    item.bytes += entry_size(path, *info);
    item.paths.push_back(path);
  }
  if (!item.paths.empty()) items.push_back(std::move(item));
}
}  // namespace

std::vector<CleanItem> scan_clean_groups(const CleanRoots& roots, bool import_running) {
  const fs::path& g = roots.game;
  std::vector<CleanItem> items;
  std::vector<fs::path> link_roots{g};
  if (roots.build) link_roots.push_back(*roots.build);
  // Every group but "nup", whose folder is a root of its own.
  const auto add = [&](std::string_view id, const std::vector<fs::path>& paths) {
    add_clean_group(items, id, paths, link_reason(paths, link_roots));
  };

  std::vector<fs::path> build{g / "build/lift", g / "build/obj-zig", g / "build/obj"};
  if (roots.build) {
    build.push_back(*roots.build / "lift");
    build.push_back(*roots.build / "obj");
  }
  add("build", build);

  add_clean_group(items, "nup", {roots.unpack}, nup_reason(roots, import_running));

  std::vector<fs::path> logs{g / "work/logs", g / "user/log", g / "reports"};
  add_entries(logs, g / "setup", false, [](const std::string& name) { return fs::path(name).extension() == ".log"; });
  add_entries(logs, g, true, [](const std::string& name) {
    return name.ends_with(".dmp") || name == "jorv_fatal.txt" || name.starts_with("crash");
  });
  add("logs", logs);

  std::vector<fs::path> downloads{g / "work/.quorle-download"};
  // A backup that an update could not put back completely may hold the only
  // copy of the launcher's old files.
  const fs::path backup = core::update_backup_dir(g);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(core::backup_keep_marker(backup), ec)))
    downloads.insert(downloads.begin(), backup);
  for (const fs::path& dir : {g / "upscalers", g / "tools/build", g}) {
    add_entries(downloads, dir, true, [](const std::string& name) {
      return name.ends_with(".part") ||
             (name.ends_with(".zip") && (name.starts_with("zig-") || name.starts_with("streamline-sdk")));
    });
  }
  add("downloads", downloads);

  std::vector<fs::path> leftovers;
  add_entries(leftovers, g / "save/account", false,
              [](const std::string& name) { return name.find(".work.") != std::string::npos; });
  add("leftovers", leftovers);

  add("shaders", {g / "user/cache", g / "shader_cache"});
  return items;
}

Result<std::uint64_t> clean_run(const CleanRoots& roots, const std::vector<std::string>& ids, bool import_running) {
  std::vector<std::string> failures;
  std::uint64_t freed = 0;
  // What the page saw earlier does not matter: the paths come from this scan.
  for (const auto& item : scan_clean_groups(roots, import_running)) {
    if (std::ranges::find(ids, item.id) == ids.end()) continue;
    if (item.blocked) {
      failures.push_back(fmt::format("{}: {}", item.id, *item.blocked));
      continue;
    }
    for (const auto& path : item.paths) {
      const std::uint64_t size = dir_size(path);
      if (auto info = platform::entry_info(path); !info) {
        failures.push_back(info.error());
        continue;
      }
      if (auto removed = platform::remove_tree(path); !removed) {
        failures.push_back(fmt::format("cannot remove {}: {}", core::display_path(path), removed.error().reason()));
        continue;
      }
      freed += size;
    }
  }
  if (!failures.empty()) {
    std::string text;
    for (const auto& f : failures) text += (text.empty() ? "" : "\n") + f;
    return std::unexpected(text);
  }
  return freed;
}

}  // namespace setup
