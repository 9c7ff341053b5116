# Read by CPack once per generator (CPACK_PROJECT_CONFIG_FILE): the installer
# is named PvDrivers-<version>-setup.exe and holds the files without the ZIP's
# top folder.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-setup")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
