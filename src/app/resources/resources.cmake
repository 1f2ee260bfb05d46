# The Windows resources of orvane.exe, made at build time: the icon from the
# tray picture, the manifest and the version from the project version.
enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(ORVANE_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ORVANE_ICON_FILE ${CMAKE_CURRENT_BINARY_DIR}/orvane.ico)
set(ORVANE_MANIFEST_FILE ${CMAKE_CURRENT_BINARY_DIR}/orvane.manifest)
set(ORVANE_VERSION_4 ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)

add_custom_command(OUTPUT ${ORVANE_ICON_FILE}
  COMMAND Python3::Interpreter ${ORVANE_RESOURCE_DIR}/make_icon.py ${ORVANE_ICON_FILE}
  DEPENDS ${ORVANE_RESOURCE_DIR}/make_icon.py
  COMMENT "Drawing orvane.ico")
configure_file(${ORVANE_RESOURCE_DIR}/orvane.manifest.in ${ORVANE_MANIFEST_FILE} @ONLY)
configure_file(${ORVANE_RESOURCE_DIR}/orvane.rc.in ${CMAKE_CURRENT_BINARY_DIR}/orvane.rc @ONLY)

target_sources(orvane PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/orvane.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/orvane.rc PROPERTIES
  OBJECT_DEPENDS "${ORVANE_ICON_FILE};${ORVANE_MANIFEST_FILE}")
