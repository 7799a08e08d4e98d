# Warning flags for the project's own code, in one target that each links.
add_library(kmp_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(kmp_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    "$<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor;-Wold-style-cast>" -Wcast-align -Wnull-dereference
    $<$<BOOL:${KMP_WERROR}>:-Werror>)
endif()
