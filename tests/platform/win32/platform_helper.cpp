// A Windows program the platform tests start as a real child:
//   args             prints each argument it received, one per line
//   tree             starts `sleep` as its own child, prints that child's id, waits forever
//   orphan           the same, but ends at once, leaving the child behind
//   sleep            waits forever
//   exit N           ends with code N
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

DWORD start_sleeper() {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &info))
    return 0;
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return info.dwProcessId;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::wstring mode = argv[1];
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) {
      int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
      std::string text(static_cast<std::size_t>(n), '\0');
      ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text.data(), n, nullptr, nullptr);
      std::printf("[%s]\n", text.c_str());
    }
    return 0;
  }
  if (mode == L"tree" || mode == L"orphan") {
    DWORD child = start_sleeper();
    std::printf("%lu\n", static_cast<unsigned long>(child));
    std::fflush(stdout);
    if (mode == L"orphan") return 0;
    ::Sleep(INFINITE);
  }
  if (mode == L"sleep") ::Sleep(INFINITE);
  if (mode == L"exit" && argc > 2) return std::wcstol(argv[2], nullptr, 10);
  return 2;
}
