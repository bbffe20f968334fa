// Damaged images and the first fault each must be reported with; offsets worked out by hand
// from the layout of good_image().
#include "damage_table.h"

#include "reference_model.h"

namespace damage {

// The offsets and messages in the table below hold for exactly these names and contents; a file
// that changes its length shifts what comes after it. In the first file the region starts at 2 and
// is 4 + 1 + 4 = 9 bytes long, out of 13. The PNG bytes are given with their length because they
// contain a NUL.
bytes_t good_image() {
  return model::build({{0, "/index.html", 0, 0, 2, 9, 1, "<p/*<%x%>*/p>"},
                       {0, "/img/a.png", 0, 0, 0, 0, 5, std::string("\x89PNG\0\1\2", 7)},
                       {0, "/b.css", 0, 0, 0, 0, 2, "b{}"}});
}

// Stores v with its lowest byte first, whatever the host's byte order: 100000 is 0x000186A0 and
// becomes A0 86 01 00. The four bytes from `at` on must already exist.
void put_u32(bytes_t& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k)
    b[at + static_cast<std::size_t>(k)] = static_cast<unsigned char>(v >> (8 * k));
}

// The checksum sits between the two AA 88 marks, 6 bytes before the end, and covers all that
// precedes the trailer: in the good image it is at 193 and sums 191 bytes. The image must have at
// least 8 bytes, or the unsigned subtraction wraps around.
void fix_checksum(bytes_t& b) {
  put_u32(b, b.size() - 6, model::word_sum(b.data(), b.size() - 8));
}

// Headers at 0, 56 and 112; data at 168 (13 bytes), 181 (7) and 188 (3); trailer at 191.
const std::vector<damage_case>& damaged_images() {
  // Patches add a field's offset to its header's: next 0, name 4, gap 34, file_addr 36, length 40,
  // dyn_addr 44, dyn_length 48, type 52, res 53. The flag after the patch is keep_checksum, set
  // where the trailer itself is at fault. Values often miss by little: length 4 at 188 ends at
  // 192, one past the data area. The region offset 0xFFFFFFFE plus 9 would wrap to 7 in 32 bits
  // and seem to lie inside the file.
  static const std::vector<damage_case> cases = {
      {"empty file", [](bytes_t& b) { b.clear(); }, true,
       "image is shorter than its 8-byte trailer at offset 0"},
      {"shorter than a trailer", [](bytes_t& b) { b.resize(5); }, true,
       "image is shorter than its 8-byte trailer at offset 0"},
      {"no trailer", [](bytes_t& b) { b.resize(b.size() - 8); }, true,
       "trailer missing: the last 8 bytes are not AA 88 <checksum> AA 88 at offset 183"},
      {"wrong checksum", [](bytes_t& b) { b[170] ^= 1; }, true,
       "trailer checksum does not match the image at offset 193"},
      {"next points backwards", [](bytes_t& b) { put_u32(b, 112, 20); }, false,
       "next points backwards at offset 112"},
      {"next points to its own header", [](bytes_t& b) { put_u32(b, 56, 56); }, false,
       "next points to its own header at offset 56"},
      {"next points past the end", [](bytes_t& b) { put_u32(b, 0, 100000); }, false,
       "next points past the end of the image at offset 0"},
      {"next skips a header", [](bytes_t& b) { put_u32(b, 0, 112); }, false,
       "next does not point at the header right after it at offset 0"},
      {"last next points into the data", [](bytes_t& b) { put_u32(b, 112, 168); }, false,
       "header chain runs into the data area at offset 168"},
      {"name without terminator",
       [](bytes_t& b) {
         // Fills bytes 60 to 89, the whole name field, and stops short of the gap bytes at 90, so
         // that no second fault is added.
         for (std::size_t k = 0; k < 30; ++k)
           b[56 + 4 + k] = 'n';
       },
       false, "name has no terminator in its 30 bytes at offset 60"},
      // The bytes the builder always writes as zero.
      {"a name byte after the terminator", [](bytes_t& b) { b[56 + 4 + 20] = 'x'; }, false,
       "name bytes after the terminator are not zero at offset 80"},
      {"the last name byte", [](bytes_t& b) { b[112 + 33] = 1; }, false,
       "name bytes after the terminator are not zero at offset 145"},
      {"gap byte 34", [](bytes_t& b) { b[34] = 1; }, false,
       "gap bytes 34-35 are not zero at offset 34"},
      {"gap byte 35 of the second header", [](bytes_t& b) { b[56 + 35] = 0x80; }, false,
       "gap bytes 34-35 are not zero at offset 91"},
      {"res byte 53", [](bytes_t& b) { b[53] = 1; }, false,
       "res bytes 53-55 are not zero at offset 53"},
      {"res byte 55 of the last header", [](bytes_t& b) { b[112 + 55] = 0xFF; }, false,
       "res bytes 53-55 are not zero at offset 167"},
      {"dyn_addr without a region", [](bytes_t& b) { put_u32(b, 56 + 44, 3); }, false,
       "dyn_addr is not zero while dyn_length is 0 at offset 100"},
      {"type code 7", [](bytes_t& b) { b[112 + 52] = 7; }, false,
       "type code is not 1 to 6 at offset 164"},
      {"type code 0", [](bytes_t& b) { b[52] = 0; }, false, "type code is not 1 to 6 at offset 52"},
      {"first file_addr inside the headers", [](bytes_t& b) { put_u32(b, 36, 112); }, false,
       "header chain runs into the data area at offset 112"},
      {"file_addr off by one", [](bytes_t& b) { put_u32(b, 56 + 36, 182); }, false,
       "file_addr is not where the previous file's data ends at offset 92"},
      {"data past the data area", [](bytes_t& b) { put_u32(b, 112 + 40, 4); }, false,
       "file data runs past the data area at offset 152"},
      {"huge length", [](bytes_t& b) { put_u32(b, 40, 0xFFFFFFFF); }, false,
       "file data runs past the data area at offset 40"},
      {"region past the file", [](bytes_t& b) { put_u32(b, 48, 12); }, false,
       "dynamic region lies outside its file at offset 44"},
      {"region offset near 4 GiB", [](bytes_t& b) { put_u32(b, 44, 0xFFFFFFFE); }, false,
       "dynamic region lies outside its file at offset 44"},
      {"bytes between the data and the trailer",
       [](bytes_t& b) {
         // The trailer moves from 191 to 193 but stays the last 8 bytes, so it is still found and
         // its checksum can be renewed; the fault is reported where the data ends.
         b.insert(b.end() - 8, {'x', 'y'});
       },
       false, "bytes between the last file and the trailer at offset 191"},
  };
  return cases;
}

// The checksum is renewed after the patch, so that a damaged header is reported for its own fault
// and not as a checksum mismatch. Cases that keep the old one include images too short for
// fix_checksum(). Each call patches a fresh image, so cases do not affect each other.
bytes_t damaged(const damage_case& c) {
  bytes_t b = good_image();
  c.patch(b);
  if (!c.keep_checksum) fix_checksum(b);
  return b;
}

}  // namespace damage
