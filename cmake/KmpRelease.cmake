# What a release takes from the build: the one version number, and output
# that is the same whatever folder and whatever day it is built in.
#
# The version is the project's, MAJOR.MM with two digits after the point as
# the player shows plug-in versions (1.01). The module record carries it as
# one 16-bit number, the major version in the high byte and the minor in the
# low (1.01 is 0x0101); the version resource, the release zip's name and the
# README in it are made from the same project version.
if(NOT PROJECT_VERSION MATCHES "^([0-9]+)\\.([0-9][0-9])$")
  message(FATAL_ERROR "project version ${PROJECT_VERSION}: a release version is MAJOR.MM, such as 1.01")
endif()
set(KMP_VERSION_MAJOR ${CMAKE_MATCH_1})
math(EXPR KMP_VERSION_MINOR "${CMAKE_MATCH_2}")
if(KMP_VERSION_MAJOR GREATER 255)
  message(FATAL_ERROR "project version ${PROJECT_VERSION}: the record holds a major version up to 255")
endif()
math(EXPR KMP_PLUGIN_VERSION "(${KMP_VERSION_MAJOR} << 8) | ${KMP_VERSION_MINOR}" OUTPUT_FORMAT HEXADECIMAL)

configure_file(${PROJECT_SOURCE_DIR}/module/kmp_version.h.in ${PROJECT_BINARY_DIR}/generated/kmp_version.h @ONLY)
add_library(kmp_version INTERFACE)
target_include_directories(kmp_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

if(WIN32)
  # The version resource is compiled by mingw-w64's windres.
  enable_language(RC)
  # Paths that reach the DLL (__FILE__, debug information) are written
  # relative to the source and build folders, not as this machine has them.
  add_compile_options(
    $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>
    $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=>)
endif()
