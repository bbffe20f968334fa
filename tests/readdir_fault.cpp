// Test fixture, preloaded into the built tool: the listing of the folder named in
// KUV_WEB_BROKEN_FOLDER fails with EIO after its first two entries ("." and ".." not counted),
// the way a failing disk or network file system breaks a listing off part way.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int ENTRIES_BEFORE_THE_BREAK = 2;

// Whether the folder being listed is the one to break: its path ends in "/<name>".
bool is_broken_folder(DIR* dir) {
  const char* name = std::getenv("KUV_WEB_BROKEN_FOLDER");
  if (name == nullptr) return false;
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(dirfd(dir));
  const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  const std::string p(path);
  const std::string tail = std::string("/") + name;
  return p.size() >= tail.size() && p.compare(p.size() - tail.size(), tail.size(), tail) == 0;
}

// Entries delivered so far per open listing; a few listings at a time are plenty.
struct listing {
  DIR* dir;
  int delivered;
};
listing listings[16];

template <typename Entry>
Entry* next_entry(DIR* dir, Entry* (*real)(DIR*)) {
  Entry* e = real(dir);
  if (e == nullptr || std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0 ||
      !is_broken_folder(dir)) {
    return e;
  }
  listing* slot = nullptr;
  for (listing& l : listings) {
    if (l.dir == dir) slot = &l;
  }
  if (slot == nullptr) {
    for (listing& l : listings) {
      if (l.dir == nullptr && slot == nullptr) slot = &l;
    }
    if (slot == nullptr) return e;
    *slot = listing{dir, 0};
  }
  if (slot->delivered == ENTRIES_BEFORE_THE_BREAK) {
    errno = EIO;
    return nullptr;
  }
  ++slot->delivered;
  return e;
}

}  // namespace

extern "C" {

struct dirent* readdir(DIR* dir) {
  static auto real = reinterpret_cast<struct dirent* (*)(DIR*)>(dlsym(RTLD_NEXT, "readdir"));
  return next_entry(dir, real);
}

struct dirent64* readdir64(DIR* dir) {
  static auto real = reinterpret_cast<struct dirent64* (*)(DIR*)>(dlsym(RTLD_NEXT, "readdir64"));
  return next_entry(dir, real);
}

int closedir(DIR* dir) {
  static auto real = reinterpret_cast<int (*)(DIR*)>(dlsym(RTLD_NEXT, "closedir"));
  for (listing& l : listings) {
    if (l.dir == dir) l = listing{};
  }
  return real(dir);
}
}
