// Damaged images and the first fault each must be reported with, for every reader of images.
#ifndef KUV_WEB_TESTS_DAMAGE_TABLE_H
#define KUV_WEB_TESTS_DAMAGE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace damage {

using bytes_t = std::vector<unsigned char>;

// Three records, 168 bytes of headers: /index.html (with a region), /img/a.png, /b.css; 199
// bytes in all.
bytes_t good_image();

void put_u32(bytes_t& b, std::size_t at, std::uint32_t v);

// Writes a trailer that matches whatever the bytes before it now hold.
void fix_checksum(bytes_t& b);

struct damage_case {
  const char* label;
  void (*patch)(bytes_t&);
  bool keep_checksum;  // leave the trailer as it was instead of making it match
  std::string fault;   // "<what> at offset <n>"
};

// good_image() patched: one fault each, the first in the order a reader reports them.
const std::vector<damage_case>& damaged_images();

// The bytes of a damage case: good_image() patched, with its trailer made to match unless the
// case keeps it.
bytes_t damaged(const damage_case& c);

}  // namespace damage

#endif
