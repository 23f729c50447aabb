/*
 * Hands every libFuzzer input to the body shared with corpus replay.
 */
#include "fuzz_xml_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return Fuzz_XmlInput(data, size); }
