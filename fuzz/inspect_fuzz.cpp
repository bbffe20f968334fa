// Fuzz target: the inspector's checks on arbitrary bytes taken as an image must end with a
// verdict, never a crash, a hang or a read outside the image.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "inspect.h"
#include "printable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8* data, std::size_t size) {
  // fmemopen cannot open an empty buffer: that case is a 0-byte file, checked by the tests.
  if (size == 0) return 0;
  FILE* fp = fmemopen(const_cast<uint8*>(data), size, "rb");
  if (fp == nullptr) return 0;
  image_summary summary;
  const image_fault fault = check_image(fp, size, &summary);
  if (fault.what.empty()) {
    // A valid image: every header can be read back and its data lies inside the image.
    for (uint32 i = 0; i < summary.records; ++i) {
      fsdata_file rec;
      if (!read_header_at(fp, i, &rec)) std::abort();
      if (uint64{rec.file_addr} + rec.file_length > size - TRAILER_SIZE) std::abort();
      const std::string name = stored_name(rec);
      if (unsafe_name_reason(name).empty() &&
          (name.find("..") == 0 || name.find('\\') != name.npos)) {
        std::abort();
      }
      // What reaches the terminal holds no control byte, whatever the name.
      for (const char c : printable_name(name)) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
      }
    }
  } else if (fault.offset > size) {
    std::abort();
  }
  std::fclose(fp);
  return 0;
}
