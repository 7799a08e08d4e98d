# opusfile (with libopus and libogg beneath it) as the target kmp::opusfile.
# A cross build points PKG_CONFIG_LIBDIR at its own static build of the three
# libraries and links them statically.
find_package(PkgConfig REQUIRED)
if(WIN32)
  pkg_check_modules(OPUSFILE REQUIRED opusfile)
  add_library(kmp_opusfile INTERFACE)
  target_include_directories(kmp_opusfile INTERFACE ${OPUSFILE_STATIC_INCLUDE_DIRS})
  target_link_directories(kmp_opusfile INTERFACE ${OPUSFILE_STATIC_LIBRARY_DIRS})
  target_link_libraries(kmp_opusfile INTERFACE ${OPUSFILE_STATIC_LIBRARIES})
  target_compile_options(kmp_opusfile INTERFACE ${OPUSFILE_STATIC_CFLAGS_OTHER})
  add_library(kmp::opusfile ALIAS kmp_opusfile)
else()
  pkg_check_modules(OPUSFILE REQUIRED IMPORTED_TARGET opusfile)
  add_library(kmp_opusfile INTERFACE)
  target_link_libraries(kmp_opusfile INTERFACE PkgConfig::OPUSFILE)
  add_library(kmp::opusfile ALIAS kmp_opusfile)
endif()
