# What every test program shares: GoogleTest, and the fixture files that
# make_fixtures writes at the start of each CTest run.
if(CMAKE_CROSSCOMPILING)
  # Debian ships GoogleTest as source too: build it with the cross compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# Where make_fixtures writes the input files. A cross build names the native
# make_fixtures to run, since the encoders are built for this machine only.
set(KMP_FIXTURE_DIR ${PROJECT_BINARY_DIR}/tests/fixtures)
if(CMAKE_CROSSCOMPILING)
  set(KMP_MAKE_FIXTURES "" CACHE FILEPATH "make_fixtures built for the build machine")
  set(make_fixtures_command ${KMP_MAKE_FIXTURES})
else()
  set(make_fixtures_command $<TARGET_FILE:make_fixtures>)
endif()
add_test(NAME make_fixtures COMMAND ${make_fixtures_command} ${KMP_FIXTURE_DIR})
set_tests_properties(make_fixtures PROPERTIES FIXTURES_SETUP opus_files)


# kmp_add_gtest(TARGET [READS_FIXTURES] [TEST_FILTER EXPR]): each test of
# the GoogleTest program TARGET a CTest test of its own (those EXPR selects,
# if given). They are listed when CTest runs, not when the build links the
# program, since a cross build's programs run only under Wine, and the
# listing waits up to two minutes for a Wine that is still starting.
# READS_FIXTURES: the tests read the fixture files, which make_fixtures
# writes first.
function(kmp_add_gtest target)
  cmake_parse_arguments(ARG "READS_FIXTURES" "TEST_FILTER" "" ${ARGN})
  set(options)
  if(DEFINED ARG_TEST_FILTER)
    list(APPEND options TEST_FILTER ${ARG_TEST_FILTER})
  endif()
  if(ARG_READS_FIXTURES)
    list(APPEND options PROPERTIES FIXTURES_REQUIRED opus_files)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 ${options})
endfunction()
