// kuv_web list IMAGE: checks an image like verify, then prints one line per file in the
// builder's listing format, with the real file_addr, and the summary line.
#include "companion.h"

#include <cstdio>

#include "printable.h"

int run_list(const image_options& options) {
  image_file f;
  std::string why = open_image(options.image, f);
  if (why.empty()) why = verify_image(f);
  if (!why.empty()) return fail(options.image, why);
  const uint32_t count = kwr_count(&f.img);
  for (uint32_t i = 0; i < count; ++i) {
    kwr_file file;
    const kwr_result r = kwr_file_at(&f.img, i, &file);
    if (r != KWR_OK) return fail(options.image, fault_text(f, r));
    std::printf("%d,%s,%u,%u,%u,%u\n", file.type, printable_name(stored_name(file)).c_str(),
                static_cast<unsigned>(file.offset), static_cast<unsigned>(file.length),
                static_cast<unsigned>(file.dyn_offset), static_cast<unsigned>(file.dyn_length));
  }
  std::printf("%s\n", summary_line(f).c_str());
  return STATUS_OK;
}
