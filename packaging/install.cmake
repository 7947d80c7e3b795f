# Installation and the Debian package: the program, its desktop entry, its icons in the
# hicolor theme and its AppStream metainfo, in the places the freedesktop specifications name,
# so that menus, docks and notification daemons find the application by its identifier.
# `cmake --install BUILD` installs under CMAKE_INSTALL_PREFIX; `cpack` in BUILD makes the .deb.
include(GNUInstallDirs)

set(ZANFO_PACKAGE_NAME "zanfo-desktop")
set(ZANFO_MAINTAINER "Equipe Marvet <desktop@marvet.cloud>")
# The day this version was released, as the metainfo's release entry states it.
set(ZANFO_RELEASE_DATE "2026-12-16")
# Where the software centres fetch the screenshot; packaging/screenshot-splash.png is the image
# to publish there.
set(ZANFO_SCREENSHOT_URL "${ZANFO_SERVICE_ORIGIN}/desktop/screenshot-splash.png")

set(_pkg ${PROJECT_SOURCE_DIR}/packaging)
set(_icons ${PROJECT_SOURCE_DIR}/icons)
set(_out ${PROJECT_BINARY_DIR}/packaging)

install(TARGETS zanfo-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_pkg}/${ZANFO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

configure_file(${_pkg}/${ZANFO_APP_ID}.metainfo.xml.in ${_out}/${ZANFO_APP_ID}.metainfo.xml @ONLY)
install(FILES ${_out}/${ZANFO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Every fixed size of the theme from the rendered icon of that size, and the tiled SVG.
set(_icon_files
  16 16x16.png 24 24x24.png 32 32x32.png 48 48x48.png 64 64x64.png
  128 128x128.png 256 128x128@2x.png 512 icon-512.png)
while(_icon_files)
  list(POP_FRONT _icon_files _size _file)
  install(FILES ${_icons}/${_file}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
    RENAME ${ZANFO_APP_ID}.png)
endwhile()
install(FILES ${_icons}/zanfo-icon.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME ${ZANFO_APP_ID}.svg)

# The manual page and Debian's documentation files: the copyright and a changelog (the package
# is native: changelog.gz), compressed the way dpkg expects (gzip -9, no name or time stamp).
execute_process(COMMAND date -R -u -d "${ZANFO_RELEASE_DATE} 12:00"
  OUTPUT_VARIABLE _changelog_date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(CONFIGURE OUTPUT ${_out}/changelog CONTENT
"${ZANFO_PACKAGE_NAME} (${PROJECT_VERSION}) stable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${ZANFO_MAINTAINER}  ${_changelog_date}
")
configure_file(${_pkg}/zanfo-desktop.1.in ${_out}/zanfo-desktop.1 @ONLY)
foreach(_doc changelog zanfo-desktop.1)
  add_custom_command(
    OUTPUT ${_out}/${_doc}.gz
    COMMAND gzip -9nc ${_out}/${_doc} > ${_out}/${_doc}.gz
    DEPENDS ${_out}/${_doc}
    VERBATIM)
endforeach()
add_custom_target(zanfo_package_docs ALL DEPENDS ${_out}/changelog.gz ${_out}/zanfo-desktop.1.gz)
install(FILES ${_pkg}/copyright ${_out}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ZANFO_PACKAGE_NAME})
install(FILES ${_out}/zanfo-desktop.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package. Library dependencies come from dpkg-shlibdeps; the rest are what the
# program starts: bubblewrap and xdg-dbus-proxy for the web process's sandbox, and git, which
# only the code mode's folder panel needs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZANFO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Marvet")
set(CPACK_PACKAGE_CONTACT ${ZANFO_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cliente desktop do assistente Zanfo")
set(CPACK_PACKAGE_DESCRIPTION "O Zanfo Desktop abre o Zanfo, o assistente hospedado, numa janela
própria, com alertas de preço como notificações do sistema e o modo código,
em que o assistente trabalha numa pasta de projeto local.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy")
# git for the folder queries; the dictionaries WebKit's spell checker reads, Brazilian Portuguese
# then English (without them spelling silently does nothing).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "git, hunspell-pt-br, hunspell-en-us")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ZANFO_SERVICE_ORIGIN})
include(CPack)
