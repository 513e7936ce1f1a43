# Installs the build into a fresh folder under the temporary folder (as a
# package build does, with DESTDIR) and checks that exactly the launcher, its
# desktop entry and its icon arrive there.
#   cmake -DBUILD_DIR=<build folder> -P install_check.cmake
if(NOT BUILD_DIR)
  message(FATAL_ERROR "BUILD_DIR is not set")
endif()
set(tmp "$ENV{TMPDIR}")
if(NOT tmp)
  set(tmp /tmp)
endif()
string(RANDOM LENGTH 12 suffix)
set(dest "${tmp}/qm4-install-check-${suffix}")
file(MAKE_DIRECTORY "${dest}")

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${dest} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(GLOB_RECURSE installed RELATIVE "${dest}" "${dest}/*")
list(SORT installed)
set(mode "")
if(EXISTS "${dest}/usr/bin/qm4-launcher")
  execute_process(COMMAND test -x "${dest}/usr/bin/qm4-launcher" RESULT_VARIABLE not_executable)
  if(not_executable)
    set(mode "qm4-launcher is not executable")
  endif()
endif()
file(READ "${CMAKE_CURRENT_LIST_DIR}/../../packaging/linux/org.qm4va2.launcher.desktop" entry)
file(REMOVE_RECURSE "${dest}")

if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()
set(expected
  usr/bin/qm4-launcher
  usr/share/applications/org.qm4va2.launcher.desktop
  usr/share/icons/hicolor/512x512/apps/org.qm4va2.launcher.png)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()
if(mode)
  message(FATAL_ERROR "${mode}")
endif()
# The entry starts the installed program by name and names the installed icon.
foreach(line "Exec=qm4-launcher" "Icon=org.qm4va2.launcher")
  string(FIND "${entry}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the desktop entry lacks the line ${line}")
  endif()
endforeach()
message(STATUS "installed: ${installed}")
