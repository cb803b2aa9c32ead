# The package for Windows users: in a Windows build, cpack -G ZIP makes
# echoscope-<version>-win64.zip holding both viewer programs (statically linked,
# stripped) and a short README.
install(TARGETS echoscope echoscope-snapshot RUNTIME DESTINATION .)
# The README with Windows line ends (Notepad before Windows 10 shows LF-only text as
# one line), whatever the line ends of the checkout.
set(_readme_in ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_readme_in})
file(READ ${_readme_in} _readme)
string(REPLACE "\r\n" "\n" _readme "${_readme}")
string(REPLACE "\n" "\r\n" _readme "${_readme}")
file(WRITE ${CMAKE_BINARY_DIR}/package/README.txt "${_readme}")
install(FILES ${CMAKE_BINARY_DIR}/package/README.txt DESTINATION .)
set(CPACK_PACKAGE_NAME echoscope)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME echoscope-${PROJECT_VERSION}-win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
