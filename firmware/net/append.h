/* The serving firmware's lines and answers, written into buffers of its own without a C
   library: text and decimal numbers appended as far as they fit. */
#ifndef KUV_WEB_FIRMWARE_APPEND_H
#define KUV_WEB_FIRMWARE_APPEND_H

#include <stdint.h>

/* Appends text to the `size` bytes at out from *at on, as far as it fits with its terminator. */
void text_append(char* out, uint32_t size, uint32_t* at, const char* text);
/* The same for v in decimal. */
void text_append_u32(char* out, uint32_t size, uint32_t* at, uint32_t v);

#endif
