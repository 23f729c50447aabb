#pragma once
// Body of the XML fuzz target, shared by the libFuzzer entry point and the
// corpus replay test: the loading path of the options file and of the co-op
// layer's rendezvous records. Returns 0; a broken invariant aborts.
#include <cstddef>
#include <cstdint>

// Input: a selector byte (0 the options file, 1 a user record, 2 a lobby
// record, the value modulo 3), then the file's bytes. Inputs above 64 KB are
// skipped: the bounds under test refuse far larger files by size alone.
int Fuzz_XmlInput(const uint8_t* data, size_t size);
