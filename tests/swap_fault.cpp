// Test fixture, preloaded into a built tool: right after the tool creates a file whose name holds
// KUV_WEB_SWAP_WHEN (by default its temporary image, "kuv_web.bin.tmp": the builder's scan is
// over, the copy has not begun), renames KUV_WEB_SWAP_FROM over KUV_WEB_SWAP_TO, once, the way
// another process replaces a file or folder while the tool runs. With KUV_WEB_SWAP_RAISE (a
// signal's number) it then sends the tool that signal, as Ctrl-C or kill would at that moment.
#include <dlfcn.h>
#include <fcntl.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool swapped = false;

void swap_once(const char* name, bool creates) {
  const char* when = std::getenv("KUV_WEB_SWAP_WHEN");
  if (when == nullptr) when = "kuv_web.bin.tmp";
  if (swapped || !creates || std::strstr(name, when) == nullptr) return;
  swapped = true;
  const char* from = std::getenv("KUV_WEB_SWAP_FROM");
  const char* to = std::getenv("KUV_WEB_SWAP_TO");
  if (from != nullptr && to != nullptr) (void)std::rename(from, to);
  const char* signal_number = std::getenv("KUV_WEB_SWAP_RAISE");
  if (signal_number != nullptr)
    (void)std::raise(static_cast<int>(std::strtol(signal_number, nullptr, 10)));
}

using open_call = int (*)(int, const char*, int, ...);

// The real call of `symbol`, then the swap; the mode argument is there only with O_CREAT.
int open_then_swap(const char* symbol, open_call* real, int dir, const char* name, int flags,
                   va_list args) {
  if (*real == nullptr) *real = reinterpret_cast<open_call>(dlsym(RTLD_NEXT, symbol));
  // The callers start `args`; the analyser, looking at this function alone, cannot see that.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
  const int fd = (*real)(dir, name, flags, mode);
  if (fd >= 0) swap_once(name, (flags & O_CREAT) != 0);
  return fd;
}

open_call real_openat = nullptr;
open_call real_openat64 = nullptr;

using fopen_call = FILE* (*)(const char*, const char*);

FILE* fopen_then_swap(const char* symbol, fopen_call* real, const char* name, const char* mode) {
  if (*real == nullptr) *real = reinterpret_cast<fopen_call>(dlsym(RTLD_NEXT, symbol));
  FILE* fp = (*real)(name, mode);
  if (fp != nullptr) swap_once(name, std::strpbrk(mode, "wa") != nullptr);
  return fp;
}

fopen_call real_fopen = nullptr;
fopen_call real_fopen64 = nullptr;

}  // namespace

extern "C" {

int openat(int dir, const char* name, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = open_then_swap("openat", &real_openat, dir, name, flags, args);
  va_end(args);
  return fd;
}

int openat64(int dir, const char* name, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = open_then_swap("openat64", &real_openat64, dir, name, flags, args);
  va_end(args);
  return fd;
}

FILE* fopen(const char* name, const char* mode) {
  return fopen_then_swap("fopen", &real_fopen, name, mode);
}

FILE* fopen64(const char* name, const char* mode) {
  return fopen_then_swap("fopen64", &real_fopen64, name, mode);
}
}
