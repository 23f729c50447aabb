#pragma once
// Path helpers. A path's file name is the text after its last '/' or '\'; its
// extension is the text after the first '.' of the file name. The path's first
// character is never taken for a separator or a dot (".hidden" has no extension).
#include <cstdint>

namespace Utils {
// Returns the file name part of the path and sets the extension (null when the
// name has no '.'). A null path gives null.
const char* GetFileName(const char* path, const char** outExtension);

// Writes the path with the file name's extension replaced: "a/b.tar.gz" + "zip"
// gives "a/b.zip"; a name without '.' gets the new text appended directly.
// Returns false, with an empty out, when the result does not fit outSize bytes.
// The out buffer may be the path itself.
bool ReplaceExtension(const char* path, const char* newExtension, char* out, int32_t outSize = 512);
}  // namespace Utils
