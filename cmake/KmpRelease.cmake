# What a release takes from the build: the one version number, and output
# that is the same whatever folder and whatever day it is built in.
#
# The version is the project's; cmake/KmpVersion.cmake says how the module
# record and the version resource carry it. The release zip's name and the
# README in it are made from the same project version.
include(KmpVersion)
kmp_release_numbers(${PROJECT_VERSION} KMP_PLUGIN_VERSION KMP_VERSION_MAJOR KMP_VERSION_MINOR)

configure_file(${PROJECT_SOURCE_DIR}/module/kmp_version.h.in ${PROJECT_BINARY_DIR}/generated/kmp_version.h @ONLY)
add_library(kmp_version INTERFACE)
target_include_directories(kmp_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

if(WIN32)
  # What packaging/package.sh takes from each of the two builds, so that it
  # reads none of CMake's own files: the version, the DLL, the strip that
  # matches it, and the libraries' licence texts (cmake/KmpDependencies.cmake).
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/release.txt CONTENT
"name=${PROJECT_NAME}
version=${PROJECT_VERSION}
dll=$<TARGET_FILE:kmp_opus>
strip=${CMAKE_STRIP}
licenses=${KMP_DEPS_LICENSES}
")
  # The version resource is compiled by mingw-w64's windres.
  enable_language(RC)
  # Paths that reach the DLL (__FILE__, debug information) are written
  # relative to the source and build folders, not as this machine has them.
  add_compile_options(
    $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>
    $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=>)
endif()
