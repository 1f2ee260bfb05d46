# The desktop entry, its icon and the Debian package. Included once from the
# top-level CMakeLists.txt, after the targets exist.
if(WIN32)
  return()
endif()

include(GNUInstallDirs)
set(ORVANE_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

install(FILES ${ORVANE_PACKAGING_DIR}/orvane.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ORVANE_PACKAGING_DIR}/orvane.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${ORVANE_PACKAGING_DIR}/orvane-128.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps
  RENAME orvane.png)
# The software centre's description (AppStream), with this version in it.
configure_file(${ORVANE_PACKAGING_DIR}/org.orvane.Orvane.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/org.orvane.Orvane.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/org.orvane.Orvane.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR "${ORVANE_PUBLISHER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Save videos as MP3 or MP4 from a page in your browser")
set(CPACK_PACKAGE_DESCRIPTION
  "Orvane runs a small web server on 127.0.0.1 and opens its one page in the\nbrowser. Paste a link, pick a folder, and it fetches the video with yt-dlp\nand saves it as MP3 audio (optionally with cover art) or as MP4 video.")
set(CPACK_PACKAGE_CONTACT "Orvane developers <orvane@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# The downloader and the encoder are run as programs, never linked: name them.
# The libraries the desktop and HTTPS modules in lib/orvane link (GTK, the
# tray indicator, curl) are found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "yt-dlp, ffmpeg")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
