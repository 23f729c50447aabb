#pragma once
// Path helpers. A path's file name is the text after its last '/' or '\'; its
// extension is the text after the first '.' of the file name. The path's first
// character is never taken for a separator or a dot (".hidden" has no extension).
#include <cstdint>
#include <cstdio>
#include <functional>

namespace Utils {
// Returns the file name part of the path and sets the extension (null when the
// name has no '.'). A null path gives null.
const char* GetFileName(const char* path, const char** outExtension);

// Writes the path with the file name's extension replaced: "a/b.tar.gz" + "zip"
// gives "a/b.zip"; a name without '.' gets the new text appended directly.
// Returns false, with an empty out, when the result does not fit outSize bytes.
// The out buffer may be the path itself.
bool ReplaceExtension(const char* path, const char* newExtension, char* out, int32_t outSize = 512);

// The step at which ReplaceFile stopped.
enum eReplaceStep : int32_t { REPLACE_DONE = 0, REPLACE_OPEN, REPLACE_WRITE, REPLACE_RENAME };

// Makes the file at `path` anew without ever leaving it half written: `write`
// fills a temporary beside it (`temporary`, or "<path>.tmp" when null), which
// is renamed over `path` only when `write` returned true. On failure the
// temporary is removed, the old file stays whole, errno holds the failing
// step's reason and `failedAt` (when given) names the step.
bool ReplaceFile(const char* path, const char* temporary,
                 const std::function<bool(const char* temporary)>& write, eReplaceStep* failedAt = nullptr);
// The same through a stream opened on the temporary for binary writing; with
// `sync` it is flushed to the disk before it is closed and renamed.
bool ReplaceFileStream(const char* path, const char* temporary, bool sync,
                       const std::function<bool(FILE* file)>& write, eReplaceStep* failedAt = nullptr);
}  // namespace Utils
