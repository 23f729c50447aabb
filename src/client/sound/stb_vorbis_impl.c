// The one translation unit that compiles the Ogg Vorbis decoder.
#include <stb_vorbis.h>
