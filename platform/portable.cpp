// Platform layer, the part written once for every system: folder listing and path kinds through
// std::filesystem, the buffered copy through stdio, and how a child ended in words.
#include "child_process.h"
#include "files.h"
#include "files_system.h"
#include "folders.h"
#include "kernel_copy.h"
#include "text.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace {

path_trouble failed_with(const std::error_code& ec) {
  const bool denied =
      ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
  return {denied ? path_fault::denied : path_fault::other, ec.message()};
}

// What a failed open of a file says, from the errno it left.
path_trouble open_failed() {
  return failed_with(std::error_code(errno, std::generic_category()));
}

bool is_missing(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

}  // namespace

path_trouble trouble_with(const std::string& path, path_use use) {
  const fs::path p = to_path(path);
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  if (ec && !is_missing(ec)) return failed_with(ec);
  if (!fs::exists(st)) {
    if (use != path_use::write_file) return {path_fault::missing, ""};
    // A file to be written may be missing; its folder may not.
    const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
    const fs::file_status up = fs::status(parent, ec);
    if (ec && !is_missing(ec)) return failed_with(ec);
    return fs::is_directory(up) ? path_trouble{} : path_trouble{path_fault::missing, ""};
  }
  const bool folder = fs::is_directory(st);
  if (use == path_use::read_folder) {
    if (!folder) return {fs::is_regular_file(st) ? path_fault::file : path_fault::special, ""};
    const fs::directory_iterator listing(p, ec);
    return ec ? failed_with(ec) : path_trouble{};
  }
  if (folder) return {path_fault::folder, ""};
  if (!fs::is_regular_file(st)) {
    // Writing into a device or a FIFO is the user's choice; reading an image from one is not.
    return use == path_use::read_file ? path_trouble{path_fault::special, ""} : path_trouble{};
  }
  errno = 0;
  FILE* fp = open_file(path, use == path_use::read_file ? "rb" : "r+b");
  if (fp == nullptr) return open_failed();
  std::fclose(fp);
  return {};
}

bool open_dir(dir_stream& dir, const std::string& path) {
  std::error_code ec;
  dir.failed = false;
  dir.it = fs::directory_iterator(to_path(path), ec);
  return !ec;
}

bool read_dir(dir_stream& dir, dir_entry& entry) {
  for (;;) {
    if (dir.it == fs::directory_iterator()) return false;
    const std::string name = name_bytes(dir.it->path().filename());
    std::error_code ec;
    dir.it.increment(ec);
    if (ec) {
      // The entry in hand was listed; the ones after the error are lost.
      dir.it = fs::directory_iterator();
      dir.failed = true;
    }
    // A name that does not fit the 16-bit length cannot be stored anyway.
    if (name.size() > 0xFFFF) continue;
    entry.d_name = name;
    entry.d_namlen = static_cast<std::uint16_t>(name.size());
    return true;
  }
}

void close_dir(dir_stream& dir) {
  dir.it = fs::directory_iterator();
}

FILE* open_regular_file(const std::string& path, std::uint64_t* size, open_status* status,
                        file_identity* identity) {
  open_status ignored;
  if (status == nullptr) status = &ignored;
  *status = open_status::unreadable;
  return open_regular_file_of_system(path, size, status, identity);
}

path_kind kind_of(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(to_path(path), ec);
  if (ec || !fs::exists(st)) return path_kind::missing;
  if (fs::is_regular_file(st)) return path_kind::regular;
  if (fs::is_directory(st)) return path_kind::folder;
  return path_kind::other;
}

bool seek_start(FILE* fp) {
  return seek_to(fp, 0);
}

bool copy_through_buffer(FILE* in, FILE* out, std::uint64_t n, std::uint64_t* copied) {
  static std::array<std::uint8_t, std::size_t{128} * 1024> buffer;
  while (n > 0) {
    const std::size_t want = n < buffer.size() ? static_cast<std::size_t>(n) : buffer.size();
    const std::size_t got = std::fread(buffer.data(), 1, want, in);
    if (got > 0 && std::fwrite(buffer.data(), 1, got, out) != got) return false;
    *copied += got;
    n -= got;
    if (got < want) break;
  }
  return true;
}

std::string exit_text(const child_exit& e) {
  return e.exited ? "exit status " + std::to_string(e.code)
                  : "ended by signal " + std::to_string(e.signal);
}
