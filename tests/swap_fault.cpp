// Test fixture, preloaded into the built tool: right after the tool creates its temporary image
// (the scan is over, the copy has not begun), renames KUV_WEB_SWAP_FROM over KUV_WEB_SWAP_TO,
// once, the way another process replaces a file between the two passes.
#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool swapped = false;

void swap_once(const char* name, int flags) {
  if (swapped || (flags & O_CREAT) == 0 || std::strstr(name, "kuv_web.bin.tmp") == nullptr) return;
  swapped = true;
  const char* from = std::getenv("KUV_WEB_SWAP_FROM");
  const char* to = std::getenv("KUV_WEB_SWAP_TO");
  if (from != nullptr && to != nullptr) (void)std::rename(from, to);
}

template <typename Real>
int open_at(Real real, int dir, const char* name, int flags, mode_t mode) {
  const int fd = real(dir, name, flags, mode);
  if (fd >= 0) swap_once(name, flags);
  return fd;
}

mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int openat(int dir, const char* name, int flags, ...) {
  static auto real =
      reinterpret_cast<int (*)(int, const char*, int, ...)>(dlsym(RTLD_NEXT, "openat"));
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_at(real, dir, name, flags, mode);
}

int openat64(int dir, const char* name, int flags, ...) {
  static auto real =
      reinterpret_cast<int (*)(int, const char*, int, ...)>(dlsym(RTLD_NEXT, "openat64"));
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_at(real, dir, name, flags, mode);
}
}
