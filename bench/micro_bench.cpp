// Microbenchmarks: the region search and the checksum over large buffers, each beside the
// library routine that bounds it (memchr for a scan, memcpy for a pass over memory).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "main.h"

namespace {

constexpr std::size_t BUFFER = 8 * 1024 * 1024;

// NUL-free page text without markers: the search has to read all of it.
std::vector<uint8> text_buffer() {
  static const char line[] = "<div class=\"row\"><span>value</span> a / b / c, more text</div>\n";
  std::vector<uint8> b(BUFFER + 1);
  for (std::size_t i = 0; i < BUFFER; ++i)
    b[i] = static_cast<uint8>(line[i % (sizeof line - 1)]);
  b[BUFFER] = 0;
  return b;
}

void region_search(benchmark::State& state) {
  std::vector<uint8> b = text_buffer();
  for (auto _ : state) {
    dyn_search s;
    dyn_search_start(s);
    for (std::size_t at = 0; at < BUFFER; at += IO_BLOCK_SIZE) {
      // Blocks as the scan reads them, each followed by a NUL as in the scan buffer.
      const uint8 saved = b[at + IO_BLOCK_SIZE];
      b[at + IO_BLOCK_SIZE] = 0;
      dyn_search_feed_terminated(s, b.data() + at, IO_BLOCK_SIZE);
      b[at + IO_BLOCK_SIZE] = saved;
    }
    benchmark::DoNotOptimize(s.base);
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

BENCHMARK(region_search);
BENCHMARK(memchr_yardstick);
BENCHMARK(checksum);
BENCHMARK(memcpy_yardstick);
BENCHMARK_MAIN();
