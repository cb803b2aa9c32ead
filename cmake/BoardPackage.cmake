# The package for the board: in the board's build (build-armhf), cpack -G DEB makes
# sonarray_<version>_armhf.deb holding the program (/usr/bin/sonarray), the default
# configuration as the conffile /etc/sonarray/sonarray.cfg, the service's settings
# as the conffile /etc/default/sonarray (all commented out) and the systemd unit
# sonarray.service, which runs the program as the user sonarray in /etc/sonarray,
# reloads it with SIGHUP and stops it with SIGTERM. Only the install component
# "board" goes into the package.
install(TARGETS sonarray RUNTIME DESTINATION bin COMPONENT board)
install(FILES ${PROJECT_SOURCE_DIR}/config/sonarray.cfg DESTINATION /etc/sonarray COMPONENT board)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/board/default
        DESTINATION /etc/default RENAME sonarray COMPONENT board)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/board/sonarray.service
        DESTINATION /lib/systemd/system COMPONENT board)
# What every Debian package carries: its copyright and its changelog, compressed
# as dpkg expects (gzip -9, no name or time stamp in the header, so that two builds
# give the same bytes).
configure_file(${PROJECT_SOURCE_DIR}/packaging/board/changelog.in
               ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
foreach(_doc ${CMAKE_BINARY_DIR}/packaging/changelog ${PROJECT_SOURCE_DIR}/packaging/board/sonarray.1)
  get_filename_component(_name ${_doc} NAME)
  execute_process(COMMAND gzip -9 -n -c ${_doc} OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/${_name}.gz
                  RESULT_VARIABLE _gzip_rc)
  if(NOT _gzip_rc EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${_doc}")
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/board/sonarray.1)
install(FILES ${CMAKE_BINARY_DIR}/packaging/sonarray.1.gz DESTINATION share/man/man1 COMPONENT board)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/board/lintian-overrides
        DESTINATION share/lintian/overrides RENAME sonarray COMPONENT board)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/board/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION share/doc/sonarray COMPONENT board)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sonarray)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "sonar")
set(CPACK_PACKAGE_CONTACT "sonar developers <sonar@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "in-air ultrasonic imaging sonar: the board program")
set(CPACK_PACKAGE_DESCRIPTION "sonarray sends a chirp, records 25 PDM microphones, forms delay-and-sum
beams and sends one polar frame per chirp over UDP multicast (239.0.0.1:6001).
It runs as the systemd service sonarray.service in /etc/sonarray.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};board;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps cannot look into a cross build's libraries: the program needs
# only the C and C++ runtimes, named here for Debian 12.
# postinst makes the service's user with adduser (init-system-helpers, which
# stops, disables and restarts the unit, is essential).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.5), libstdc++6 (>= 12), adduser")
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/board/conffiles
  ${PROJECT_SOURCE_DIR}/packaging/board/postinst
  ${PROJECT_SOURCE_DIR}/packaging/board/prerm
  ${PROJECT_SOURCE_DIR}/packaging/board/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
set(SONAR_BOARD_PACKAGE ON)  # for the package test
