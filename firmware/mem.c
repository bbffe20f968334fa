/* The few C library functions that the reader and the compiler's own code call: the firmware
   links no C library (-nostdlib), only these. Built with -fno-tree-loop-distribute-patterns so
   that GCC does not turn these loops back into calls to themselves. */
#include <stdint.h>
#include <string.h>

void* memcpy(void* restrict to, const void* restrict from, size_t n) {
  unsigned char* d = to;
  const unsigned char* s = from;
  while (n--)
    *d++ = *s++;
  return to;
}

void* memmove(void* to, const void* from, size_t n) {
  unsigned char* d = to;
  const unsigned char* s = from;
  if (d < s) {
    while (n--)
      *d++ = *s++;
  } else {
    while (n--)
      d[n] = s[n];
  }
  return to;
}

void* memset(void* to, int value, size_t n) {
  unsigned char* d = to;
  while (n--)
    *d++ = (unsigned char)value;
  return to;
}

int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* x = a;
  const unsigned char* y = b;
  for (; n; --n, ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
  }
  return 0;
}

void* memchr(const void* from, int value, size_t n) {
  const unsigned char* s = from;
  for (; n; --n, ++s) {
    if (*s == (unsigned char)value) return (void*)(uintptr_t)s;
  }
  return NULL;
}

size_t strlen(const char* s) {
  const char* p = s;
  while (*p)
    ++p;
  return (size_t)(p - s);
}
