// The image format: header serialisation, the checksum and the trailer, byte by byte so that
// every host writes the same little-endian image.
#include "image_format.h"

#include <cstring>

void put_u32_le(uint8* p, uint32 v) {
  p[0] = static_cast<uint8>(v & 0xFF);
  p[1] = static_cast<uint8>((v >> 8) & 0xFF);
  p[2] = static_cast<uint8>((v >> 16) & 0xFF);
  p[3] = static_cast<uint8>((v >> 24) & 0xFF);
}

uint32 get_u32_le(const uint8* p) {
  // Each byte is widened to unsigned before its shift; left as a promoted int, a top byte of 0x80
  // or more would run into the sign bit.
  return static_cast<uint32>(p[0]) | (static_cast<uint32>(p[1]) << 8) |
         (static_cast<uint32>(p[2]) << 16) | (static_cast<uint32>(p[3]) << 24);
}

void serialise_header(const fsdata_file& rec, uint8 out[HEADER_SIZE]) {
  // Clears the reserved bytes too: rec.res is not written, so they are 0 in the image whatever the
  // record holds.
  std::memset(out, 0, HEADER_SIZE);
  put_u32_le(out + KWR_AT_NEXT, rec.next);
  std::memcpy(out + KWR_AT_NAME, rec.file_name, FILE_NAME_SIZE);
  out[KWR_AT_NAME + FILE_NAME_SIZE - 1] = 0;  // the name is always terminated in the image
  put_u32_le(out + KWR_AT_FILE_ADDR, rec.file_addr);
  put_u32_le(out + KWR_AT_FILE_LENGTH, rec.file_length);
  put_u32_le(out + KWR_AT_DYN_ADDR, rec.dyn_addr);
  put_u32_le(out + KWR_AT_DYN_LENGTH, rec.dyn_length);
  out[KWR_AT_TYPE] = rec.type;
}

fsdata_file parse_header(const uint8 in[HEADER_SIZE]) {
  fsdata_file rec = {};
  rec.next = get_u32_le(in + KWR_AT_NEXT);
  std::memcpy(rec.file_name, in + KWR_AT_NAME, FILE_NAME_SIZE);
  rec.file_addr = get_u32_le(in + KWR_AT_FILE_ADDR);
  rec.file_length = get_u32_le(in + KWR_AT_FILE_LENGTH);
  rec.dyn_addr = get_u32_le(in + KWR_AT_DYN_ADDR);
  rec.dyn_length = get_u32_le(in + KWR_AT_DYN_LENGTH);
  rec.type = in[KWR_AT_TYPE];
  std::memcpy(rec.res, in + KWR_AT_RES, sizeof rec.res);
  return rec;
}

// A plain sum of words that wraps at 32 bits. The loop stops with 1 to 4 bytes left, which the
// tail adds as the last word: for len 10 it sums the words at 0 and 4, then bytes 8 and 9 as the
// low half of a word; for len 8 the tail is a whole word.
uint32 generate_CRC_512(const uint8* c, int len, uint32 in_crc) {
  uint32 sum = in_crc;
  if (len <= 0) return sum;
  int i = 0;
  while (i < len - 4) {
    sum += get_u32_le(c + i);
    i += 4;
  }
  uint32 last = 0;
  for (int k = 0; i + k < len; ++k)
    last |= static_cast<uint32>(c[i + k]) << (8 * k);
  return sum + last;
}

bool sum_stream(FILE* fp, uint64 n, uint8* buffer, std::size_t buffer_size, uint32* crc,
                uint64* summed) {
  uint32 sum = 0;
  uint64 pos = 0;
  while (pos < n) {
    const uint64 left = n - pos;
    const std::size_t len = left < buffer_size ? static_cast<std::size_t>(left) : buffer_size;
    // A short read drops its whole block, even the bytes that did arrive, so pos counts only full
    // blocks that are in the sum.
    if (std::fread(buffer, 1, len, fp) != len) break;
    sum = generate_CRC_512(buffer, static_cast<int>(len), sum);
    pos += len;
  }
  if (summed != nullptr) *summed = pos;
  // On failure *crc is left as it was; only *summed is set. With n of 0 nothing is read and the
  // sum is 0.
  if (pos < n) return false;
  *crc = sum;
  return true;
}

void make_trailer(uint32 crc, uint8 out[TRAILER_SIZE]) {
  out[0] = flag1;
  out[1] = flag2;
  put_u32_le(out + KWR_TRAILER_AT_CHECKSUM, crc);
  out[KWR_TRAILER_AT_MARK_AGAIN] = flag1;
  out[KWR_TRAILER_AT_MARK_AGAIN + 1] = flag2;
}
