/*
 * Hands each libFuzzer input to the Steam datagram body.
 */
#include "fuzz_steam_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return Fuzz_SteamDatagrams(data, size);
}
