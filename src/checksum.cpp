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

void discard_image() {
  if (run.image.fp != nullptr) {
    discard_temp_file(run.image);
  } else {
    remove_stale_temp(IMAGE_DIR, IMAGE_TEMP_NAME);
  }
  run.image_ready = false;
}

}  // namespace

void calc_CRC() {
  // The image is read back and completed through the file the writer created and still holds,
  // so what is summed and what the trailer is appended to are the bytes this run wrote.
  FILE* fp = run.image_ready ? run.image.fp : nullptr;
  if (fp == nullptr) {
    write_behind_stop();
    report("CRC read open file failed", true);
    discard_image();
    return;
  }
  uint32 crc = 0;
  uint64 size = 0;
  // The writer's write-behind runs on while the image is read back; the rename writes the rest.
  const bool summed = sum_image(fp, &size, &crc);
  write_behind_stop();
  if (!summed) {
    report("CRC read open file failed", true);
    discard_image();
    return;
  }
  std::printf("CRC:%d", static_cast<int>(crc));

  // Reading and writing one stream needs a seek between them; it stands for the reopening
  // for appending.
  if (!seek_to(fp, size)) {
    report("CRC write open file failed", true);
    discard_image();
    return;
  }
  uint8 trailer[TRAILER_SIZE];
  make_trailer(crc, trailer);
  if (std::fwrite(trailer, 1, TRAILER_SIZE, fp) != TRAILER_SIZE ||
      !commit_temp_file(run.image, IMAGE_NAME)) {
    report("Write file failed", true);
    discard_image();
    return;
  }
  run.image_ready = false;
}
