/* Text appended into the firmware's own buffers (append.h). */
#include "append.h"

void text_append(char* out, uint32_t size, uint32_t* at, const char* text) {
  if (size == 0) return;
  /* One byte stays free for the terminator: size 4 takes three characters. */
  while (*text != '\0' && *at + 1 < size)
    out[(*at)++] = *text++;
  out[*at] = '\0';
}

void text_append_u32(char* out, uint32_t size, uint32_t* at, uint32_t v) {
  /* Room for the ten digits of 4294967295 and the terminator. */
  char digits[11];
  char* p = digits + sizeof digits - 1;
  *p = '\0';
  /* Tested last, so 0 still gives "0". */
  do {
    *--p = (char)('0' + v % 10u);
    v /= 10u;
  } while (v != 0);
  text_append(out, size, at, p);
}
