# Compiler flags shared by every target of the project.
# Client and server must compute alike: never -ffast-math, keep IEEE rules.

add_compile_options(-Wall -Wextra -fno-strict-aliasing -ffp-contract=off)

if(BM2_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g -O1)
  add_link_options(-fsanitize=address,undefined)
endif()

# Symbol names in crash backtraces.
add_link_options(-rdynamic)

# The project's own code throws nothing; libraries built with this flag
# (bm2_project_flags) run without exception tables.
add_library(bm2_project_flags INTERFACE)
target_compile_options(bm2_project_flags INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
target_compile_definitions(bm2_project_flags INTERFACE
  $<$<BOOL:${BM2_SANITIZE}>:BM2_SANITIZE=1>)
