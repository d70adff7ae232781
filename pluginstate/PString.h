// The module's text type: a length byte and 255 character slots, as the host's counted strings.
// It is part of the module's record (reservedText), so it lives beside it; the operations on
// texts are hostservices/MessageText.h.
#ifndef LUMARINE_MODULE_STATE_PSTRING_H
#define LUMARINE_MODULE_STATE_PSTRING_H

#include <stdint.h>

enum : int16_t { kMaxTextLength = 254 };

// The text routines keep at most 254 characters, so that a zero byte always fits after the last one.
struct PString {
    uint8_t length;
    char characters[255];
};

#endif
