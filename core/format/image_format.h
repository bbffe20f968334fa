// The image format on the host: the header record, the trailer, the checksum. Shared by the
// builder and the companion; the layout's numbers are the read-side library's (kuv_web_reader.h).
#ifndef KUV_WEB_IMAGE_FORMAT_H
#define KUV_WEB_IMAGE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "kuv_web_reader.h"

using uint8 = std::uint8_t;
using uint16 = std::uint16_t;
using uint32 = std::uint32_t;
using uint64 = std::uint64_t;

// The layout's numbers, described with the layout in kuv_web_reader.h, in the host's types.
constexpr uint32 HEADER_SIZE = KWR_HEADER_SIZE;
constexpr uint32 FILE_NAME_SIZE = KWR_NAME_SIZE;
constexpr uint32 MAX_NAME_LENGTH = FILE_NAME_SIZE - 1;
constexpr uint32 TRAILER_SIZE = KWR_TRAILER_SIZE;
constexpr uint8 flag1 = KWR_TRAILER_MARK_1;
constexpr uint8 flag2 = KWR_TRAILER_MARK_2;
constexpr uint32 MAX_IMAGE_OFFSET = 0xFFFFFFFFu;

// One header as the builder fills it in (the fields in the order of their bytes).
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
