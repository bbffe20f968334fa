// Image writer: assigns every file its place, writes the header chain and copies the files'
// contents after it into the temporary image.
#include "main.h"

#include <array>
#include <cstring>

#include "kernel_copy.h"
#include "write_behind.h"
#include "writeback.h"

namespace {

std::array<uint8, IO_BLOCK_SIZE> copy_buffer;
// The image's own stdio buffer, large enough that the headers and small files go out in a few
// big writes.
std::array<char, IO_BLOCK_SIZE> image_buffer;

bool write_all(FILE* image, const uint8* p, std::size_t n) {
  return std::fwrite(p, 1, n, image) == n;
}

bool write_zeros(FILE* image, uint64 n) {
  if (n == 0) return true;
  std::memset(copy_buffer.data(), 0,
              n < copy_buffer.size() ? static_cast<std::size_t>(n) : copy_buffer.size());
  while (n > 0) {
    const std::size_t part =
        n < copy_buffer.size() ? static_cast<std::size_t>(n) : copy_buffer.size();
    if (!write_all(image, copy_buffer.data(), part)) return false;
    n -= part;
  }
  return true;
}

// Copies exactly `length` bytes for one record, so that every later file stays where its
// header says: a file that cannot be read, or has shrunk while it was copied, leaves zeros in
// its place. Only the file the scan measured is copied: another file put at its name since, a
// link put there, or the same file with another length or modification time, is taken for a
// file that is gone, as its header and region describe the file that was scanned.
bool copy_file_data(FILE* image, const fsdata_file& rec, const file_identity& scanned) {
  const std::string path = std::string(DATA_DIR) + reinterpret_cast<const char*>(rec.file_name);
  FILE* in = reopen_same_file(path, scanned);
  if (in == nullptr) {
    report("Read file failed", true);
    return write_zeros(image, rec.file_length);
  }
  uint64 copied = 0;
  const bool written = copy_bytes(in, image, rec.file_length, &copied);
  const bool read_failed = std::ferror(in) != 0;
  std::fclose(in);
  if (!written) return false;
  if (copied < rec.file_length && read_failed) report("Read file failed", true);
  return write_zeros(image, rec.file_length - copied);
}

// The copy of a record whose bytes the scan kept: they go out when the file at its name is
// still the one scanned, by the rules of copy_file_data, and zeros with "Read file failed"
// when it is not. Consecutive kept files lie back to back in memory: they are gathered into one
// write, which stdio hands to the system without copying it again.
struct kept_run {
  const uint8* start = nullptr;
  std::size_t length = 0;
};
constexpr std::size_t KEPT_WRITE = std::size_t{1} * 1024 * 1024;

bool flush_kept(FILE* image, kept_run& pending) {
  const bool ok = pending.length == 0 || write_all(image, pending.start, pending.length);
  pending = kept_run{};
  return ok;
}

bool copy_kept(FILE* image, const fsdata_file& rec, const file_identity& scanned, const uint8* kept,
               kept_run& pending) {
  const std::string path = std::string(DATA_DIR) + reinterpret_cast<const char*>(rec.file_name);
  if (!is_still_same_file(path, scanned)) {
    report("Read file failed", true);
    return flush_kept(image, pending) && write_zeros(image, rec.file_length);
  }
  // A gathered write goes out when it is large enough for the write-behind to follow.
  if ((pending.start + pending.length != kept || pending.length >= KEPT_WRITE) &&
      !flush_kept(image, pending)) {
    return false;
  }
  if (pending.length == 0) pending.start = kept;
  pending.length += rec.file_length;
  return true;
}

}  // namespace

void generate_bin() {
  run.image_ready = false;
  // The image about to be replaced is only read again if this run fails; the memory its cached
  // pages hold is better spent on the new one, which is written and then read back whole.
  drop_cached_pages(IMAGE_PATH);
  discard_temp_file(run.image);
  if (!create_temp_file(run.image, IMAGE_DIR, IMAGE_TEMP_NAME)) {
    report("open file failed", true);
    return;
  }
  FILE* image = run.image.fp;
  std::setvbuf(image, image_buffer.data(), _IOFBF, image_buffer.size());
  // The writer's own helper, stopped below before anything can close the image.
  write_behind behind;
  write_behind_start(behind, image);
  const std::size_t n = static_cast<std::size_t>(fsdata_file_num);

  uint32 flen = 0;
  for (std::size_t i = 0; i < n; ++i) {
    fsdata_file& rec = wh[i];
    rec.file_addr = file_add_start + flen;
    file_add_start += flen;
    flen = rec.file_length;
    if (i == n - 1) rec.next = 0;
  }

  // Headers go out in batches through the copy buffer, data after them in one forward pass.
  bool ok = true;
  constexpr std::size_t per_batch = IO_BLOCK_SIZE / HEADER_SIZE;
  for (std::size_t i = 0; ok && i < n; i += per_batch) {
    const std::size_t end = i + per_batch < n ? i + per_batch : n;
    for (std::size_t k = i; k < end; ++k) {
      serialise_header(wh[k], copy_buffer.data() + (k - i) * HEADER_SIZE);
    }
    ok = write_all(image, copy_buffer.data(), (end - i) * HEADER_SIZE);
  }
  kept_run pending;
  for (std::size_t i = 0; ok && i < n; ++i) {
    const uint8* kept = i < run.kept.size() ? run.kept[i] : nullptr;
    if (kept != nullptr) {
      ok = copy_kept(image, wh[i], run.scanned[i], kept, pending);
    } else {
      ok = flush_kept(image, pending) && copy_file_data(image, wh[i], run.scanned[i]);
    }
    // Handed over: everything up to this file's end but what is still gathered.
    write_behind_to(behind, uint64{wh[i].file_addr} + wh[i].file_length - pending.length);
  }
  ok = ok && flush_kept(image, pending);
  write_behind_stop(behind);

  // The file stays open for the checksum step: everything must have reached it by now.
  if (std::fflush(image) != 0 || std::ferror(image) != 0) ok = false;
  if (!ok) {
    abandon_image("Write file failed");
    return;
  }
  run.image_ready = true;
}
