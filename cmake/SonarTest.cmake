# The test suite wants CMake 3.19 (deferred calls, for the area labels below); the
# programs alone build with the project's minimum.
if(CMAKE_VERSION VERSION_LESS 3.19)
  message(FATAL_ERROR "The tests need CMake 3.19 or later (this is ${CMAKE_VERSION}): "
                      "configure with -DSONAR_BUILD_TESTS=OFF for the programs alone")
endif()

# The areas of the suite. Every test carries exactly one, so that `ctest -L engine`
# runs one area: kernels (the kernels and the vectors), engine (the engines), board
# (the board program, its platform, the wire format), viewer (echoscope, echoweb),
# logs (frame logs and sonarlog), system (the programs together, packages, tools).
set(SONAR_TEST_AREAS kernels engine board viewer logs system)
list(JOIN SONAR_TEST_AREAS "|" _sonar_areas_re)
set(SONAR_TEST_AREAS_REGEX "^(${_sonar_areas_re})$")

# sonar_test_area(<area>): the area of the tests a folder adds. Called first in the
# folder's CMakeLists.txt; at the folder's end every test of it that names no area in
# its labels gets this one (the tests of sonar_add_gtest get it when they are
# discovered), beside the labels it has (netns, pipeline, long, ...).
macro(sonar_test_area area)
  if(NOT "${area}" IN_LIST SONAR_TEST_AREAS)
    message(FATAL_ERROR "test area ${area}: not one of ${SONAR_TEST_AREAS}")
  endif()
  set(SONAR_TEST_AREA ${area})
  set_property(DIRECTORY PROPERTY SONAR_TEST_AREA ${area})
  cmake_language(DEFER CALL _sonar_label_folder_tests)
endmacro()

# _sonar_areas_of(<out> <labels>...): the area labels among the labels.
function(_sonar_areas_of out)
  set(_a ${ARGN})
  list(FILTER _a INCLUDE REGEX "${SONAR_TEST_AREAS_REGEX}")
  set(${out} ${_a} PARENT_SCOPE)
endfunction()

function(_sonar_label_folder_tests)
  get_property(_tests DIRECTORY PROPERTY TESTS)
  foreach(_t ${_tests})
    get_test_property(${_t} LABELS _labels)
    if(NOT _labels)
      set(_labels)
    endif()
    _sonar_areas_of(_areas ${_labels})
    list(LENGTH _areas _n)
    if(_n EQUAL 0)
      set_property(TEST ${_t} APPEND PROPERTY LABELS ${SONAR_TEST_AREA})
    elseif(_n GREATER 1)
      message(FATAL_ERROR "test ${_t}: more than one area among its labels (${_labels})")
    endif()
  endforeach()
endfunction()

# sonar_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [NETNS] [TIMEOUT s])
#
# A GoogleTest binary registered with CTest.  NETNS tests talk over multicast and
# therefore always run inside the project's private network namespace
# (scripts/netns): the binary is registered as one CTest test behind that
# launcher, so no datagram can leave the machine even when ctest is run by hand.
# Other binaries have each of their test cases discovered as its own CTest test.
# In a cross build CTest puts CMAKE_CROSSCOMPILING_EMULATOR in front of the tests
# it starts itself; behind the namespace launcher the emulator is named here.
function(sonar_add_gtest name)
  cmake_parse_arguments(T "NETNS" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_NETNS)
    # Refuses to start outside the namespace (a binary run by hand, without ctest).
    if(NOT WIN32)
      target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/netns_guard.cpp)
    endif()
    add_test(NAME ${name} COMMAND ${SONAR_NETNS} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "netns;${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  else()
    # The folder's area, unless the labels name one; discovered tests take one label.
    _sonar_areas_of(_areas ${T_LABELS})
    if(NOT _areas)
      if(NOT SONAR_TEST_AREA)
        message(FATAL_ERROR "${name}: no test area (sonar_test_area in its folder)")
      endif()
      list(APPEND T_LABELS ${SONAR_TEST_AREA})
    endif()
    list(REMOVE_DUPLICATES T_LABELS)
    list(LENGTH T_LABELS _nlabels)
    if(_nlabels GREATER 1)
      message(FATAL_ERROR "${name}: discovered tests take one label, their area (or use NETNS)")
    endif()
    set(_props TIMEOUT ${T_TIMEOUT} LABELS ${T_LABELS})
    # A Windows build lists its tests when ctest runs, under wine inside the test
    # stage's network namespace, never from the build outside it.
    set(_mode)
    if(WIN32)
      set(_mode DISCOVERY_MODE PRE_TEST)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES ${_mode} PROPERTIES ${_props})
  endif()
endfunction()
