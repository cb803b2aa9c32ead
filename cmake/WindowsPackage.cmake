# The package for Windows users: in a Windows build, cpack -G ZIP makes
# echoscope-<version>-win64.zip holding both viewer programs (statically linked,
# stripped) and a short README.
install(TARGETS echoscope echoscope-snapshot RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt DESTINATION .)
set(CPACK_PACKAGE_NAME echoscope)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME echoscope-${PROJECT_VERSION}-win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
