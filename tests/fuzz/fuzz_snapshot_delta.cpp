/*
 * Hands each libFuzzer input to the snapshot delta body.
 */
#include "fuzz_net_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return Fuzz_SnapshotDelta(data, size); }
