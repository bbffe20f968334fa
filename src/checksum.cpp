// Checksum trailer: sums the finished image, appends the trailer and puts the image in place.
#include "main.h"

#include <array>

namespace {

// A multiple of 512, so every read after the first starts where a 512-byte block would.
std::array<uint8, IO_BLOCK_SIZE> block_buffer;

// Sums the image from its start; false when it cannot be read to its end.
bool sum_image(FILE* fp, uint64* size, uint32* crc) {
  if (!measure_file(fp, size) || !seek_start(fp)) return false;
  return sum_stream(fp, *size, block_buffer.data(), block_buffer.size(), crc);
}

}  // namespace

void calc_CRC() {
  // The image is read back and completed through the file the writer created and still holds,
  // so what is summed and what the trailer is appended to are the bytes this run wrote.
  FILE* fp = run.image_ready ? run.image.fp : nullptr;
  uint32 crc = 0;
  uint64 size = 0;
  if (fp == nullptr || !sum_image(fp, &size, &crc)) {
    abandon_image("CRC read open file failed");
    return;
  }
  std::printf("CRC:%d", static_cast<int>(crc));

  // Reading and writing one stream needs a seek between them; it stands for the reopening
  // for appending.
  if (!seek_to(fp, size)) {
    abandon_image("CRC write open file failed");
    return;
  }
  uint8 trailer[TRAILER_SIZE];
  make_trailer(crc, trailer);
  if (std::fwrite(trailer, 1, TRAILER_SIZE, fp) != TRAILER_SIZE ||
      !commit_temp_file(run.image, IMAGE_NAME)) {
    abandon_image("Write file failed");
    return;
  }
  run.image_ready = false;
}
