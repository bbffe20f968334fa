// Checksum trailer: sums the finished image, appends the trailer and puts the image in place.
#include "main.h"

#include <array>

namespace {

// A multiple of 512, so every read after the first starts where a 512-byte block would.
std::array<uint8, IO_BLOCK_SIZE> block_buffer;

// Sums the image; false when it cannot be read to its end.
bool sum_image(FILE* fp, uint32* crc) {
  uint64 size = 0;
  if (!measure_file(fp, &size) || !seek_start(fp)) return false;
  return sum_stream(fp, size, block_buffer.data(), block_buffer.size(), crc);
}

void discard_image() {
  remove_file(IMAGE_TEMP_PATH);
}

}  // namespace

void calc_CRC() {
  FILE* fp = run.image_ready ? open_file(IMAGE_TEMP_PATH, "rb") : nullptr;
  if (fp == nullptr) {
    write_behind_stop();
    report("CRC read open file failed", true);
    discard_image();
    return;
  }
  uint32 crc = 0;
  // The writer's write-behind runs on while the image is read back; the rename writes the rest.
  const bool summed = sum_image(fp, &crc);
  std::fclose(fp);
  write_behind_stop();
  if (!summed) {
    report("CRC read open file failed", true);
    discard_image();
    return;
  }
  std::printf("CRC:%d", static_cast<int>(crc));

  fp = open_file(IMAGE_TEMP_PATH, "ab+");
  if (fp == nullptr) {
    report("CRC write open file failed", true);
    discard_image();
    return;
  }
  uint8 trailer[TRAILER_SIZE];
  make_trailer(crc, trailer);
  bool ok = std::fwrite(trailer, 1, TRAILER_SIZE, fp) == TRAILER_SIZE;
  if (std::fclose(fp) != 0) ok = false;
  if (ok) ok = replace_file(IMAGE_TEMP_PATH, IMAGE_PATH);
  if (!ok) {
    report("Write file failed", true);
    discard_image();
    return;
  }
  run.image_ready = false;
}
