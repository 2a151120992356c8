# What `cmake --install` puts where, and the Debian package `cpack -G DEB`
# makes of it (scripts/package.sh builds one from a release build).
include(GNUInstallDirs)

install(TARGETS orvale-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page, compressed as Debian keeps them.
find_program(ORVALE_GZIP gzip REQUIRED)
set(orvale_man_gz ${CMAKE_BINARY_DIR}/orvale-cli.1.gz)
add_custom_command(OUTPUT ${orvale_man_gz}
  COMMAND ${ORVALE_GZIP} -9n -c ${CMAKE_SOURCE_DIR}/resources/orvale-cli.1 > ${orvale_man_gz}
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/orvale-cli.1
  VERBATIM)
add_custom_target(orvale_man ALL DEPENDS ${orvale_man_gz})
install(FILES ${orvale_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/resources/orvale-cli.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME orvale-cli)

if(ORVALE_GUI)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/orvale.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${CMAKE_SOURCE_DIR}/resources/glyphs/orvale${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME orvale.png)
  endforeach()
  install(FILES ${CMAKE_SOURCE_DIR}/resources/glyphs/orvale.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

set(CPACK_PACKAGE_NAME orvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvale")
set(CPACK_PACKAGE_CONTACT "Orvale maintainers <orvale@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copies web sites to the local disk for offline browsing")
set(CPACK_PACKAGE_DESCRIPTION "Orvale keeps projects of start addresses, copies each site with its \
pages, images and stylesheets to one local directory, rewrites the links to point at the local \
files and updates the copy later by asking only for what changed. It has a desktop program \
(orvale) and a command-line program (orvale-cli) with a one-step copy.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
# The libraries the programs link (Qt 6 widgets, libsodium, OpenSSL, the C++
# run time) come from dpkg-shlibdeps; the Qt platform plugins are loaded, not
# linked, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(ORVALE_GUI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
endif()
# The system's browser opener and trust store: copies work without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, ca-certificates")
include(CPack)
