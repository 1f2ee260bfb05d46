# The portable zip of the Windows build: a stripped orvane.exe, a short
# README for its users and the licences of what is linked into it.
#   cpack --config build-windows/CPackConfig.cmake -B build-windows/package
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

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME orvane-${PROJECT_VERSION}-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
