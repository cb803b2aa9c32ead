# Public headers that stand on their own: for a library, one tiny program per header
# of its PUBLIC and INTERFACE include folders, `#include "<header>"` and an empty
# main, linked with that library alone. A header that needs what its library does
# not declare (a PRIVATE dependency's header, another library's folder) fails the
# build. The headers are found in the folders the library declares, so a header
# moved into or out of a public folder, or a new library, needs no list kept here.

# sonar_project_libraries(<out> <dir>...): the libraries made in those source
# folders and the folders below them, in the order they were added.
function(sonar_project_libraries out)
  set(_libs)
  set(_dirs ${ARGN})
  while(_dirs)
    list(POP_FRONT _dirs _d)
    get_property(_targets DIRECTORY ${_d} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t ${_targets})
      get_target_property(_type ${_t} TYPE)
      if(_type MATCHES "^(STATIC|SHARED|OBJECT|INTERFACE)_LIBRARY$")
        list(APPEND _libs ${_t})
      endif()
    endforeach()
    get_property(_sub DIRECTORY ${_d} PROPERTY SUBDIRECTORIES)
    list(PREPEND _dirs ${_sub})
  endwhile()
  set(${out} ${_libs} PARENT_SCOPE)
endfunction()

# sonar_public_headers(<out> <library>): the headers of the library's own include
# folders in the sources (not the system's, not the build's), as they are included.
function(sonar_public_headers out lib)
  get_target_property(_dirs ${lib} INTERFACE_INCLUDE_DIRECTORIES)
  set(_headers)
  if(_dirs)
    foreach(_d ${_dirs})
      string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" _d "${_d}")
      file(RELATIVE_PATH _in_src ${PROJECT_SOURCE_DIR} ${_d})
      file(RELATIVE_PATH _in_bin ${PROJECT_BINARY_DIR} ${_d})
      if(_d MATCHES "\\$<" OR _in_src MATCHES "^\\.\\./" OR NOT _in_bin MATCHES "^\\.\\./")
        continue()
      endif()
      file(GLOB_RECURSE _found CONFIGURE_DEPENDS RELATIVE ${_d} ${_d}/*.h ${_d}/*.hpp)
      list(APPEND _headers ${_found})
    endforeach()
  endif()
  list(SORT _headers)
  set(${out} ${_headers} PARENT_SCOPE)
endfunction()

# sonar_add_header_checks(<library>): the programs, link_<library>__<header>, made by
# the target link_headers. Returns the number of programs in SONAR_HEADER_CHECKS.
function(sonar_add_header_checks lib)
  sonar_public_headers(_headers ${lib})
  if(NOT TARGET link_headers)
    add_custom_target(link_headers ALL)
  endif()
  foreach(_h ${_headers})
    string(REGEX REPLACE "\\.[a-z]+$" "" _stem ${_h})
    string(MAKE_C_IDENTIFIER "link_${lib}__${_stem}" _name)
    set(_cpp ${CMAKE_CURRENT_BINARY_DIR}/headers/${_name}.cpp)
    file(CONFIGURE OUTPUT ${_cpp} CONTENT "#include \"${_h}\"\n\nint main() {}\n" @ONLY)
    add_executable(${_name} ${_cpp})
    target_link_libraries(${_name} PRIVATE ${lib})
    set_target_properties(${_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/link)
    add_dependencies(link_headers ${_name})
  endforeach()
  list(LENGTH _headers _n)
  set(SONAR_HEADER_CHECKS ${_n} PARENT_SCOPE)
endfunction()
