# Compiler flags shared by every target of the project.
# Client and server must compute alike: never -ffast-math, keep IEEE rules.

add_compile_options(-Wall -Wextra -fno-strict-aliasing -ffp-contract=off)

# Sanitizer builds (the test command's build): AddressSanitizer and
# UndefinedBehaviorSanitizer at -O1. Debug information is kept to line tables
# by default: enough for the sanitizers' reports and crash backtraces, and it
# keeps linking the many test programs fast. -DBM2_DEBUG_INFO=-g for a
# debugger.
set(BM2_DEBUG_INFO "" CACHE STRING "Debug information flag of sanitizer builds (default: line tables only)")
if(BM2_SANITIZE OR BM2_FUZZ)
  set(bm2_debug_info ${BM2_DEBUG_INFO})
  if(NOT bm2_debug_info)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      set(bm2_debug_info -gline-tables-only)
    else()
      set(bm2_debug_info -g1)
    endif()
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer ${bm2_debug_info} -O1)
  add_link_options(-fsanitize=address,undefined)
endif()

# lld links the big sanitizer programs several times faster than ld.bfd.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  find_program(BM2_LLD NAMES ld.lld-14 ld.lld)
  if(BM2_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Symbol names in crash backtraces.
add_link_options(-rdynamic)

# The project's own code throws nothing; libraries built with this flag
# (bm2_project_flags) run without exception tables.
add_library(bm2_project_flags INTERFACE)
target_compile_options(bm2_project_flags INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
target_compile_definitions(bm2_project_flags INTERFACE
  $<$<OR:$<BOOL:${BM2_SANITIZE}>,$<BOOL:${BM2_FUZZ}>>:BM2_SANITIZE=1>)
