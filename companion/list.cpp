// kuv_web list IMAGE: checks an image like verify, then prints one line per file in the
// builder's listing format, with the real file_addr, and the summary line.
#include "companion.h"

#include <cstdio>

#include "printable.h"

int run_list(const image_options& options) {
  image_file f;
  const std::string why = check_whole(f, options.image);
  if (!why.empty()) return fail(options.image, why);
  const uint32_t count = kwr_count(&f.img);
  for (uint32_t i = 0; i < count; ++i) {
    kwr_file file;
    const kwr_result r = kwr_file_at(&f.img, i, &file, &f.fault_offset);
    if (r != KWR_OK) return fail(options.image, fault_text(f, r));
    std::fputs(listing_line(file.type, stored_name(file), file.offset, file.length, file.dyn_offset,
                            file.dyn_length)
                   .c_str(),
               stdout);
  }
  std::printf("%s\n", summary_line(f).c_str());
  return STATUS_OK;
}
