# Fuzz builds (-DBM2_FUZZ=ON, clang only): every object gets coverage
# instrumentation for libFuzzer plus the address and undefined-behaviour
# sanitizers. The targets live in tests/fuzz.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "BM2_FUZZ needs clang: configure with CC=clang-14 CXX=clang++-14")
endif()
if(BM2_SANITIZE)
  message(FATAL_ERROR "BM2_FUZZ brings its own sanitizers: configure with -DBM2_SANITIZE=OFF")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -g -O1)
add_link_options(-fsanitize=address,undefined)
