# The libraries of the Windows build, in the targets the Linux build finds
# through pkg-config and CMake packages, so every library links the same
# names on both systems.
#
# Debian builds zstd, brotli and cpp-httplib for Linux only: their sources,
# at the versions the Linux build links, are unpacked by
# scripts/windows-sources.sh into QM4_WINDOWS_SOURCES and compiled here.
# fmt and nlohmann-json are header-only; GoogleTest is built from Debian's
# sources in /usr/src/googletest.

set(QM4_WINDOWS_SOURCES "${CMAKE_BINARY_DIR}/_sources" CACHE PATH "the unpacked sources of zstd, brotli and cpp-httplib")
foreach(source libzstd brotli cpp-httplib)
  if(NOT EXISTS "${QM4_WINDOWS_SOURCES}/${source}/.version")
    message(FATAL_ERROR "${QM4_WINDOWS_SOURCES}/${source} is missing: run scripts/windows-sources.sh ${QM4_WINDOWS_SOURCES}")
  endif()
endforeach()

# Only the headers of Debian's own fmt and nlohmann-json: the rest of
# /usr/include is Linux's and must stay out of sight of the cross compiler.
set(QM4_HEADER_ONLY_ROOT ${CMAKE_BINARY_DIR}/_headers)
file(MAKE_DIRECTORY ${QM4_HEADER_ONLY_ROOT})
foreach(folder fmt nlohmann)
  file(CREATE_LINK /usr/include/${folder} ${QM4_HEADER_ONLY_ROOT}/${folder} SYMBOLIC)
endforeach()
file(CREATE_LINK ${QM4_WINDOWS_SOURCES}/cpp-httplib/httplib.h ${QM4_HEADER_ONLY_ROOT}/httplib.h SYMBOLIC)

