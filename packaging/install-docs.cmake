# Run by `cmake --install` and by cpack (install(CODE) in CMakeLists.txt): the manual page
# with the paths of this install's prefix, and the Debian changelog, both gzipped as Debian
# ships them (-n: no name or time stamp, so that the same sources give the same bytes).
set(CMAKE_INSTALL_FULL_DOCDIR "${CMAKE_INSTALL_PREFIX}/${ROWFEED_DOCDIR}")
set(ROWFEED_FULL_EXTENSION_DIR "${CMAKE_INSTALL_PREFIX}/${ROWFEED_EXTENSION_DIR}")
configure_file("${ROWFEED_MAN_IN}" "${ROWFEED_OUT}/rowfeed.1" @ONLY)

function(rowfeed_gzip in out)
  execute_process(COMMAND gzip -9n -c "${in}" OUTPUT_FILE "${out}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${in}: ${rc}")
  endif()
endfunction()
rowfeed_gzip("${ROWFEED_OUT}/rowfeed.1" "${ROWFEED_OUT}/rowfeed.1.gz")
rowfeed_gzip("${ROWFEED_CHANGELOG}" "${ROWFEED_OUT}/changelog.Debian.gz")

file(INSTALL "${ROWFEED_OUT}/rowfeed.1.gz" DESTINATION "${CMAKE_INSTALL_PREFIX}/${ROWFEED_MANDIR}/man1"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${ROWFEED_OUT}/changelog.Debian.gz" DESTINATION "${CMAKE_INSTALL_PREFIX}/${ROWFEED_DOCDIR}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
