#include "platform/fs.h"

#include <fmt/format.h>

#include "platform/system_calls.h"
#include "platform/win32/native.h"
// The shell's headers need windows.h first.
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/fail.h"
#include "platform/file.h"
#include "platform/path.h"

namespace platform {

namespace {

// The Windows error number of the C library's errno values the standard
// library reports, so every text names the system's own number.
int windows_code_of(int err) {
  switch (err) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY:
      return ERROR_BUSY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case ENOTDIR:
      return ERROR_DIRECTORY;
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return 0;
  }
}

}  // namespace

// An errno from the C library or the standard library reads with the Windows
// number it stands for, where there is one.
std::string os_error_text(int err) {
  if (int code = windows_code_of(err); code != 0) return system_error_text(code);
  return fmt::format("{} (os error {})", std::strerror(err), err);
}

std::string system_error_text(int code) {
  return fmt::format("{} (os error {})", win32::system_message(static_cast<DWORD>(code)), code);
}

sys::Code sys::last_error() { return static_cast<Code>(::GetLastError()); }
const sys::Code sys::BAD_HANDLE = ERROR_INVALID_HANDLE;
std::string sys::error_text(Code code) { return system_error_text(code); }
Error sys::error(std::string action, const fs::path& target, Code code) {
  return win32::system_error(std::move(action), target, static_cast<DWORD>(code));
}
bool sys::is_missing(Code code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }
bool sys::already_exists(Code code) { return code == ERROR_ALREADY_EXISTS; }

std::string error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return system_error_text(ec.value());
  if (ec.category() == std::generic_category()) return os_error_text(ec.value());
  return ec.message();
}

namespace {

std::wstring temp_name_for(const std::wstring& target_name) {
  return target_name + L".tmp." + win32::widen(sys::temp_suffix());
}

// A fresh file beside the target, created for writing with CREATE_NEW:
// nothing planted at the name (a file, a link, a junction) is opened, written
// through or replaced. Nobody else may delete it while it is open, which is
// what tells a write under way from a leftover. Answers the handle and its
// path, or INVALID_HANDLE_VALUE with the last error set.
HANDLE create_temp(const fs::path& target, fs::path& temp) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  const fs::path folder = target.parent_path();
  const std::wstring name = target.filename().native();
  for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    temp = folder / temp_name_for(name);
    handle = ::CreateFileW(win32::api_path(temp).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return handle;
}

// The fixed "<target>.tmp" of earlier versions counts as a leftover too.
bool is_temp_name_of(std::wstring_view entry, std::wstring_view target_name) {
  if (entry.size() < target_name.size() ||
      ::CompareStringOrdinal(entry.data(), static_cast<int>(target_name.size()), target_name.data(),
                             static_cast<int>(target_name.size()), TRUE) != CSTR_EQUAL)
    return false;
  return sys::is_temp_tail(entry.substr(target_name.size()));
}

// Removes what earlier writes of the same target left behind (a kill between
// create and rename). Never a folder or a link's target; a file still open
// for its write cannot be deleted and stays.
void remove_temp_leftovers(const fs::path& target) {
  const std::wstring name = target.filename().native();
  const fs::path folder = target.parent_path();
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(win32::api_path(folder / (name + L".tmp*")).c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> leftovers;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    if (is_temp_name_of(found.cFileName, name)) leftovers.emplace_back(found.cFileName);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  for (const auto& leftover : leftovers) (void)::DeleteFileW(win32::api_path(folder / leftover).c_str());
}

}  // namespace

Outcome<File> create_temp_beside(const fs::path& target, unsigned mode) {
  fs::path temp;
  HANDLE handle = create_temp(target, temp);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(win32::system_error("create", temp, ::GetLastError()));
  // Windows keeps one permission bit of the owner's: read-only.
  if ((mode & 0200) == 0) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
    (void)::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
  }
  return File::adopt(win32::own(handle), temp);
}

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  fs::path folder = target.parent_path();
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) return fail("cannot create {}: {}", to_utf8(folder), error_text(ec));
  }
  const fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..")
    return fail("cannot replace {}: {}", to_utf8(target), system_error_text(ERROR_ACCESS_DENIED));
  remove_temp_leftovers(target);

  fs::path temp;
  HANDLE handle = create_temp(target, temp);
  if (handle == INVALID_HANDLE_VALUE)
    return fail("cannot write {}: {}", to_utf8(temp), system_error_text(static_cast<int>(::GetLastError())));
  File file = File::adopt(win32::own(handle), temp);
  auto discard = [&](int err) {
    (void)::DeleteFileW(win32::api_path(temp).c_str());
    return err;
  };
  if (auto written = sys::write_durably(file, bytes); !written)
    return fail("cannot write {}: {}", to_utf8(temp), system_error_text(discard(written.error().code)));
  // WRITE_THROUGH: the rename is on disk when this answers.
  if (!::MoveFileExW(win32::api_path(temp).c_str(), win32::api_path(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail("cannot replace {}: {}", to_utf8(target),
                system_error_text(discard(static_cast<int>(::GetLastError()))));
  note_durable_step("rename");
  return {};
}

// The bytes free for this user, quotas applied.
std::optional<std::uint64_t> sys::free_bytes(const fs::path& folder) {
  ULARGE_INTEGER available{};
  std::wstring root = win32::api_path(folder);
  if (!root.ends_with(L'\\')) root += L'\\';
  if (!::GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

bool is_link(const fs::path& path) {
  DWORD attributes = ::GetFileAttributesW(win32::api_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::optional<fs::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> env_var(const char* name) {
  const std::wstring wide = win32::widen(name);
  DWORD n = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(wide.c_str(), value.data(), n);
  value.resize(n);
  return win32::narrow(value);
}

// The per-user roaming application-data folder, joined with `app_id`.
std::optional<fs::path> config_dir(std::string_view app_id) {
  wchar_t* folder = nullptr;
  HRESULT found = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  std::optional<fs::path> base;
  if (SUCCEEDED(found) && folder) base = fs::path(folder);
  ::CoTaskMemFree(folder);
  if (!base || base->empty()) return std::nullopt;
  return *base / win32::widen(app_id);
}

// The user's profile folder.
std::optional<fs::path> home_folder() {
  auto profile = env_var("USERPROFILE");
  if (!profile || profile->empty()) return std::nullopt;
  return fs::path(win32::widen(*profile));
}

sys::Code sys::unlink(const fs::path& path) {
  return ::DeleteFileW(win32::api_path(path).c_str()) ? 0 : static_cast<Code>(::GetLastError());
}

unsigned sys::online_cpus() { return ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS); }

}  // namespace platform
