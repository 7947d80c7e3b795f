# The two packages of the Windows program, made with every Windows build of it: a per-user
# installer (NSIS: Debian's makensis builds Windows installers on Linux) and a portable zip of
# the same files. Included where the program's target is defined.
find_program(ZANFO_MAKENSIS makensis)
if(NOT ZANFO_MAKENSIS)
  message(FATAL_ERROR "makensis (Debian's nsis) is needed for the Windows installer")
endif()
set(_zanfo_package_dir ${PROJECT_BINARY_DIR}/windows/package)
configure_file(${PROJECT_SOURCE_DIR}/windows/installer.nsi.in ${_zanfo_package_dir}/installer.nsi
  @ONLY)
set(ZANFO_WINDOWS_INSTALLER
  ${PROJECT_BINARY_DIR}/zanfo-desktop-${PROJECT_VERSION}-setup.exe)
set(ZANFO_WINDOWS_PORTABLE
  ${PROJECT_BINARY_DIR}/zanfo-desktop-${PROJECT_VERSION}-portable.zip)
add_custom_command(OUTPUT ${ZANFO_WINDOWS_INSTALLER}
  COMMAND ${ZANFO_MAKENSIS} -V2 -NOCD
    -DPROGRAM_DIR=$<TARGET_FILE_DIR:zanfo-desktop> -DOUTFILE=${ZANFO_WINDOWS_INSTALLER}
    ${_zanfo_package_dir}/installer.nsi
  DEPENDS zanfo-desktop ${_zanfo_package_dir}/installer.nsi
    ${PROJECT_SOURCE_DIR}/icons/icon.ico ${PROJECT_SOURCE_DIR}/icons/128x128.png
  WORKING_DIRECTORY ${_zanfo_package_dir}
  COMMENT "Building the Windows installer"
  VERBATIM)
# The zip holds one folder, as a user unpacks it: the program, its loader and the loader's
# licence.
set(_zanfo_portable_root ${_zanfo_package_dir}/portable)
set(_zanfo_portable_folder "${ZANFO_PRODUCT_NAME}")
add_custom_command(OUTPUT ${ZANFO_WINDOWS_PORTABLE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_zanfo_portable_root}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_zanfo_portable_root}/${_zanfo_portable_folder}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zanfo-desktop>
    $<TARGET_FILE_DIR:zanfo-desktop>/WebView2Loader.dll
    $<TARGET_FILE_DIR:zanfo-desktop>/WebView2Loader.LICENSE.txt
    ${_zanfo_portable_root}/${_zanfo_portable_folder}/
  COMMAND ${CMAKE_COMMAND} -E rm -f ${ZANFO_WINDOWS_PORTABLE}
  COMMAND ${CMAKE_COMMAND} -E chdir ${_zanfo_portable_root}
    ${CMAKE_COMMAND} -E tar cf ${ZANFO_WINDOWS_PORTABLE} --format=zip ${_zanfo_portable_folder}
  DEPENDS zanfo-desktop
  WORKING_DIRECTORY ${_zanfo_package_dir}
  COMMENT "Packing the portable zip of the Windows program"
  VERBATIM)
add_custom_target(zanfo-windows-packages ALL
  DEPENDS ${ZANFO_WINDOWS_INSTALLER} ${ZANFO_WINDOWS_PORTABLE})
