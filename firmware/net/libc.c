/* The C library functions that lwIP and its web server call beyond firmware/mem.c's: the
   firmware links no C library (-nostdlib). */
#include <stddef.h>
#include <string.h>

int strncmp(const char* a, const char* b, size_t n) {
  for (; n > 0; --n, ++a, ++b) {
    if (*a != *b) return (unsigned char)*a < (unsigned char)*b ? -1 : 1;
    if (*a == '\0') break;
  }
  return 0;
}
