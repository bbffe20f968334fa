// Fuzz target: arbitrary bytes taken as an image and read by the library in memory and through
// the read callback with small and large buffers. All must agree on every input (the result,
// the fault offset, the count, every file), and whatever they hand back lies inside the image.
// The index by name finds what the walk finds, and one filled with the input's own bytes never
// reads outside the image nor hands back a file of another name.
#include "kuv_web_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct source {
  const std::uint8_t* data;
  std::size_t size;
  std::uint32_t buffer_size;
};

int read_source(void* ctx, std::uint32_t offset, void* buffer, std::uint32_t length) {
  const source& s = *static_cast<const source*>(ctx);
  // The library promises to ask only for bytes inside the image that fit its buffer.
  if (length == 0 || length > s.buffer_size || offset > s.size || length > s.size - offset) {
    std::abort();
  }
  std::memcpy(buffer, s.data + offset, length);
  return 0;
}

struct outcome {
  kwr_result open = KWR_OK;
  kwr_result verify = KWR_OK;
  std::uint64_t open_fault = 0;
  std::uint64_t verify_fault = 0;
  std::uint32_t count = 0;
  std::uint32_t checksum = 0;
  std::uint32_t data_bytes = 0;
  std::vector<kwr_file> files;
  std::vector<std::uint32_t> found;  // the index kwr_find gives for each file's name
};

void check(bool ok) {
  if (!ok) std::abort();
}

// kwr_find_indexed against kwr_find, for a name and the names one byte longer and shorter.
void check_indexed(const kwr_image& img, const kwr_index& x, const char* name, std::size_t n) {
  for (const std::size_t length : {n, n + 1, n == 0 ? n : n - 1}) {
    char asked[31] = {};
    std::memcpy(asked, name, n);
    if (length > n) asked[n] = 'x';
    kwr_file walked{}, indexed{};
    const kwr_result a = kwr_find(&img, asked, length, &walked, nullptr);
    const kwr_result b = kwr_find_indexed(&img, &x, asked, length, &indexed, nullptr);
    check(a == b && (a != KWR_OK || walked.index == indexed.index));
  }
}

// An index whose entries are whatever `bytes` hold: a lookup reads only inside the image and
// hands back a file only of the name it was asked.
void check_lying_index(const kwr_image& img, kwr_index x, const std::uint8_t* bytes,
                       std::size_t size, const std::vector<kwr_file>& files) {
  std::vector<std::uint32_t> memory((KWR_INDEX_SIZE(img.count) + 3) / 4 + 1, 0);
  std::memcpy(memory.data(), bytes, std::min(size, memory.size() * 4));
  x.entries = memory.data();
  for (const kwr_file& f : files) {
    kwr_file g{};
    const kwr_result r = kwr_find_indexed(&img, &x, f.name, f.name_length, &g, nullptr);
    check(r == KWR_NOT_FOUND || (r == KWR_OK && std::strcmp(g.name, f.name) == 0));
  }
}

// Everything the library tells about an image just opened; `base` is the image in memory, or
// null when it is read through the callback into `buffer`.
outcome read_all(const kwr_image& img, kwr_result opened, std::uint64_t open_fault,
                 const std::uint8_t* base, std::size_t size, std::vector<std::uint8_t>& buffer) {
  outcome o;
  o.open = opened;
  o.open_fault = open_fault;
  o.count = kwr_count(&img);
  o.checksum = kwr_checksum(&img);
  o.data_bytes = kwr_data_bytes(&img);
  if (opened != KWR_OK) {
    check(o.open_fault <= size && o.count == 0);
    return o;
  }
  const std::uint64_t body = size - 8;
  check(std::uint64_t{o.count} * 56 + o.data_bytes == body);
  o.verify =
      kwr_verify(&img, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &o.verify_fault);
  for (std::uint32_t i = 0; i < o.count; ++i) {
    kwr_file f;
    check(kwr_file_at(&img, i, &f, nullptr) == KWR_OK);
    check(f.index == i && f.name_length < 30 && std::strlen(f.name) == f.name_length);
    check(f.offset >= std::uint64_t{o.count} * 56 && f.length <= body - f.offset);
    if (f.dyn_length != 0)
      check(f.dyn_offset <= f.length && f.dyn_length <= f.length - f.dyn_offset);
    check(f.data == (base != nullptr ? base + f.offset : nullptr));
    kwr_parts p;
    kwr_split(&f, &p);
    check(p.before.offset == f.offset &&
          p.before.length + p.region.length + p.after.length == f.length);
    o.files.push_back(f);
    kwr_file g;
    check(kwr_find(&img, f.name, f.name_length, &g, nullptr) == KWR_OK && g.index <= i &&
          std::strcmp(g.name, f.name) == 0);
    o.found.push_back(g.index);
  }
  std::vector<std::uint32_t> memory((KWR_INDEX_SIZE(o.count) + 3) / 4 + 1);
  kwr_index x;
  check(kwr_index_init(&x, &img, memory.data(), memory.size() * 4, nullptr) == KWR_OK);
  for (const kwr_file& f : o.files)
    check_indexed(img, x, f.name, f.name_length);
  check_indexed(img, x, "/index.html", 11);
  check_lying_index(img, x, base != nullptr ? base : buffer.data(), base != nullptr ? size : 0,
                    o.files);
  return o;
}

bool same_file(const kwr_file& a, const kwr_file& b) {
  return a.index == b.index && std::memcmp(a.name, b.name, sizeof a.name) == 0 &&
         a.name_length == b.name_length && a.type == b.type && a.offset == b.offset &&
         a.length == b.length && a.dyn_offset == b.dyn_offset && a.dyn_length == b.dyn_length;
}

bool agree(const outcome& a, const outcome& b) {
  if (a.open != b.open || a.open_fault != b.open_fault || a.verify != b.verify ||
      a.verify_fault != b.verify_fault || a.count != b.count || a.checksum != b.checksum ||
      a.data_bytes != b.data_bytes || a.files.size() != b.files.size() || a.found != b.found) {
    return false;
  }
  for (std::size_t i = 0; i < a.files.size(); ++i) {
    if (!same_file(a.files[i], b.files[i])) return false;
  }
  return true;
}

// The sum the trailer must hold, worked out byte by byte.
std::uint32_t word_sum(const std::uint8_t* p, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i)
    sum += static_cast<std::uint32_t>(p[i]) << (8 * (i % 4));
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so that a read past its end is caught; never null.
  static const std::uint8_t nothing = 0;
  std::vector<std::uint8_t> exact(data, data + size);
  const std::uint8_t* image = size != 0 ? exact.data() : &nothing;

  kwr_image img;
  std::uint64_t fault = 0;
  std::vector<std::uint8_t> no_buffer;
  const kwr_result in_memory = kwr_open_memory(&img, image, size, &fault);
  const outcome want = read_all(img, in_memory, fault, image, size, no_buffer);
  if (want.open == KWR_OK) {
    check((want.verify == KWR_OK) == (word_sum(image, size - 8) == want.checksum));
  }
  for (const std::uint32_t buffer_size : {64u, 101u, 4096u}) {
    std::vector<std::uint8_t> buffer(buffer_size);
    source src{image, size, buffer_size};
    const kwr_result through_callback =
        kwr_open_callback(&img, read_source, &src, size, buffer.data(), buffer_size, &fault);
    check(agree(want, read_all(img, through_callback, fault, nullptr, size, buffer)));
  }
  return 0;
}
