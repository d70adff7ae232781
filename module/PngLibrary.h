// What the module tells libpng about itself when it makes a context.
#ifndef LUMARINE_MODULE_PNGLIBRARY_H
#define LUMARINE_MODULE_PNGLIBRARY_H

#include <png.h>

// The version text of the libpng that the module is built with; libpng compares it with its own.
#define kPngLibVersion PNG_LIBPNG_VER_STRING

// The host's image size fields are signed 16-bit.
enum : int32_t { kMaxImageDimension = 32767 };

#endif
