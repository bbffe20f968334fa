// Microbenchmarks: the region search and the checksum over large buffers, each beside the
// library routine that bounds it (memchr for a scan, memcpy for a pass over memory).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "main.h"
#include "region_search.h"

namespace {

constexpr std::size_t BUFFER = std::size_t{8} * 1024 * 1024;

// NUL-free page text without markers: the search has to read all of it.
std::vector<uint8> text_buffer() {
  static const char line[] = "<div class=\"row\"><span>value</span> a / b / c, more text</div>\n";
  std::vector<uint8> b(BUFFER + 1);
  for (std::size_t i = 0; i < BUFFER; ++i)
    b[i] = static_cast<uint8>(line[i % (sizeof line - 1)]);
  b[BUFFER] = 0;
  return b;
}

// The same text as the scan reads it: block by block, each in a buffer with the room the search
// needs around it.
void region_search_in_blocks(benchmark::State& state) {
  const std::vector<uint8> text = text_buffer();
  constexpr std::size_t stride = REGION_KEEP + IO_BLOCK_SIZE + 1;
  std::vector<uint8> blocks(BUFFER / IO_BLOCK_SIZE * stride);
  for (std::size_t k = 0; k < BUFFER / IO_BLOCK_SIZE; ++k)
    std::memcpy(&blocks[k * stride + REGION_KEEP], &text[k * IO_BLOCK_SIZE], IO_BLOCK_SIZE);
  for (auto _ : state) {
    region_search s;
    region_search_start(s);
    for (std::size_t at = 0; at < blocks.size(); at += stride)
      region_search_feed(s, &blocks[at], IO_BLOCK_SIZE);
    benchmark::DoNotOptimize(s.next);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BUFFER));
}

void memchr_yardstick(benchmark::State& state) {
  const std::vector<uint8> b = text_buffer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memchr(b.data(), '%', BUFFER));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BUFFER));
}

void checksum(benchmark::State& state) {
  const std::vector<uint8> b = text_buffer();
  for (auto _ : state) {
    uint32 crc = 0;
    for (std::size_t at = 0; at < BUFFER; at += IO_BLOCK_SIZE) {
      crc = generate_CRC_512(b.data() + at, static_cast<int>(IO_BLOCK_SIZE), crc);
    }
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BUFFER));
}

void memcpy_yardstick(benchmark::State& state) {
  const std::vector<uint8> b = text_buffer();
  std::vector<uint8> to(BUFFER);
  for (auto _ : state) {
    std::memcpy(to.data(), b.data(), BUFFER);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BUFFER));
}

}  // namespace

BENCHMARK(region_search_in_blocks);
BENCHMARK(memchr_yardstick);
BENCHMARK(checksum);
BENCHMARK(memcpy_yardstick);
BENCHMARK_MAIN();
