# opusfile (with libopus and libogg beneath it) as the target kmp::opusfile,
# and libogg as kmp::ogg.
#
# By default these are the machine's own shared libraries: Debian's build,
# the reference that the tests and the benchmarks compare with. With
# KMP_DEPS_PREFIX naming a prefix made by deps/build.sh, the static libraries
# built there from the same sources with our patches are linked instead, as
# the DLLs link them (the presets name each build's prefix). A build that
# links everything statically (KMP_LINK_STATIC: a native MinGW build) takes
# the machine's libraries as pkg-config finds them, with their static flags:
# opusfile's .pc file names libopus and libogg only among its private
# requirements, which its shared flags leave out.
set(KMP_DEPS_PREFIX "" CACHE PATH "Prefix of deps/build.sh to link statically; empty for the system's libraries")
find_package(PkgConfig REQUIRED)
add_library(kmp_opusfile INTERFACE)
add_library(kmp::opusfile ALIAS kmp_opusfile)
if(KMP_DEPS_PREFIX)
  if(NOT EXISTS ${KMP_DEPS_PREFIX}/lib/pkgconfig/opusfile.pc)
    message(FATAL_ERROR "KMP_DEPS_PREFIX=${KMP_DEPS_PREFIX} holds no opusfile; run deps/build.sh")
  endif()
  # Only this prefix is searched, so that the machine's own .pc files can
  # never leak in; the test encoders then look for theirs as usual.
  foreach(_kmp_var PKG_CONFIG_LIBDIR PKG_CONFIG_PATH)
    if(DEFINED ENV{${_kmp_var}})
      set(_kmp_saved_${_kmp_var} "$ENV{${_kmp_var}}")
    endif()
  endforeach()
  set(ENV{PKG_CONFIG_LIBDIR} ${KMP_DEPS_PREFIX}/lib/pkgconfig)
  unset(ENV{PKG_CONFIG_PATH})
  # FindPkgConfig reads a module once per build folder and keeps the answer
  # in the cache; a rebuilt prefix can name other libraries (the DLLs' maths,
  # say), so its .pc files are read again at every configure, and a rebuild
  # of the prefix makes the build configure again.
  unset(__pkg_config_checked_OPUSFILE CACHE)
  pkg_check_modules(OPUSFILE REQUIRED opusfile)
  file(GLOB _kmp_pc_files ${KMP_DEPS_PREFIX}/lib/pkgconfig/*.pc)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_kmp_pc_files})
  foreach(_kmp_var PKG_CONFIG_LIBDIR PKG_CONFIG_PATH)
    if(DEFINED _kmp_saved_${_kmp_var})
      set(ENV{${_kmp_var}} "${_kmp_saved_${_kmp_var}}")
    else()
      unset(ENV{${_kmp_var}})
    endif()
  endforeach()
  # The recipe lists the patches it applied (an unpatched build lists none),
  # and leaves the licence texts of what it built beside them.
  file(STRINGS ${KMP_DEPS_PREFIX}/share/kmp-deps/patches.txt KMP_DEPS_PATCHES)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KMP_DEPS_PREFIX}/share/kmp-deps/patches.txt)
  set(KMP_DEPS_LICENSES ${KMP_DEPS_PREFIX}/share/kmp-deps/licenses)
elseif(KMP_LINK_STATIC)
  pkg_check_modules(OPUSFILE REQUIRED opusfile)
  set(KMP_DEPS_PATCHES "")
else()
  pkg_check_modules(OPUSFILE REQUIRED IMPORTED_TARGET opusfile)
  target_link_libraries(kmp_opusfile INTERFACE PkgConfig::OPUSFILE)
  set(KMP_DEPS_PATCHES "")
endif()
if(KMP_DEPS_PREFIX OR KMP_LINK_STATIC)
  set(KMP_DEPS_STATIC ON)
  target_include_directories(kmp_opusfile INTERFACE ${OPUSFILE_STATIC_INCLUDE_DIRS})
  target_link_directories(kmp_opusfile INTERFACE ${OPUSFILE_STATIC_LIBRARY_DIRS})
  target_link_libraries(kmp_opusfile INTERFACE ${OPUSFILE_STATIC_LIBRARIES})
  target_compile_options(kmp_opusfile INTERFACE ${OPUSFILE_STATIC_CFLAGS_OTHER})
  # The optimised flavours' archives carry LTO bytecode, which GCC's linker
  # plugin optimises across the libraries at every link that pulls them in,
  # -flto given or not; -flto=auto only spreads that work over all cores (a
  # DLL links in about 5 s instead of 9), and changes nothing for archives
  # without it. A target with KMP_PLAIN_LINK set (the tests' shims, which
  # link the libraries only for what their own code calls) takes the
  # archives' ordinary code instead, without the link-time optimisation.
  if(CMAKE_C_COMPILER_ID STREQUAL "GNU")
    target_link_options(kmp_opusfile INTERFACE $<IF:$<BOOL:$<TARGET_PROPERTY:KMP_PLAIN_LINK>>,-fno-lto,-flto=auto>)
  endif()
else()
  set(KMP_DEPS_STATIC OFF)
endif()

# libogg alone, for what reads Ogg pages itself (the tests of the fuzzers'
# mutator judge its pages with it). The static opusfile's flags carry it.
add_library(kmp_ogg INTERFACE)
add_library(kmp::ogg ALIAS kmp_ogg)
if(KMP_DEPS_STATIC)
  target_link_libraries(kmp_ogg INTERFACE kmp_opusfile)
else()
  pkg_check_modules(OGG REQUIRED IMPORTED_TARGET ogg)
  target_link_libraries(kmp_ogg INTERFACE PkgConfig::OGG)
endif()
list(FILTER KMP_DEPS_PATCHES INCLUDE REGEX "^opusfile/")
if(KMP_DEPS_PATCHES)
  set(KMP_OPUSFILE_PATCHED 1)
else()
  set(KMP_OPUSFILE_PATCHED 0)
endif()
