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
    # An empty LABELS value would be dropped and shift the property list.
    set(_props TIMEOUT ${T_TIMEOUT})
    list(LENGTH T_LABELS _nlabels)
    if(_nlabels GREATER 1)
      message(FATAL_ERROR "${name}: discovered tests take one label (or use NETNS)")
    elseif(T_LABELS)
      list(APPEND _props LABELS "${T_LABELS}")
    endif()
    # A Windows build lists its tests when ctest runs, under wine inside the test
    # stage's network namespace, never from the build outside it.
    set(_mode)
    if(WIN32)
      set(_mode DISCOVERY_MODE PRE_TEST)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES ${_mode} PROPERTIES ${_props})
  endif()
endfunction()
