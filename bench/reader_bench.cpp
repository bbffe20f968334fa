// Benchmarks of the read-side library: verify over 64 MiB in memory beside memcpy, find by name
// among 1,000 files (the walk beside a strcmp scan, the index beside a binary search over a
// sorted array), and the open of 1,000,000 empty records through a callback reading a file.
#include "kuv_web_reader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "reference_model.h"

namespace {

constexpr std::size_t IMAGE_SIZE = std::size_t{64} * 1024 * 1024;

// One file filling a 64 MiB image.
const std::vector<unsigned char>& large_image() {
  static const std::vector<unsigned char> b = [] {
    std::string text(IMAGE_SIZE - 56 - 8, '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char>("<p>some text, / and %</p>\n"[i % 26]);
    return model::build({{0, "/big.html", 0, 0, 0, 0, 1, text}});
  }();
  return b;
}

void verify_in_memory(benchmark::State& state) {
  const std::vector<unsigned char>& b = large_image();
  kwr_image img;
  if (kwr_open_memory(&img, b.data(), b.size(), nullptr) != KWR_OK) {
    state.SkipWithError("open failed");
  }
  for (auto _ : state) {
    if (kwr_verify(&img, nullptr, 0, nullptr) != KWR_OK) state.SkipWithError("verify failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(IMAGE_SIZE));
}

void memcpy_yardstick(benchmark::State& state) {
  const std::vector<unsigned char>& b = large_image();
  std::vector<unsigned char> to(IMAGE_SIZE);
  for (auto _ : state) {
    benchmark::DoNotOptimize(to.data());
    std::memcpy(to.data(), b.data(), IMAGE_SIZE);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(IMAGE_SIZE));
}

std::string file_name(int i) {
  return "/pages/page" + std::to_string(100000 + i) + ".html";
}

// The 1,000 files' names, and their image in memory.
const std::vector<std::string>& names() {
  static const std::vector<std::string> n = [] {
    std::vector<std::string> v;
    v.reserve(1000);
    for (int i = 0; i < 1000; ++i)
      v.push_back(file_name(i));
    return v;
  }();
  return n;
}

const std::vector<unsigned char>& names_image() {
  static const std::vector<unsigned char> b = [] {
    std::vector<model::record> records;
    records.reserve(1000);
    for (int i = 0; i < 1000; ++i)
      records.push_back({0, file_name(i), 0, 0, 0, 0, 1, "<p>" + std::to_string(i) + "</p>"});
    return model::build(records);
  }();
  return b;
}

// What each lookup asks for: with state.range(0), a name that is there (for the walks the last,
// every header read; for the searches each in turn), without, one that is not.
std::vector<std::string> asked(const benchmark::State& state, bool every) {
  if (!every) return {state.range(0) != 0 ? file_name(999) : "/pages/missing.html"};
  std::vector<std::string> v;
  v.reserve(1000);
  for (int i = 0; i < 1000; ++i)
    v.push_back(state.range(0) != 0 ? file_name((i * 617) % 1000)
                                    : "/pages/page" + std::to_string(100000 + i) + "x.html");
  return v;
}

// kwr_find, and with an index kwr_find_indexed, over the 1,000 names.
void find(benchmark::State& state, bool indexed) {
  const std::vector<unsigned char>& b = names_image();
  kwr_image img;
  kwr_index index;
  std::vector<std::uint16_t> memory(1000);
  if (kwr_open_memory(&img, b.data(), b.size(), nullptr) != KWR_OK ||
      kwr_index_init(&index, &img, memory.data(), memory.size() * 2, nullptr) != KWR_OK) {
    state.SkipWithError("open failed");
  }
  const std::vector<std::string> names = asked(state, indexed);
  const kwr_result want = state.range(0) != 0 ? KWR_OK : KWR_NOT_FOUND;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& name = names[i];
    i = i + 1 == names.size() ? 0 : i + 1;
    kwr_file f;
    if (kwr_find_indexed(&img, indexed ? &index : nullptr, name.data(), name.size(), &f, nullptr) !=
        want) {
      state.SkipWithError("find failed");
    }
    benchmark::DoNotOptimize(f);
  }
}

void find_by_name(benchmark::State& state) {
  find(state, false);
}

void find_indexed(benchmark::State& state) {
  find(state, true);
}

// The yardstick of the walk: strcmp over an array of the names, in image order.
void strcmp_scan(benchmark::State& state) {
  const std::vector<std::string>& all = names();
  std::vector<const char*> v;
  v.reserve(all.size());
  for (const std::string& n : all)
    v.push_back(n.c_str());
  const std::string name = asked(state, false)[0];
  for (auto _ : state) {
    const char* q = name.c_str();
    benchmark::DoNotOptimize(q);
    std::size_t at = v.size();
    for (std::size_t k = 0; k < v.size(); ++k) {
      if (std::strcmp(v[k], q) == 0) {
        at = k;
        break;
      }
    }
    benchmark::DoNotOptimize(at);
  }
}

// The yardstick of the index: a binary search with strcmp over a sorted array of the names.
void binary_search(benchmark::State& state) {
  std::vector<const char*> v;
  for (const std::string& n : names())
    v.push_back(n.c_str());
  std::sort(v.begin(), v.end(), [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
  const std::vector<std::string> names = asked(state, true);
  std::size_t i = 0;
  for (auto _ : state) {
    const char* q = names[i].c_str();
    i = i + 1 == names.size() ? 0 : i + 1;
    const auto it = std::lower_bound(
        v.begin(), v.end(), q, [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    const bool found = it != v.end() && std::strcmp(*it, q) == 0;
    benchmark::DoNotOptimize(found);
  }
}

int read_file_at(void* ctx, std::uint32_t offset, void* buffer, std::uint32_t length) {
  FILE* fp = static_cast<FILE*>(ctx);
  if (!seek_to(fp, offset)) return 1;
  return std::fread(buffer, 1, length, fp) == length ? 0 : 1;
}

// 1,000,000 empty records, written to a temporary file and opened through the callback with a
// buffer of state.range(0) bytes.
void open_through_callback(benchmark::State& state) {
  static FILE* fp = [] {
    std::vector<model::record> records(1000000);
    for (std::size_t i = 0; i < records.size(); ++i) {
      records[i].name = "/e/" + std::to_string(i) + ".css";
      records[i].type = 2;
    }
    const std::vector<unsigned char> b = model::build(records);
    FILE* f = std::tmpfile();
    if (f != nullptr && std::fwrite(b.data(), 1, b.size(), f) != b.size()) f = nullptr;
    return f;
  }();
  if (fp == nullptr) {
    state.SkipWithError("cannot write the image");
    return;
  }
  const std::uint64_t size = 1000000ull * 56 + 8;
  std::vector<unsigned char> buffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    kwr_image img;
    if (kwr_open_callback(&img, read_file_at, fp, size, buffer.data(),
                          static_cast<std::uint32_t>(buffer.size()), nullptr) != KWR_OK ||
        kwr_count(&img) != 1000000) {
      state.SkipWithError("open failed");
    }
  }
}

}  // namespace

BENCHMARK(verify_in_memory);
BENCHMARK(memcpy_yardstick);
BENCHMARK(find_by_name)->Arg(1)->Arg(0)->Unit(benchmark::kNanosecond);
BENCHMARK(strcmp_scan)->Arg(1)->Arg(0)->Unit(benchmark::kNanosecond);
BENCHMARK(find_indexed)->Arg(1)->Arg(0)->Unit(benchmark::kNanosecond);
BENCHMARK(binary_search)->Arg(1)->Arg(0)->Unit(benchmark::kNanosecond);
BENCHMARK(open_through_callback)->Arg(512)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
