/*
 * Turns text, error codes, file times and paths between the forms Windows uses and those its
 * callers need. Both text conversions call the API twice, first to measure and then to fill.
 * System messages and the target paths of errors go through narrow, so they come out as UTF-8. No
 * state is kept between calls.
 */
#include "platform/win32/native.h"

namespace platform::win32 {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message;
  if (n != 0 && text) message.assign(text, n);
  // FormatMessageW allocated this buffer, so it is freed here, after the text has been copied out.
  if (text) ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  if (message.empty()) return "Unknown error";
  return narrow(message);
}

Error system_error(std::string action, const std::filesystem::path& target, DWORD code) {
  return Error{std::move(action), narrow(target.native()), ErrorKind::System, static_cast<int>(code), {}};
}

std::int64_t unix_seconds(const FILETIME& time) {
  constexpr std::int64_t EPOCH_TICKS = 116444736000000000LL;
  constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;
  std::int64_t ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  std::int64_t since = ticks - EPOCH_TICKS;
  std::int64_t seconds = since / TICKS_PER_SECOND;
  // Division truncates toward zero, so times before 1970 need a step down: -1 tick gives 0 with
  // remainder -1, and becomes second -1.
  if (since % TICKS_PER_SECOND < 0) --seconds;
  return seconds;
}

std::wstring api_path(const std::filesystem::path& path) {
  std::wstring text = path.native();
  for (auto& c : text)
    if (c == L'/') c = L'\\';
  // Only a full drive or UNC path can take the prefix; a relative one is
  // made full first, as the system would.
  if (text.starts_with(LR"(\\?\)")) return text;
  // With MAX_PATH at 260, text under 248 characters returns without the prefix, relative or not,
  // but with its slashes already turned.
  if (text.size() < MAX_PATH - 12) return text;
  DWORD n = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (n == 0) return text;
  std::wstring full(n, L'\0');
  // The first count included the terminating null and this one does not, so the resize drops it.
  n = ::GetFullPathNameW(text.c_str(), n, full.data(), nullptr);
  full.resize(n);
  // The two leading backslashes give way to the prefix: \\server\share becomes
  // \\?\UNC\server\share.
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

}  // namespace platform::win32
