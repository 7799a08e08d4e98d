# kmp_release_numbers(VERSION PLUGIN MAJOR MINOR): the numbers a release
# version gives. A release version is MAJOR.MM, as the player shows plug-in
# versions: one or two digits, a point, two digits (1.01, 1.10, 12.34).
#   PLUGIN  the module record's plugin_version: the digits read as
#           hexadecimal, so that its hex digits spell the version (1.01 is
#           0x0101 = 257, 1.10 is 0x0110, 2.00 is 0x0200), as the player and
#           kmphost show it;
#   MAJOR, MINOR  the two numbers of the version resource's fixed part, read
#           as decimals (1.10 is 1.10.0.0 there, as Explorer shows it).
# Plain CMake, so that a script can test it (tests/release_versions.cmake).
function(kmp_release_numbers version out_plugin out_major out_minor)
  if(NOT version MATCHES "^([0-9]|[1-9][0-9])\\.([0-9][0-9])$")
    message(FATAL_ERROR "version ${version}: a release version is MAJOR.MM, such as 1.01 (the major version up to 99)")
  endif()
  set(major ${CMAKE_MATCH_1})
  set(digits ${CMAKE_MATCH_2})
  math(EXPR plugin "0x${major}${digits}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR minor "${digits}")
  set(${out_plugin} ${plugin} PARENT_SCOPE)
  set(${out_major} ${major} PARENT_SCOPE)
  set(${out_minor} ${minor} PARENT_SCOPE)
endfunction()
