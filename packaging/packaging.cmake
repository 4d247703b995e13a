# The installed tree, as a Linux desktop application is laid out (any prefix: /usr/local, ~/.local, /usr for the
# package), and the Debian package that CPack builds from it.
include(GNUInstallDirs)

set(QUISKON_APP_ID app.quiskon)
set(QUISKON_ICON_DIR ${CMAKE_SOURCE_DIR}/config/icons)

if(TARGET quiskon-desktop)
  install(TARGETS quiskon-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES packaging/${QUISKON_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/app.quiskon.desktop.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 32 48 64 128 256)
  set(file ${size}x${size}.png)
  if(size EQUAL 256)
    set(file 128x128@2x.png)
  endif()
  install(FILES ${QUISKON_ICON_DIR}/${file} RENAME ${QUISKON_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${QUISKON_ICON_DIR}/icon.svg RENAME ${QUISKON_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quiskon)
set(CPACK_PACKAGE_VENDOR "The QuiskOn developers")
set(CPACK_PACKAGE_CONTACT "The QuiskOn developers <maintainers@quiskon.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Run a small office of AI agents")
set(CPACK_PACKAGE_DESCRIPTION
  "A desktop application in which one person runs a small office of AI agents: hire agents, seat them at desks in
a pixel-art office, and give them tasks or chat with them.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Depends: from the shared libraries the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The web process runs in WebKit's sandbox where bubblewrap can make its namespaces.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bubblewrap)
include(CPack)
