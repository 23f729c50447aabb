# Fuzz targets (-DBM2_FUZZ=ON, clang only), built in the same tree as the
# tests: the sanitizers come from Flags.cmake, and every library a fuzz target
# links gets libFuzzer's coverage instrumentation (bm2_fuzz_target() in
# tests/fuzz adds it). Tests and benchmarks linking those objects run with the
# coverage hooks as no-ops.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "BM2_FUZZ needs clang: configure with CC=clang-14 CXX=clang++-14")
endif()
