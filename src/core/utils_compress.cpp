/*
 * Packs and unpacks raw DEFLATE data, a whole buffer in each call. Two file-wide zlib streams, one
 * for each direction, are set up on first use and reset on later ones, which saves allocating
 * their state again but means that two calls in the same direction must not overlap. Both
 * functions count only Z_STREAM_END as success.
 */
#include "core/utils_compress.h"

#include <zlib.h>

#include <cstdio>

#include "core/log.h"
#include "core/os.h"

namespace {
// One state each for the whole run; reset before every use.
struct sDeflater {
  z_stream stream{};
  bool ready = false;
  ~sDeflater() {
    if (ready) deflateEnd(&stream);
  }
  bool Begin() {
    if (ready) return deflateReset(&stream) == Z_OK;
    // Level 1, window bits -15: raw DEFLATE with the fastest match search.
    ready = deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    // Stays false when the set-up fails, so the next call tries again and the destructor does not
    // end a stream that never began.
    return ready;
  }
};

struct sInflater {
  z_stream stream{};
  bool ready = false;
  ~sInflater() {
    if (ready) inflateEnd(&stream);
  }
  bool Begin() {
    if (ready) return inflateReset(&stream) == Z_OK;
    ready = inflateInit2(&stream, -15) == Z_OK;
    return ready;
  }
};

sDeflater g_Deflater;
sInflater g_Inflater;
}  // namespace

namespace Utils {
int32_t CompressBuffer(const void* source, int32_t sourceSize, void* destination, int32_t capacity) {
  int status = Z_STREAM_ERROR;
  // A negative size would turn into a huge unsigned count in the casts below.
  if (sourceSize >= 0 && capacity >= 0 && g_Deflater.Begin()) {
    z_stream& s = g_Deflater.stream;
    s.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    s.avail_in = uInt(sourceSize);
    s.next_out = static_cast<Bytef*>(destination);
    s.avail_out = uInt(capacity);
    // One call with the finish flag: anything but the stream's end means it did not fit.
    status = deflate(&s, Z_FINISH);
    // zlib counts avail_out down: capacity 1024 with 900 left means 124 bytes written.
    if (status == Z_STREAM_END) return int32_t(capacity - int32_t(s.avail_out));
  }
  const char* text = g_Logger.Printf("[Error] %s() failed! output buffer probably not large enough (%d)\n",
                                     "Utils::CompressBuffer", capacity);
  OS_ERRORBOX(text);
  return -1;
}

int32_t DecompressBuffer(const void* source, int32_t sourceSize, void* destination, int32_t capacity,
                         bool quiet) {
  int status = Z_STREAM_ERROR;
  if (sourceSize >= 0 && capacity >= 0 && g_Inflater.Begin()) {
    z_stream& s = g_Inflater.stream;
    s.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    s.avail_in = uInt(sourceSize);
    s.next_out = static_cast<Bytef*>(destination);
    s.avail_out = uInt(capacity);
    // Damaged input, input that stops early and a full output buffer all end without Z_STREAM_END;
    // bytes after the stream's end are left unread.
    status = inflate(&s, Z_FINISH);
    if (status == Z_STREAM_END) return int32_t(capacity - int32_t(s.avail_out));
  }
  if (!quiet) {
    const char* text = g_Logger.Printf("[Error] %s() failed! output buffer probably not large enough (%d)\n",
                                       "Utils::DecompressBuffer", capacity);
    OS_ERRORBOX(text);
  }
  return -1;
}
}  // namespace Utils
