# What the configure checks of the tests' curl.exe and tar.exe stand-ins
# (scripts/windows-tools.sh) would learn by running a program on Windows,
# answered here so that their configure starts no wine at all. CMake takes a
# check program's exit code from the cache when it has no emulator, and stops
# with an error when a check it has no answer for comes up, so a newer source
# release that adds one is noticed rather than guessed.

# libarchive asks whether zlib was built with ZLIB_WINAPI (zlibCompileFlags'
# bit 10): Debian's mingw-w64 zlib is not (the program returns -1).
set(ZLIB_WINAPI_EXITCODE 255 CACHE STRING "exit code of the ZLIB_WINAPI check program")
