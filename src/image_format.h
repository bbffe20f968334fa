// The image format, described once: the header record, the trailer, the checksum. Shared by
// the builder and the inspector.
#ifndef KUV_WEB_IMAGE_FORMAT_H
#define KUV_WEB_IMAGE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

using uint8 = std::uint8_t;
using uint16 = std::uint16_t;
using uint32 = std::uint32_t;
using uint64 = std::uint64_t;

// Image layout. All integers little-endian.
//
//   offset 0          header chain: n records of 56 bytes, record i at 56 * i
//   offset 56 * n     data area: the files' contents back to back, no filler
//   after the data    trailer: AA 88, checksum (uint32), AA 88
//
// One header (fsdata_file), byte offsets:
//    0  next         offset of the next header, (index + 1) * 56; 0 in the last
//    4  file_name    "/index.html", "/img/logo.png": at most 29 bytes, NUL-padded to 30
//   34  (gap)        two zero bytes
//   36  file_addr    image offset of the file's first byte
//   40  file_length  length of the file's contents
//   44  dyn_addr     start of the dynamic region, counted from the file's first byte
//   48  dyn_length   length of the region, both markers included; 0 when there is none
//   52  type         1 html, 2 css, 3 js, 4 jpg, 5 png, 6 gif
//   53  res          three zero bytes
constexpr uint32 HEADER_SIZE = 56;
constexpr uint32 FILE_NAME_SIZE = 30;
constexpr uint32 MAX_NAME_LENGTH = FILE_NAME_SIZE - 1;
constexpr uint32 TRAILER_SIZE = 8;
constexpr uint8 flag1 = 0xAA;
constexpr uint8 flag2 = 0x88;
constexpr uint32 MAX_IMAGE_OFFSET = 0xFFFFFFFFu;
constexpr uint8 TYPE_MIN = 1;
constexpr uint8 TYPE_MAX = 6;

struct fsdata_file {
  uint32 next;
  uint8 file_name[FILE_NAME_SIZE];
  uint32 file_addr;
  uint32 file_length;
  uint32 dyn_addr;
  uint32 dyn_length;
  uint8 type;
  uint8 res[3];
};

// The 56 bytes of one header as they stand in the image.
void serialise_header(const fsdata_file& rec, uint8 out[HEADER_SIZE]);
// The header that 56 image bytes hold (the name field is taken as it stands).
fsdata_file parse_header(const uint8 in[HEADER_SIZE]);

void put_u32_le(uint8* p, uint32 v);
uint32 get_u32_le(const uint8* p);

// Adds len bytes of c, read as little-endian words with a zero-padded last word, to in_crc.
// Blocks fed one after another give the sum of the whole as long as every block but the last
// is a multiple of 4 bytes long.
uint32 generate_CRC_512(const uint8* c, int len, uint32 in_crc);
// Sums the next n bytes of fp through `buffer` (a multiple of 4 bytes long, so that the blocks
// add up to the one-pass sum); false when fp ends or fails first, with *summed (when given)
// telling how many bytes were summed before the block that failed.
bool sum_stream(FILE* fp, uint64 n, uint8* buffer, std::size_t buffer_size, uint32* crc,
                uint64* summed = nullptr);
// The 8-byte trailer for a checksum.
void make_trailer(uint32 crc, uint8 out[TRAILER_SIZE]);

#endif
