/*
 * Turns a folder the player picks into a new mod, and opens an existing mod's folder through a
 * callback. An install derives the mod's name from the path text, claims an empty target folder,
 * gathers the folders that must not be entered and the byte limit, and then copies. The copy is a
 * recursion between two methods of one object, which carries the entry count, the byte count and
 * the chain of open folders across the whole tree. If it fails, the target is removed and the
 * error passed on; if it succeeds, the mods are scanned again.
 */
#include "mods/folders.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "core/layout.h"
#include "platform/fail.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/tree.h"

namespace mods {

namespace {

// A separator, a drive colon, or a NUL (which would cut the folder's path short
// and name another folder).
bool has_reserved_character(std::string_view name) {
  // The length 4 is spelled out because a view built from the literal alone would end before the
  // NUL and not search for it.
  return name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos;
}

// The last component of the path's text, trailing separators ignored; "" when
// it is not valid UTF-8.
std::string last_component(std::string_view text) {
  const std::string_view separators = platform::path_separators();
  while (text.size() > 1 && separators.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  auto slash = text.find_last_of(separators);
  std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (!platform::is_valid_utf8(name)) return {};
  return std::string(name);
}

// One object serves one copy, since its counts are never reset. It keeps references to the
// forbidden set and the room, so both must outlive it.
class TreeCopy {
 public:
  TreeCopy(const std::set<platform::FileId>& forbidden, const CopyRoom& room) : m_forbidden(forbidden), m_room(room) {}

  Result<void> folder(const fs::path& from, const fs::path& to) {
    auto id = platform::file_id(from);
    if (!id) {
      // The id lookup gives no reason for its failure, so the status is asked for only to get an
      // error code to report.
      std::error_code ec;
      (void)fs::status(from, ec);
      return platform::fs_error("read", from, ec ? platform::error_text(ec) : "it is gone");
    }
    // Folders are compared by id, not by path, so a link to a forbidden folder is caught as well.
    // This and the loop test come before the target is created, so a refused folder leaves no
    // empty copy.
    if (m_forbidden.contains(*id))
      return fail("cannot copy {}: the mods folder lies inside it", platform::to_utf8(from));
    for (const platform::FileId& open : m_chain)
      if (open == *id)
        return fail("cannot copy {}: a link leads back to a folder that holds it", platform::to_utf8(from));

    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return platform::fs_error("create", to, ec);

    // Only the folders now open are on the chain. Two links side by side to one folder are
    // therefore both copied, while a link inside "a" that leads back to "a" is refused. The result
    // is held until the pop, so the chain is restored on failure too.
    m_chain.push_back(*id);
    auto copied = entries(from, to);
    m_chain.pop_back();
    return copied;
  }

 private:
  Result<void> entries(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::directory_iterator it(from, ec);
    if (ec) return platform::fs_error("read", from, ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return fail_text(platform::error_text(ec));
      // The count runs over the whole tree, nested folders included: exactly the cap passes, one
      // entry more fails.
      if (++m_entries > MOD_COPY_ENTRY_CAP)
        return fail("cannot copy {}: it holds more than {} entries", platform::to_utf8(from), MOD_COPY_ENTRY_CAP);
      const fs::path& source = it->path();
      const fs::path target = to / source.filename();
      // Links followed: a link to a folder is copied as that folder.
      fs::file_status status = fs::status(source, ec);
      // A link without a target may set the error code as well as the not_found type. It is let
      // through here so that the copy below reports it.
      if (ec && status.type() != fs::file_type::not_found) return fail_text(platform::error_text(ec));
      ec.clear();
      if (status.type() == fs::file_type::directory) {
        if (auto copied = folder(source, target); !copied) return copied;
      } else if (status.type() == fs::file_type::regular || status.type() == fs::file_type::not_found) {
        if (status.type() == fs::file_type::regular) {
          const std::uint64_t size = fs::file_size(source, ec);
          if (ec) return platform::fs_error("read", source, ec);
          // The bytes copied never exceed the room, so the subtraction cannot wrap, whereas adding
          // the size to the count could. With room for 100 and 70 copied, a file of 30 passes and
          // one of 31 is refused.
          if (size > m_room.bytes - m_bytes) return fail_text(m_room.refusal);
          m_bytes += size;
        }
        // A link that leads nowhere fails here with the system's reason.
        if (auto copied = platform::copy_regular_file(source, target, /*follow_source=*/true); !copied)
          return platform::fs_error("copy", source, copied.error());
      } else {
        return fail("cannot copy {}: not a regular file", platform::to_utf8(source));
      }
    }
    // A failed increment turns the iterator into the end iterator and leaves the loop as a
    // finished listing does; only the error code tells them apart.
    if (ec) return fail_text(platform::error_text(ec));
    return {};
  }

  const std::set<platform::FileId>& m_forbidden;
  const CopyRoom& m_room;
  std::vector<platform::FileId> m_chain;  // the folders being copied, outermost first
  std::uint64_t m_entries = 0;
  std::uint64_t m_bytes = 0;
};

// A new mod's folder name: not empty, no leading ".", no "/", "\" or ":",
// and one that the engine's files and the [mods] lists keep unchanged.
bool is_installable_mod_name(std::string_view name) {
  // The leading dot test also rules out "." and "..", which would name the mods folder itself or
  // its parent.
  return !name.empty() && !name.starts_with('.') && !has_reserved_character(name) && is_listable_mod_name(name);
}

// Folders a copy must never enter: the mods folder and each folder above it.
// Copying one of them would copy the new mod into itself.
std::set<platform::FileId> folders_holding(const fs::path& mods_dir) {
  std::set<platform::FileId> ids;
  std::error_code ec;
  // The path is made absolute so that the walk reaches the root; a relative one would run out of
  // parents early.
  fs::path dir = fs::absolute(mods_dir, ec);
  if (ec) dir = mods_dir;
  while (true) {
    if (auto id = platform::file_id(dir)) ids.insert(*id);
    // A root is its own parent, so the walk must stop there. "/g/mods" visits "/g/mods", "/g" and
    // "/".
    if (!dir.has_relative_path()) break;
    dir = dir.parent_path();
  }
  return ids;
}
}  // namespace

Result<void> copy_dir_recursive(const fs::path& from, const fs::path& to, const std::set<platform::FileId>& forbidden,
                                const CopyRoom& room) {
  TreeCopy copy(forbidden, room);
  return copy.folder(from, to);
}

Result<ModsView> install_mod_folder(const ModuleIds& ids, std::string_view source_text, const LeftOutSink& left_out,
                                    const platform::FreeSpaceProbe& free_space) {
  const std::string source_trimmed(platform::trim_white_space(source_text));
  auto source = platform::path_from_text(source_trimmed);
  if (!source) return std::unexpected(source.error());
  std::error_code ec;
  if (!fs::is_directory(*source, ec)) return fail("Selected path is not a folder: {}", source_trimmed);

  const std::string name(platform::trim_white_space(last_component(source_trimmed)));
  if (!is_installable_mod_name(name)) return fail("Invalid mod folder name: '{}'", name);

  const fs::path mods_dir = ids.root / "mods";
  fs::create_directories(mods_dir, ec);
  if (ec) return platform::fs_error("create", mods_dir, ec);

  const fs::path target = mods_dir / name;
  // The link itself is looked at, so a dangling link with this name counts as taken. In the test
  // below, a creation that returns false without an error means that the folder has appeared since
  // this check.
  const auto exists = [&] { return fs::symlink_status(target, ec).type() != fs::file_type::not_found; };
  // Made here without parents, so a folder that appears meanwhile is never
  // taken over (nor removed after a failure).
  if (exists() || (!fs::create_directory(target, ec) && !ec))
    return fail("A mod named '{}' already exists in {}.", name, platform::to_utf8(mods_dir));
  if (ec) return platform::fs_error("create", target, ec);

  std::set<platform::FileId> forbidden = folders_holding(mods_dir);
  // A link in the source may lead straight to the new folder, which the walk up from the mods
  // folder does not cover.
  if (auto id = platform::file_id(target)) forbidden.insert(*id);
  // The smaller of the two limits applies, with its own message. When the free space is unknown,
  // the fixed cap stays.
  CopyRoom room{MOD_COPY_BYTE_CAP, fmt::format("cannot copy {}: it holds more than {} GiB", platform::to_utf8(*source),
                                               MOD_COPY_BYTE_CAP >> 30)};
  if (auto free = free_space(mods_dir); free && *free < room.bytes)
    room = {*free, fmt::format("Not enough disk space to copy {}: only {} MiB is free in {}.",
                               platform::to_utf8(*source), *free >> 20, platform::to_utf8(mods_dir))};
  if (auto copied = copy_dir_recursive(*source, target, forbidden, room); !copied) {
    (void)platform::remove_tree(target);
    return std::unexpected(copied.error());
  }
  return scan_mods(ids.root, ids, ids.game_running, left_out);
}

Result<void> open_mod_folder(const Result<core::Layout>& layout, std::string_view name, const FolderOpener& open) {
  // This is looser than the install check: a folder put there by hand with a comma in its name can
  // still be opened. The name is trimmed only for the empty test and is used as given below.
  if (platform::trim_white_space(name).empty() || name.starts_with('.') || has_reserved_character(name))
    return fail("Invalid mod folder name.");
  if (!layout) return std::unexpected(layout.error());
  const fs::path folder = core::game_subfolder(layout->game, core::GameFolder::Mods) / std::string(name);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail("Mod folder '{}' does not exist.", name);
  return open(folder);
}

}  // namespace mods
