# What `cmake --install` lays out under the prefix, for a packager: the
# plug-in in a folder of its own, away from the folders the dynamic linker
# searches, since a host loads it by its path as the player does; and
# kmphost, such a host. Nothing
# of the tests, the fuzzers or the benches. The project's licence goes with
# them, its terms asking so of binaries; the libraries' licences too when
# they are linked into the plug-in (a prefix of deps/build.sh), while a build
# on the machine's shared libraries leaves theirs to the packages that
# install those.
include(GNUInstallDirs)
set(KMP_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/${PROJECT_NAME} CACHE STRING
  "Folder of the installed plug-in, relative to the prefix")
install(TARGETS kmp_opus LIBRARY DESTINATION ${KMP_INSTALL_PLUGINDIR})
install(TARGETS kmphost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(KMP_DEPS_LICENSES)
  install(DIRECTORY ${KMP_DEPS_LICENSES}/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/licenses)
endif()
