#include "platform/tree.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/system_calls.h"
#include "platform/win32/native.h"

namespace platform {

namespace {

using win32::api_path;

std::unexpected<std::string> os_fail(DWORD err) { return std::unexpected(system_error_text(static_cast<int>(err))); }

// A reparse point (a symbolic link, a junction, a mount point) is a link:
// never entered, never followed, removed as itself.
EntryInfo info_of(DWORD attributes, std::uint64_t size, const FILETIME& written) {
  EntryInfo info;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    info.kind = EntryKind::Link;
  else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    info.kind = EntryKind::Folder;
  else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
    info.kind = EntryKind::Other;
  else
    info.kind = EntryKind::File;
  info.size = info.kind == EntryKind::File ? size : 0;
  info.mtime = win32::unix_seconds(written);
  return info;
}

// Which object an open handle is: its volume and file index.
std::optional<FileId> id_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The entry itself, a link not followed (`follow`: followed).
HANDLE open_entry(const fs::path& path, bool follow, DWORD access = FILE_READ_ATTRIBUTES) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return ::CreateFileW(api_path(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

std::optional<FileId> id_at(const fs::path& path, bool follow) {
  HANDLE handle = open_entry(path, follow);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  auto id = id_of(handle);
  ::CloseHandle(handle);
  return id;
}

// The entries of a folder, in byte order of their UTF-8 names; the error of
// a listing that broke off, else 0.
DWORD read_entries(const fs::path& dir, std::vector<FolderEntry>& out) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(api_path(dir / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return ::GetLastError();
  DWORD err = 0;
  do {
    std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    std::uint64_t size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    out.push_back({win32::narrow(name), info_of(found.dwFileAttributes, size, found.ftLastWriteTime)});
  } while (::FindNextFileW(search, &found));
  if (DWORD last = ::GetLastError(); last != ERROR_NO_MORE_FILES) err = last;
  ::FindClose(search);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return err;
}

fs::path child_path(const fs::path& dir, const std::string& name) { return dir / win32::widen(name); }

}  // namespace

std::optional<FileId> sys::list_walk_folder(const fs::path& dir, const Entry& folder, bool is_root,
                                            std::vector<Entry>& out, std::vector<Error>& unreadable) {
  // A folder swapped for a link since it was listed is not entered.
  if (!is_root && is_link(dir)) {
    unreadable.push_back(win32::system_error("read", dir, ERROR_CANT_ACCESS_FILE));
    return std::nullopt;
  }
  std::vector<FolderEntry> listed;
  if (DWORD err = read_entries(dir, listed); err != 0) unreadable.push_back(win32::system_error("read", dir, err));
  for (auto& item : listed) {
    Entry entry;
    static_cast<EntryInfo&>(entry) = item.info;
    entry.path = child_path(dir, item.name);
    entry.relative = child_path(folder.relative, item.name);
    entry.depth = folder.depth + 1;
    if (entry.kind == EntryKind::Folder) entry.id = id_at(entry.path, false).value_or(FileId{});
    out.push_back(std::move(entry));
  }
  return id_at(dir, is_root);
}

namespace {

std::expected<EntryInfo, DWORD> info_at(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(api_path(path).c_str(), GetFileExInfoStandard, &data)) {
    DWORD err = ::GetLastError();
    return std::unexpected(err == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : err);
  }
  std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  EntryInfo info = info_of(data.dwFileAttributes, size, data.ftLastWriteTime);
  if (info.kind == EntryKind::Folder) info.id = id_at(path, false).value_or(FileId{});
  return info;
}

}  // namespace

std::expected<EntryInfo, sys::Code> sys::entry_info(const fs::path& path) {
  auto info = info_at(path);
  if (!info) return std::unexpected(static_cast<Code>(info.error()));
  return *info;
}

Result<std::vector<FolderEntry>> list_folder(const fs::path& dir) {
  std::vector<FolderEntry> entries;
  if (DWORD err = read_entries(dir, entries); err != 0) return os_fail(err);
  return entries;
}

std::optional<FileId> file_id(const fs::path& path) { return id_at(path, true); }

bool is_folder_followed(const fs::path& path) {
  HANDLE handle = open_entry(path, true);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  bool folder = ::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  ::CloseHandle(handle);
  return folder;
}

namespace {

// The source of a copy, opened and known to be a file on a disk.
struct CopySource {
  File file;
  FileId id;
  std::uint64_t size = 0;
};

Result<CopySource> open_copy_source(const fs::path& from, bool follow_source) {
  HANDLE source = ::CreateFileW(api_path(from).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, follow_source ? 0 : FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (source == INVALID_HANDLE_VALUE) return os_fail(::GetLastError());
  BY_HANDLE_FILE_INFORMATION from_info{};
  if (!::GetFileInformationByHandle(source, &from_info)) {
    DWORD err = ::GetLastError();
    ::CloseHandle(source);
    return os_fail(err);
  }
  // A link is not copied, and neither is anything but a file on a disk.
  if ((from_info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      ::GetFileType(source) != FILE_TYPE_DISK) {
    ::CloseHandle(source);
    return os_fail(ERROR_NOT_SUPPORTED);
  }
  return CopySource{File::adopt(win32::own(source), from),
                    FileId{from_info.dwVolumeSerialNumber,
                           (static_cast<std::uint64_t>(from_info.nFileIndexHigh) << 32) | from_info.nFileIndexLow},
                    (static_cast<std::uint64_t>(from_info.nFileSizeHigh) << 32) | from_info.nFileSizeLow};
}

// A file copied onto itself already holds its bytes.
bool same_file(const fs::path& to, const CopySource& source) {
  auto there = id_at(to, false);
  return there && *there == source.id;
}

}  // namespace

Result<void> copy_regular_file(const fs::path& from, const fs::path& to, bool follow_source) {
  auto source = open_copy_source(from, follow_source);
  if (!source) return std::unexpected(source.error());
  File& in = source->file;
  const std::uint64_t size = source->size;

  const DWORD target = ::GetFileAttributesW(api_path(to).c_str());
  const bool target_exists = target != INVALID_FILE_ATTRIBUTES;
  const bool target_link = target_exists && (target & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const bool target_file = target_exists && !target_link && (target & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (target_file && same_file(to, *source)) return {};
  if (!target_file) {
    if (target_link) {
      // The link goes, as itself; its target is never written.
      if ((target & FILE_ATTRIBUTE_DIRECTORY) != 0)
        (void)::RemoveDirectoryW(api_path(to).c_str());
      else
        (void)::DeleteFileW(api_path(to).c_str());
    }
    HANDLE out_handle = ::CreateFileW(api_path(to).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (out_handle == INVALID_HANDLE_VALUE) return os_fail(::GetLastError());
    File out = File::adopt(win32::own(out_handle), to);
    if (auto copied = sys::copy_file_bytes(in, out, size); !copied) return os_fail(copied.error().code);
    return {};
  }

  // A file that is replaced keeps its old bytes until the new ones are all
  // written beside it; then the copy takes its place.
  auto out = create_temp_beside(to, (target & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644);
  if (!out) return os_fail(out.error().code);
  const fs::path temp = out->path();
  auto copied = sys::copy_file_bytes(in, *out, size);
  if (copied &&
      !::MoveFileExW(api_path(temp).c_str(), api_path(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    copied = std::unexpected(win32::system_error("replace", to, ::GetLastError()));
  if (!copied) {
    (void)::DeleteFileW(api_path(temp).c_str());
    return os_fail(copied.error().code);
  }
  return {};
}

Result<void> copy_regular_file_through(const fs::path& from, const fs::path& temporary, const fs::path& to,
                                       bool follow_source) {
  auto source = open_copy_source(from, follow_source);
  if (!source) return std::unexpected(source.error());
  const DWORD target = ::GetFileAttributesW(api_path(to).c_str());
  const bool target_file =
      target != INVALID_FILE_ATTRIBUTES && (target & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
  if (target_file && same_file(to, *source)) return {};

  // What an earlier copy left under the temporary name goes; a folder there
  // stays and makes the exclusive create fail.
  const std::wstring temp = api_path(temporary);
  (void)::DeleteFileW(temp.c_str());
  HANDLE out_handle = ::CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (out_handle == INVALID_HANDLE_VALUE) return os_fail(::GetLastError());
  Outcome<void> copied;
  {
    File out = File::adopt(win32::own(out_handle), temporary);
    copied = sys::copy_file_bytes(source->file, out, source->size);
  }
  // The copy's handle is closed first: a file open for writing cannot be moved over another.
  if (copied && !::MoveFileExW(temp.c_str(), api_path(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    copied = std::unexpected(win32::system_error("replace", to, ::GetLastError()));
  if (!copied) {
    (void)::DeleteFileW(temp.c_str());
    return os_fail(copied.error().code);
  }
  return {};
}

// A link to a folder (a junction, a directory symbolic link) goes with
// RemoveDirectory, which removes the link and not what it points at. A
// read-only file is made writable first, as deleting it asks.
sys::Code sys::remove_entry(const fs::path& path, EntryKind kind) {
  const std::wstring native = api_path(path);
  DWORD attributes = ::GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return static_cast<Code>(::GetLastError());
  if (kind == EntryKind::Folder || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return ::RemoveDirectoryW(native.c_str()) ? 0 : static_cast<Code>(::GetLastError());
  if (::DeleteFileW(native.c_str())) return 0;
  DWORD err = ::GetLastError();
  if (err == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      ::SetFileAttributesW(native.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
    return ::DeleteFileW(native.c_str()) ? 0 : static_cast<Code>(::GetLastError());
  return static_cast<Code>(err);
}

sys::Code sys::make_folder(const fs::path& path) {
  return ::CreateDirectoryW(api_path(path).c_str(), nullptr) ? 0 : static_cast<Code>(::GetLastError());
}

}  // namespace platform
