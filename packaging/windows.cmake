# The two Windows artifacts, both made by one command:
#   cmake --build build-windows --target packages
# - build-windows/package/orvane-VERSION-windows-x64.zip, the portable zip:
#   a stripped orvane.exe, the `portable` marker, a short README for its
#   users and the licences of what is linked into it (CPack);
# - build-windows/package/orvane-VERSION-windows-x64-setup.exe, the per-user
#   installer (makensis, Debian's nsis, from packaging/windows/orvane.nsi).
if(NOT WIN32)
  return()
endif()
set(ORVANE_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

install(TARGETS orvane RUNTIME DESTINATION .)
install(FILES ${ORVANE_PACKAGING_DIR}/README-windows.txt DESTINATION .)
# Statically linked: cpp-httplib and nlohmann-json (headers), and the MinGW-w64
# runtime (its C runtime start-up code and winpthreads) with GCC's libstdc++
# and libgcc, under the GCC Runtime Library Exception.
install(FILES ${ORVANE_HTTPLIB_DIR}/LICENSE DESTINATION licenses RENAME cpp-httplib.txt)
install(FILES /usr/share/doc/nlohmann-json3-dev/copyright DESTINATION licenses RENAME nlohmann-json.txt)
install(FILES /usr/share/doc/mingw-w64-common/copyright DESTINATION licenses RENAME mingw-w64-runtime.txt)
install(FILES /usr/share/doc/gcc-mingw-w64-base/copyright DESTINATION licenses RENAME gcc-runtime-libraries.txt)
# Only the zip is portable: the installed copy keeps its files per user.
install(FILES ${ORVANE_PACKAGING_DIR}/portable DESTINATION . COMPONENT portable)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR "${ORVANE_PUBLISHER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME orvane-${PROJECT_VERSION}-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The installer's defines, one `-DNAME=VALUE` a line, also read by the Wine
# test that makes an older installer from the same files.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/platform/app_identity.h app_id_line
  REGEX "APP_USER_MODEL_ID\\[\\] = \"[^\"]+\"")
string(REGEX REPLACE ".*= \"([^\"]+)\".*" "\\1" ORVANE_APP_USER_MODEL_ID "${app_id_line}")
if(NOT ORVANE_APP_USER_MODEL_ID)
  message(FATAL_ERROR "no APP_USER_MODEL_ID in src/platform/app_identity.h")
endif()
set(ORVANE_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
set(ORVANE_INSTALLER_STAGE ${CMAKE_BINARY_DIR}/installer-files)
set(ORVANE_INSTALLER ${ORVANE_PACKAGE_DIR}/orvane-${PROJECT_VERSION}-windows-x64-setup.exe)
set(ORVANE_INSTALLER_SCRIPT ${ORVANE_PACKAGING_DIR}/windows/orvane.nsi)
set(ORVANE_INSTALLER_DEFINES ${CMAKE_BINARY_DIR}/installer-defines.txt)
set(installer_defines
  "-DVERSION=${PROJECT_VERSION}"
  "-DVERSION4=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0"
  "-DSTAGE=${ORVANE_INSTALLER_STAGE}"
  "-DICON=${CMAKE_BINARY_DIR}/src/orvane.ico"
  "-DAPP_ID=${ORVANE_APP_USER_MODEL_ID}"
  "-DPUBLISHER=${ORVANE_PUBLISHER}"
  "-DCOPYRIGHT=${ORVANE_COPYRIGHT}")
list(JOIN installer_defines "\n" defines_text)
file(WRITE ${ORVANE_INSTALLER_DEFINES} "${defines_text}\n")

find_program(ORVANE_MAKENSIS makensis)
if(ORVANE_MAKENSIS)
  set(make_installer COMMAND ${ORVANE_MAKENSIS} -V2 ${installer_defines} -DOUTFILE=${ORVANE_INSTALLER}
    ${ORVANE_INSTALLER_SCRIPT})
else()
  message(STATUS "No makensis (Debian's nsis): the packages target makes the zip only")
  set(make_installer "")
endif()
add_custom_target(packages
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake -B ${ORVANE_PACKAGE_DIR}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ORVANE_INSTALLER_STAGE}
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${ORVANE_INSTALLER_STAGE}
    --component Unspecified --strip
  ${make_installer}
  DEPENDS orvane ${ORVANE_INSTALLER_SCRIPT}
  COMMENT "Making the portable zip and the installer in ${ORVANE_PACKAGE_DIR}"
  VERBATIM)
