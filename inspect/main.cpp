// kuv_web_inspect: verifies an image, lists its files and extracts them.
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "inspect.h"
#include "platform.h"
#include "printable.h"

namespace {

namespace fs = std::filesystem;

const char USAGE[] =
    "usage: kuv_web_inspect IMAGE               verify IMAGE and list its files\n"
    "       kuv_web_inspect IMAGE --extract DIR write every file of IMAGE under DIR\n"
    "       kuv_web_inspect --help | --version\n"
    "Exit status: 0 for a valid image, 1 for an invalid one or a failed extraction, 2 for a\n"
    "usage error.\n";

// Returns the exit status for an invalid image or failed extraction, so callers can return its
// result directly; usage errors return 2 on their own.
int fail(const std::string& image, const std::string& message) {
  std::fprintf(stderr, "kuv_web_inspect: %s: %s\n", image.c_str(), message.c_str());
  return 1;
}

// A folder that is really a folder: no link that could lead the extraction elsewhere.
bool plain_folder(const fs::path& p, std::string* why) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is not a directory here and is
  // refused.
  const fs::file_status st = fs::symlink_status(p, ec);
  if (fs::exists(st)) {
    if (fs::is_directory(st)) return true;
    *why = name_bytes(p) + " exists and is not a plain folder";
    return false;
  }
  if (!fs::create_directory(p, ec)) {
    *why = "cannot create " + name_bytes(p);
    return false;
  }
  return true;
}

bool copy_out(FILE* image, const fsdata_file& rec, const fs::path& target, std::string* why) {
  std::error_code ec;
  // A missing target and an existing regular file both go on to be written; a link, even to a
  // regular file, is refused.
  const fs::file_status st = fs::symlink_status(target, ec);
  if (fs::exists(st) && !fs::is_regular_file(st)) {
    *why = name_bytes(target) + " exists and is not a plain file";
    return false;
  }
  FILE* out = open_file(name_bytes(target), "wb");
  if (out == nullptr) {
    *why = "cannot create " + name_bytes(target);
    return false;
  }
  bool ok = seek_to(image, rec.file_addr);
  uint8 buffer[65536];
  // A file of 150000 bytes is copied as 65536, 65536 and 18928. An empty one skips the loop and
  // leaves an empty target. After a failed seek the loop is skipped too, but the output is still
  // closed below.
  for (uint64 left = rec.file_length; ok && left > 0;) {
    const std::size_t n = left < sizeof buffer ? static_cast<std::size_t>(left) : sizeof buffer;
    ok = std::fread(buffer, 1, n, image) == n && std::fwrite(buffer, 1, n, out) == n;
    left -= n;
  }
  // Buffered bytes may reach the disk only at the close, so a write error can first show up here.
  if (std::fclose(out) != 0) ok = false;
  if (!ok) *why = "cannot write " + name_bytes(target);
  return ok;
}

int extract(FILE* image, const std::string& image_name, const image_summary& summary,
            const std::string& dir) {
  // Every name is checked before anything is written.
  fsdata_file rec;
  // A pass of its own, so one bad name in the last record stops the extraction before DIR is even
  // created.
  for (uint32 i = 0; i < summary.records; ++i) {
    if (!read_header_at(image, i, &rec)) return fail(image_name, "cannot read a header");
    const std::string name = stored_name(rec);
    const std::string why = unsafe_name_reason(name);
    if (!why.empty()) {
      return fail(image_name, "stored name \"" + printable_name(name) + "\" at offset " +
                                  std::to_string(uint64{HEADER_SIZE} * i + 4) + " " + why +
                                  "; nothing extracted");
    }
  }
  const fs::path root = to_path(dir);
  std::string why;
  std::error_code ec;
  fs::create_directories(root, ec);
  // create_directories also returns false when the folder already exists, so its result is ignored
  // and this test decides. It follows links, so DIR itself may be a link to a folder.
  if (!fs::is_directory(root, ec)) return fail(image_name, "cannot create " + dir);
  for (uint32 i = 0; i < summary.records; ++i) {
    if (!read_header_at(image, i, &rec)) return fail(image_name, "cannot read a header");
    const std::string name = stored_name(rec);
    // The search skips the leading "/". For "/img/logo.png" it gives 4, so the folder is "img" and
    // the file "logo.png". The names were checked above to have at most two parts, so one split is
    // enough. The leading "/" must be dropped, because appending an absolute path would replace
    // `root`.
    const std::size_t slash = name.find('/', 1);
    fs::path target = root;
    if (slash != std::string::npos) {
      target /= to_path(name.substr(1, slash - 1));
      if (!plain_folder(target, &why)) return fail(image_name, why);
      target /= to_path(name.substr(slash + 1));
    } else {
      target /= to_path(name.substr(1));
    }
    if (!copy_out(image, rec, target, &why)) return fail(image_name, why);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string image_name;
  std::string extract_dir;
  bool extracting = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("kuv_web_inspect %s\n", KUV_WEB_VERSION);
      return 0;
    }
    if (arg == "--extract") {
      // Refuses a second --extract as well as one with no folder after it.
      if (extracting || i + 1 >= argc) {
        std::fputs(USAGE, stderr);
        return 2;
      }
      extracting = true;
      // Takes the next argument whatever it looks like, even one starting with "-", and moves `i`
      // past it.
      extract_dir = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "kuv_web_inspect: unknown option %s\n", arg.c_str());
      std::fputs(USAGE, stderr);
      return 2;
    } else if (image_name.empty()) {
      // A lone "-" also lands here and is taken as a file name.
      image_name = arg;
    } else {
      std::fputs(USAGE, stderr);
      return 2;
    }
  }
  if (image_name.empty()) {
    std::fputs(USAGE, stderr);
    return 2;
  }

  FILE* image = open_regular_file(image_name);
  if (image == nullptr) return fail(image_name, "cannot open it as a file");
  uint64 size = 0;
  image_summary summary{};
  image_fault bad;
  // A failed measurement is turned into a fault too, so both cases share the close and the message
  // below.
  if (!measure_file(image, &size)) {
    bad = image_fault{"cannot tell its size", 0};
  } else {
    bad = check_image(image, size, &summary);
  }
  if (!bad.what.empty()) {
    std::fclose(image);
    return fail(image_name, bad.what + " at offset " + std::to_string(bad.offset));
  }

  fsdata_file rec;
  // The listing starts only after the whole image has passed, so an invalid one prints no records.
  for (uint32 i = 0; i < summary.records; ++i) {
    if (!read_header_at(image, i, &rec)) {
      std::fclose(image);
      return fail(image_name, "cannot read a header");
    }
    std::printf("%d,%s,%u,%u,%u,%u\n", rec.type, printable_name(stored_name(rec)).c_str(),
                static_cast<unsigned>(rec.file_addr), static_cast<unsigned>(rec.file_length),
                static_cast<unsigned>(rec.dyn_addr), static_cast<unsigned>(rec.dyn_length));
  }
  // The checksum is printed as a signed number: 0xFFFFFFFF shows as -1.
  std::printf(
      "%u files, %llu bytes of data, CRC:%d, image OK\n", static_cast<unsigned>(summary.records),
      static_cast<unsigned long long>(summary.data_bytes), static_cast<int>(summary.checksum));
  int status = 0;
  if (extracting) {
    // Pushes the listing out before extract can write an error to stderr, which keeps the two in
    // order when they share a terminal.
    std::fflush(stdout);
    // The status is kept rather than returned at once, so the image is closed on this path as
    // well.
    status = extract(image, image_name, summary, extract_dir);
  }
  std::fclose(image);
  return status;
}
