# The Windows resources of the executable: the icon group, the version block and the manifest.
# The resource script is configured here on every platform, so its values always come from the
# project's one version and identity; a Windows build compiles it into the program with
# zanfo_add_windows_resources(TARGET).
string(REPLACE "." ";" _zanfo_id_labels "${ZANFO_APP_ID}")
# The company is the middle label of the reverse-domain identifier.
list(GET _zanfo_id_labels 1 ZANFO_COMPANY)

set(ZANFO_WINDOWS_RC ${PROJECT_BINARY_DIR}/windows/zanfo.rc)
configure_file(${PROJECT_SOURCE_DIR}/windows/zanfo.rc.in ${ZANFO_WINDOWS_RC} @ONLY)

function(zanfo_add_windows_resources target)
  target_sources(${target} PRIVATE ${ZANFO_WINDOWS_RC})
  # The script names its files relative to the source root.
  set_property(SOURCE ${ZANFO_WINDOWS_RC} APPEND PROPERTY INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR})
  set_property(SOURCE ${ZANFO_WINDOWS_RC} APPEND PROPERTY OBJECT_DEPENDS
    ${PROJECT_SOURCE_DIR}/icons/icon.ico ${PROJECT_SOURCE_DIR}/windows/zanfo.manifest)
endfunction()
