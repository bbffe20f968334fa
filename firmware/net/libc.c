/* The C library functions that lwIP, its web server and the adapter call beyond
   firmware/mem.c's: the firmware links no C library (-nostdlib). */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

int strncmp(const char* a, const char* b, size_t n) {
  for (; n > 0; --n, ++a, ++b) {
    if (*a != *b) return (unsigned char)*a < (unsigned char)*b ? -1 : 1;
    if (*a == '\0') break;
  }
  return 0;
}

int strcmp(const char* a, const char* b) {
  for (; *a == *b; ++a, ++b) {
    if (*a == '\0') return 0;
  }
  return (unsigned char)*a < (unsigned char)*b ? -1 : 1;
}

char* strchr(const char* s, int c) {
  for (;; ++s) {
    if (*s == (char)c) return (char*)(uintptr_t)s;
    if (*s == '\0') return NULL;
  }
}

char* strrchr(const char* s, int c) {
  const char* last = NULL;
  for (;; ++s) {
    if (*s == (char)c) last = s;
    if (*s == '\0') return (char*)(uintptr_t)last;
  }
}

char* strstr(const char* haystack, const char* needle) {
  const size_t n = strlen(needle);
  for (;; ++haystack) {
    if (strncmp(haystack, needle, n) == 0) return (char*)(uintptr_t)haystack;
    if (*haystack == '\0') return NULL;
  }
}