add_library(qm4_fmt INTERFACE)
target_include_directories(qm4_fmt SYSTEM INTERFACE ${QM4_HEADER_ONLY_ROOT})
target_compile_definitions(qm4_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS qm4_fmt)
# The must-check compile tests call the compiler themselves.
set(QM4_COMPILE_CHECK_FLAGS -isystem ${QM4_HEADER_ONLY_ROOT} -DFMT_HEADER_ONLY)
add_library(qm4_json INTERFACE)
target_include_directories(qm4_json SYSTEM INTERFACE ${QM4_HEADER_ONLY_ROOT})
add_library(nlohmann_json::nlohmann_json ALIAS qm4_json)

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# The compression libraries: plain C, warnings of their own left alone.
set(zstd_root ${QM4_WINDOWS_SOURCES}/libzstd/lib)
file(GLOB zstd_sources ${zstd_root}/common/*.c ${zstd_root}/compress/*.c ${zstd_root}/decompress/*.c)
add_library(qm4_zstd STATIC ${zstd_sources})
target_include_directories(qm4_zstd SYSTEM PUBLIC ${zstd_root})
target_compile_definitions(qm4_zstd PRIVATE ZSTD_DISABLE_ASM ZSTD_MULTITHREAD=0)
target_compile_options(qm4_zstd PRIVATE -w)
add_library(PkgConfig::ZSTD ALIAS qm4_zstd)

set(brotli_root ${QM4_WINDOWS_SOURCES}/brotli/c)
file(GLOB brotli_sources ${brotli_root}/common/*.c ${brotli_root}/dec/*.c ${brotli_root}/enc/*.c)
add_library(qm4_brotli STATIC ${brotli_sources})
target_include_directories(qm4_brotli SYSTEM PUBLIC ${brotli_root}/include)
target_compile_options(qm4_brotli PRIVATE -w)
add_library(PkgConfig::BROTLI ALIAS qm4_brotli)

# cpp-httplib is one header on Windows, over winsock.
add_library(qm4_httplib INTERFACE)
target_include_directories(qm4_httplib SYSTEM INTERFACE ${QM4_HEADER_ONLY_ROOT})
target_link_libraries(qm4_httplib INTERFACE ws2_32 crypt32)
add_library(PkgConfig::HTTPLIB ALIAS qm4_httplib)

if(BUILD_TESTING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gmock gtest_main)
    target_compile_options(${lib} PRIVATE -w)
  endforeach()
endif()

# SHA-256, random bytes and the constant-time comparison come from the
# system (CNG), behind the calls the Linux build makes to OpenSSL.
add_library(qm4_cng STATIC ${CMAKE_SOURCE_DIR}/src/platform/win32/cng/cng.cpp)
target_include_directories(qm4_cng PUBLIC ${CMAKE_SOURCE_DIR}/src/platform/win32/cng)
target_link_libraries(qm4_cng PUBLIC bcrypt)
add_library(OpenSSL::Crypto ALIAS qm4_cng)

# The WebView2 SDK's headers (fetched by scripts/webview2-sdk.sh, never
# checked in). The loader DLL is loaded at run time: Microsoft's static
# loader library is built for MSVC.
set(QM4_WEBVIEW2_SDK "${CMAKE_BINARY_DIR}/_webview2" CACHE PATH "the WebView2 SDK's include and x64 folders")
if(NOT EXISTS "${QM4_WEBVIEW2_SDK}/.version")
  message(FATAL_ERROR "${QM4_WEBVIEW2_SDK} is missing: run scripts/webview2-sdk.sh ${QM4_WEBVIEW2_SDK}")
endif()
# The SDK's header names one system header as Windows spells it; mingw's is
# lower case, and names are case-sensitive here.
file(WRITE ${CMAKE_BINARY_DIR}/_webview2_names/EventToken.h "#include <eventtoken.h>\n")
add_library(qm4_webview2_sdk INTERFACE)
target_include_directories(qm4_webview2_sdk SYSTEM INTERFACE ${QM4_WEBVIEW2_SDK}/include
                           ${CMAKE_BINARY_DIR}/_webview2_names)

# The test suites that build as Windows programs so far, with the files each
# takes (a regular expression) and the libraries they link. The others'
# fixtures still call POSIX directly or need what wine lacks (see the README).
set(QM4_WINDOWS_SUITES platform core ini locales setup nup mods shell update app transfer play upscalers)
set(QM4_WINDOWS_TESTS_platform "/(text|command_line|win32/win32)_test\\.cpp$")
set(QM4_WINDOWS_LINKS_platform qm4platform qm4_cng)
set(QM4_WINDOWS_TESTS_core "/disk_space_test\\.cpp$")
set(QM4_WINDOWS_LINKS_core qm4core qm4_cng)
set(QM4_WINDOWS_TESTS_ini "/ini_test\\.cpp$")
set(QM4_WINDOWS_LINKS_ini qm4ini qm4_cng)
set(QM4_WINDOWS_TESTS_locales "_test\\.cpp$")
set(QM4_WINDOWS_LINKS_locales qm4locales qm4_cng)
set(QM4_WINDOWS_TESTS_setup "/(folders|line_protocol|run_end|setup_log|worker)_test\\.cpp$")
# The worker's tests take the shell's stand-in, which is every window interface.
set(QM4_WINDOWS_LINKS_setup qm4app qm4_cng)
set(QM4_WINDOWS_TESTS_nup "/format_test\\.cpp$")
set(QM4_WINDOWS_LINKS_nup qm4nup qm4_cng)
set(QM4_WINDOWS_TESTS_mods "/(code_patches|folders|file_caps|mod_json|module_ids|scan|state_files)_test\\.cpp$")
set(QM4_WINDOWS_LINKS_mods qm4mods qm4_cng)
set(QM4_WINDOWS_TESTS_shell "/(message|bridge_server|page_rules|event_queue)_test\\.cpp$")
set(QM4_WINDOWS_LINKS_shell qm4bridge qm4_cng)
set(QM4_WINDOWS_TESTS_update "/(release|win32/running_exe)_test\\.cpp$")
set(QM4_WINDOWS_LINKS_update qm4update qm4_cng)
set(QM4_WINDOWS_TESTS_app "/(busy|deep_json|dispatch|page_contract|settings_commands)_test\\.cpp$")
set(QM4_WINDOWS_LINKS_app qm4app qm4_cng)
# The downloads and archives run the stand-ins for curl.exe and tar.exe that
# scripts/test-windows.sh puts in the prefix's System32.
set(QM4_WINDOWS_TESTS_transfer "/(sha256|transfer)_test\\.cpp$")
set(QM4_WINDOWS_LINKS_transfer qm4transfer qm4_cng)
set(QM4_WINDOWS_TESTS_play "/(command|launch|watcher)_test\\.cpp$")
set(QM4_WINDOWS_LINKS_play qm4app qm4_cng)
set(QM4_WINDOWS_TESTS_upscalers "/files_test\\.cpp$")
set(QM4_WINDOWS_LINKS_upscalers qm4upscalers qm4_cng)
# The children the tests start: the platform tests' helper, the test
# bridge's server around a command table of its own, and the stand-ins for
# the build engine (with its interpreter) and the game.
set(QM4_WINDOWS_SUPPORT_SOURCES ${CMAKE_SOURCE_DIR}/tests/platform/win32/platform_helper.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/shell_bridge_probe.cpp ${CMAKE_SOURCE_DIR}/tests/support/fake_engine.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/fake_game.cpp)
# Their entry points take the UTF-16 arguments.
set(QM4_WINDOWS_UNICODE_ENTRIES platform_helper fake_engine fake_game)
