// Unaligned 16-bit access into the host's row buffer, which holds bytes of no declared type.
#ifndef LUMARINE_HOSTSERVICES_SAMPLES16_H
#define LUMARINE_HOSTSERVICES_SAMPLES16_H

#include <stdint.h>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The host holds 16-bit samples little-endian; this build assumes a little-endian machine."
#endif

typedef uint16_t __attribute__((may_alias, aligned(1))) RowSample16;

#endif
