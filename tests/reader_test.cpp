// The read-side library in process: every damaged image both ways, the strict fields, lookups,
// the split, failing reads, and images that change after they were opened.
#include "kuv_web_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "damage_table.h"
#include "reference_model.h"

namespace {

using damage::bytes_t;
using damage::fix_checksum;
using damage::put_u32;

// Serves an image to the read callback and records what it was asked for.
struct source {
  const bytes_t* bytes = nullptr;
  std::uint32_t buffer_size = 0;
  long fail_at_read = -1;  // the read (counted from 0) that fails; -1 for none
  long reads = 0;
  std::uint32_t last_offset = 0;  // of the last read asked for
  bool out_of_bounds = false;     // asked for no bytes, or for bytes outside the image or buffer
};

int read_source(void* ctx, std::uint32_t offset, void* buffer, std::uint32_t length) {
  source& s = *static_cast<source*>(ctx);
  const std::size_t size = s.bytes->size();
  if (length == 0 || length > s.buffer_size || offset > size || length > size - offset) {
    s.out_of_bounds = true;
    return 1;
  }
  s.last_offset = offset;
  if (s.reads++ == s.fail_at_read) return 1;
  std::memcpy(buffer, s.bytes->data() + offset, length);
  return 0;
}

// A way of reaching an image: in memory (buffer 0), or through the callback with a buffer of
// this many bytes.
struct way {
  const char* label;
  std::uint32_t buffer;
};
const way ways[] = {
    {"memory", 0},
    {"callback, 64-byte buffer", 64},
    {"callback, 101-byte buffer", 101},
    {"callback, 64 KiB buffer", 65536},
};

// An image opened one way. In memory it is a copy of exactly the image's size, so that any read
// past its end is caught by AddressSanitizer.
struct opened {
  std::unique_ptr<unsigned char[]> memory;
  source src;
  std::vector<unsigned char> buffer;
  kwr_image img{};
  kwr_result result = KWR_OK;
  std::uint64_t fault = 0;  // of the last call made through verify, at or find

  opened(const bytes_t& b, const way& w, long fail_at_read = -1) {
    if (w.buffer == 0) {
      memory.reset(new unsigned char[b.size()]);
      if (!b.empty()) std::memcpy(memory.get(), b.data(), b.size());
      result = kwr_open_memory(&img, memory.get(), b.size(), &fault);
    } else {
      src.bytes = &b;
      src.buffer_size = w.buffer;
      src.fail_at_read = fail_at_read;
      buffer.resize(w.buffer);
      result =
          kwr_open_callback(&img, read_source, &src, b.size(), buffer.data(), w.buffer, &fault);
    }
  }
  ~opened() { EXPECT_FALSE(src.out_of_bounds) << "a read outside the image or the buffer"; }
  opened(const opened&) = delete;
  opened& operator=(const opened&) = delete;
  bool in_memory() const { return memory != nullptr; }
  // The calls after the open, with the open's own buffer for the checksum.
  kwr_result verify() {
    return kwr_verify(&img, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &fault);
  }
  kwr_result at(std::uint32_t index, kwr_file* f) { return kwr_file_at(&img, index, f, &fault); }
  kwr_result find(const std::string& name, kwr_file* f) {
    return kwr_find(&img, name.data(), name.size(), f, &fault);
  }
  // The index over this image, in memory of its own that AddressSanitizer bounds.
  std::vector<std::uint32_t> index_memory;
  kwr_index by_name{};
  kwr_result build_index() {
    index_memory.assign((KWR_INDEX_SIZE(kwr_count(&img)) + 3) / 4, 0);
    return kwr_index_init(&by_name, &img, index_memory.data(), KWR_INDEX_SIZE(kwr_count(&img)),
                          &fault);
  }
  kwr_result find_indexed(const std::string& name, kwr_file* f) {
    return kwr_find_indexed(&img, &by_name, name.data(), name.size(), f, &fault);
  }
  // Makes the image hold other bytes of the same size from now on.
  void change_to(const bytes_t& other) {
    if (in_memory()) {
      std::memcpy(memory.get(), other.data(), other.size());
    } else {
      src.bytes = &other;
    }
  }
};

std::string fault_text(kwr_result r, std::uint64_t fault) {
  if (r == KWR_OK) return "ok";
  return std::string(kwr_result_text(r)) + " at offset " + std::to_string(fault);
}

// The first fault of the open, or else of the checksum.
std::string verdict(opened& o) {
  kwr_result r = o.result;
  if (r == KWR_OK) r = o.verify();
  return fault_text(r, o.fault);
}

// The contents of a file as the caller reaches them: at its pointer, or through the callback.
std::string contents(const opened& o, const kwr_file& f) {
  if (o.in_memory()) return std::string(reinterpret_cast<const char*>(f.data), f.length);
  return std::string(o.src.bytes->begin() + f.offset, o.src.bytes->begin() + f.offset + f.length);
}

// A file as the library hands it back, against the tests' reference model's record.
void expect_file(const opened& o, const kwr_file& f, std::uint32_t index, const model::record& r) {
  EXPECT_EQ(f.index, index);
  EXPECT_EQ(std::string(f.name), r.name);
  EXPECT_EQ(f.name_length, r.name.size());
  EXPECT_EQ(f.type, r.type);
  EXPECT_EQ(f.offset, r.addr);
  EXPECT_EQ(f.length, r.length);
  EXPECT_EQ(f.dyn_offset, r.dyn_addr);
  EXPECT_EQ(f.dyn_length, r.dyn_length);
  if (o.in_memory()) {
    EXPECT_EQ(f.data, o.memory.get() + r.addr);
  } else {
    EXPECT_EQ(f.data, nullptr);
  }
  EXPECT_EQ(contents(o, f), r.data);
}

TEST(Reader, DamagedImagesNameTheirFirstFaultEitherWay) {
  for (const way& w : ways) {
    SCOPED_TRACE(w.label);
    const bytes_t good = damage::good_image();
    ASSERT_EQ(good.size(), 168u + 13u + 7u + 3u + 8u) << "the offsets in the table need it";
    opened g(good, w);
    EXPECT_EQ(verdict(g), "ok");
    for (const damage::damage_case& c : damage::damaged_images()) {
      SCOPED_TRACE(c.label);
      const bytes_t b = damage::damaged(c);
      opened o(b, w);
      EXPECT_EQ(verdict(o), c.fault);
      if (o.result != KWR_OK) {
        kwr_file f;
        EXPECT_EQ(kwr_count(&o.img), 0u);
        EXPECT_EQ(o.at(0, &f), KWR_BAD_ARGUMENT) << "a failed open is not open";
        EXPECT_EQ(o.verify(), KWR_BAD_ARGUMENT);
      }
    }
  }
}

TEST(Reader, EdgesOfWhatTheBuilderWritesOpen) {
  const std::vector<model::record> records = {
      {0, "/r.html", 0, 0, 0, 9, 1, "/*<%x%>*/ then text"},      // region at the first byte
      {0, "/empty.css", 0, 0, 0, 0, 2, ""},                      // no contents
      {0, "/abcdefghijklmnopqrstuvwx.css", 0, 0, 0, 0, 2, "c"},  // a 29-byte name
      {0, "/e.html", 0, 0, 4, 9, 1, "text/*<%x%>*/"},            // region to the last byte
  };
  const bytes_t b = model::build(records);
  const model::image want = model::parse(b);
  ASSERT_EQ(want.error, "");
  for (const way& w : ways) {
    SCOPED_TRACE(w.label);
    opened o(b, w);
    ASSERT_EQ(verdict(o), "ok");
    ASSERT_EQ(kwr_count(&o.img), 4u);
    for (std::uint32_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(records[i].name);
      kwr_file f;
      ASSERT_EQ(o.at(i, &f), KWR_OK);
      expect_file(o, f, i, want.records[i]);
    }
  }
}

TEST(Reader, LookupsHandBackTheCheckedCopy) {
  const bytes_t b = damage::good_image();
  const model::image want = model::parse(b);
  ASSERT_EQ(want.error, "");
  for (const way& w : ways) {
    SCOPED_TRACE(w.label);
    opened o(b, w);
    ASSERT_EQ(o.result, KWR_OK);
    EXPECT_EQ(kwr_count(&o.img), 3u);
    EXPECT_EQ(kwr_data_bytes(&o.img), 23u);
    EXPECT_EQ(kwr_checksum(&o.img), want.checksum);

    kwr_file f;
    ASSERT_EQ(o.at(0, &f), KWR_OK);
    EXPECT_STREQ(f.name, "/index.html");
    EXPECT_EQ(f.offset, 168u);
    EXPECT_EQ(f.length, 13u);
    EXPECT_EQ(f.dyn_offset, 2u);
    EXPECT_EQ(f.dyn_length, 9u);
    EXPECT_EQ(f.type, 1u);
    for (std::uint32_t i = 0; i < 3; ++i) {
      const std::string& name = want.records[i].name;
      SCOPED_TRACE(name);
      ASSERT_EQ(o.at(i, &f), KWR_OK);
      expect_file(o, f, i, want.records[i]);
      ASSERT_EQ(o.find(name, &f), KWR_OK);
      expect_file(o, f, i, want.records[i]);
    }
    EXPECT_EQ(o.at(3, &f), KWR_NOT_FOUND);
    EXPECT_EQ(o.fault, 0u);

    const std::string missing[] = {
        "/index.htm",
        std::string("/index.html\0", 12),
        "/INDEX.HTML",
        "index.html",
        "/index.html/",
        "",
        "/img",
        "/img/a.png ",
        std::string(30, 'a'),
    };
    for (const std::string& name : missing) {
      SCOPED_TRACE("looking for \"" + name + "\"");
      EXPECT_EQ(o.find(name, &f), KWR_NOT_FOUND);
    }
  }
}

TEST(Reader, SplitsAFileAtItsRegion) {
  const bytes_t b = damage::good_image();
  for (const way& w : ways) {
    SCOPED_TRACE(w.label);
    opened o(b, w);
    ASSERT_EQ(o.result, KWR_OK);
    const struct {
      const char* name;
      kwr_span before, region, after;  // offset and length; data is checked apart
      const char* texts[3];
    } cases[] = {
        {"/index.html",
         {168, 2, nullptr},
         {170, 9, nullptr},
         {179, 2, nullptr},
         {"<p", "/*<%x%>*/", "p>"}},
        {"/b.css", {188, 3, nullptr}, {191, 0, nullptr}, {191, 0, nullptr}, {"b{}", "", ""}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      kwr_file f;
      ASSERT_EQ(o.find(c.name, &f), KWR_OK);
      kwr_parts p;
      kwr_split(&f, &p);
      const kwr_span* got[] = {&p.before, &p.region, &p.after};
      const kwr_span* want[] = {&c.before, &c.region, &c.after};
      for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k]->offset, want[k]->offset);
        EXPECT_EQ(got[k]->length, want[k]->length);
        if (o.in_memory()) {
          EXPECT_EQ(got[k]->data, o.memory.get() + want[k]->offset);
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(got[k]->data), got[k]->length),
                    c.texts[k]);
        } else {
          EXPECT_EQ(got[k]->data, nullptr);
        }
      }
    }
  }
}

TEST(Reader, SplitTreatsARegionOutsideItsFileAsNone) {
  kwr_file f{};
  f.offset = 100;
  f.length = 10;
  f.dyn_offset = 8;
  f.dyn_length = 0xFFFFFFFF;  // a caller's own value, never one the library hands back
  kwr_parts p;
  kwr_split(&f, &p);
  EXPECT_EQ(p.before.length, 10u);
  EXPECT_EQ(p.region.offset, 110u);
  EXPECT_EQ(p.region.length, 0u);
  EXPECT_EQ(p.after.length, 0u);
}

TEST(Reader, MimeTypes) {
  for (std::uint8_t type = 0; type < 8; ++type) {
    SCOPED_TRACE(type);
    EXPECT_EQ(kwr_mime_type(type), model::mime_type(type));
  }
  EXPECT_STREQ(kwr_mime_type(255), "application/octet-stream");
  EXPECT_STREQ(kwr_mime_type(KWR_TYPE_JS), "application/javascript");
  EXPECT_STREQ(kwr_mime_type(KWR_TYPE_GIF), "image/gif");
}

TEST(Reader, EveryResultHasATextOfItsOwn) {
  std::set<std::string> texts;
  for (int r = KWR_OK; r <= KWR_BAD_ARGUMENT; ++r)
    texts.insert(kwr_result_text(static_cast<kwr_result>(r)));
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(KWR_BAD_ARGUMENT) + 1);
  EXPECT_EQ(texts.count("unknown result"), 0u);
}

// Runs `call` on a freshly opened image with its k-th read (counted from the call) failing, for
// k = 0, 1, ... until the call makes no more reads than that; every failure must be
// KWR_READ_FAILED at the offset of the read that failed.
template <typename call_fn>
void fail_each_read(const bytes_t& b, const way& w, call_fn call) {
  for (long k = 0;; ++k) {
    SCOPED_TRACE("read " + std::to_string(k) + " fails");
    opened o(b, w);
    ASSERT_EQ(o.result, KWR_OK);
    const long before = o.src.reads;
    o.src.fail_at_read = before + k;
    const kwr_result r = call(o);
    if (o.src.reads - before <= k) {
      EXPECT_EQ(r, KWR_OK);
      return;
    }
    EXPECT_EQ(fault_text(r, o.fault), fault_text(KWR_READ_FAILED, o.src.last_offset));
  }
}

TEST(Reader, AFailingReadIsReportedWhereItFailed) {
  const bytes_t b = damage::good_image();
  for (const way& w : ways) {
    if (w.buffer == 0) continue;
    SCOPED_TRACE(w.label);
    for (long k = 0;; ++k) {
      SCOPED_TRACE("open, read " + std::to_string(k) + " fails");
      opened o(b, w, k);
      if (o.src.reads <= k) {
        EXPECT_EQ(o.result, KWR_OK);
        break;
      }
      EXPECT_EQ(o.result, KWR_READ_FAILED);
      EXPECT_EQ(o.fault, o.src.last_offset);
    }
    fail_each_read(b, w, [](opened& o) { return o.verify(); });
    fail_each_read(b, w, [](opened& o) {
      kwr_file f;
      return o.at(2, &f);
    });
    fail_each_read(b, w, [](opened& o) {
      kwr_file f;
      return o.find("/b.css", &f);
    });
  }
}

// Reads for many threads at once: nothing but a copy out of the image.
int read_shared(void* ctx, std::uint32_t offset, void* buffer, std::uint32_t length) {
  const bytes_t& b = *static_cast<const bytes_t*>(ctx);
  if (length == 0 || offset > b.size() || length > b.size() - offset) return 1;
  std::memcpy(buffer, b.data() + offset, length);
  return 0;
}

// One image, opened once, shared by several threads that look up and verify at the same time
// with nothing but their own stack and buffer: the open's buffer is never written again, and
// every thread gets every file right.
TEST(Reader, OneImageServesManyThreadsAtOnce) {
  std::vector<model::record> records;
  records.reserve(40);
  for (int i = 0; i < 40; ++i) {
    records.push_back({0, "/t/f" + std::to_string(i) + ".css", 0, 0, 0, 0, 2,
                       std::string(static_cast<std::size_t>(i), 'x')});
  }
  const bytes_t b = model::build(records);
  const model::image want = model::parse(b);
  ASSERT_EQ(want.error, "");
  for (const bool in_memory : {true, false}) {
    SCOPED_TRACE(in_memory ? "memory" : "callback");
    kwr_image img;
    std::vector<unsigned char> open_buffer(256);
    bytes_t image = b;
    ASSERT_EQ(in_memory ? kwr_open_memory(&img, image.data(), image.size(), nullptr)
                        : kwr_open_callback(&img, read_shared, &image, image.size(),
                                            open_buffer.data(), 256, nullptr),
              KWR_OK);
    std::fill(open_buffer.begin(), open_buffer.end(), 0xA5);
    const kwr_image& shared = img;
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < wrong.size(); ++t) {
      threads.emplace_back([&, t] {
        std::vector<unsigned char> own(100);
        for (int round = 0; round < 20; ++round) {
          std::uint64_t fault = 1;
          if (kwr_verify(&shared, own.data(), 100, &fault) != KWR_OK || fault != 0) ++wrong[t];
          for (std::uint32_t i = 0; i < want.records.size(); ++i) {
            const std::string& name = want.records[i].name;
            kwr_file f;
            if (kwr_find(&shared, name.data(), name.size(), &f, &fault) != KWR_OK || f.index != i ||
                f.length != want.records[i].length) {
              ++wrong[t];
            }
          }
        }
      });
    }
    for (std::thread& t : threads)
      t.join();
    EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
    EXPECT_TRUE(std::all_of(open_buffer.begin(), open_buffer.end(), [](unsigned char c) {
      return c == 0xA5;
    })) << "the open's buffer was written after the open";
  }
}

// A call that finds no fault says so, even after one that did.
TEST(Reader, EachCallReportsItsOwnFault) {
  const bytes_t b = damage::good_image();
  for (const way& w : ways) {
    SCOPED_TRACE(w.label);
    opened o(b, w);
    ASSERT_EQ(o.result, KWR_OK);
    kwr_file f;
    o.src.fail_at_read = o.src.reads;
    ASSERT_EQ(o.at(2, &f), w.buffer == 0 ? KWR_OK : KWR_READ_FAILED);
    EXPECT_EQ(o.fault, w.buffer == 0 ? 0u : 112u);
    ASSERT_EQ(o.at(2, &f), KWR_OK);
    EXPECT_EQ(o.fault, 0u);
    o.fault = 7;
    EXPECT_EQ(o.find("/missing.css", &f), KWR_NOT_FOUND);
    EXPECT_EQ(o.fault, 0u);
    EXPECT_EQ(kwr_find(&o.img, "/b.css", 6, &f, nullptr), KWR_OK) << "no fault wanted";
  }
}

// Hostile storage: the image passes the open, then holds other bytes. Every lookup checks the
// header it reads again and refuses it, and leaves the caller's record as it was.
TEST(Reader, AnImageThatChangesAfterTheOpenIsRefused) {
  const struct {
    const char* label;
    std::uint32_t index;  // the file looked up
    void (*patch)(bytes_t&);
    std::string fault;
  } cases[] = {
      {"file_addr far past the image", 1, [](bytes_t& b) { put_u32(b, 56 + 36, 0xFFFFFF00); },
       "file_addr is not where the previous file's data ends at offset 92"},
      {"file_addr into the headers", 1, [](bytes_t& b) { put_u32(b, 56 + 36, 20); },
       "file_addr is not where the previous file's data ends at offset 92"},
      {"length past the data area", 1, [](bytes_t& b) { put_u32(b, 56 + 40, 0xFFFFFFF0); },
       "file data runs past the data area at offset 96"},
      {"length one past the data area", 2, [](bytes_t& b) { put_u32(b, 112 + 40, 4); },
       "file data runs past the data area at offset 152"},
      {"region past the file", 1, [](bytes_t& b) { put_u32(b, 56 + 48, 100); },
       "dynamic region lies outside its file at offset 100"},
      {"region offset wraps", 0, [](bytes_t& b) { put_u32(b, 44, 0xFFFFFFFF); },
       "dynamic region lies outside its file at offset 44"},
      {"dyn_addr without a region", 1, [](bytes_t& b) { put_u32(b, 56 + 44, 1); },
       "dyn_addr is not zero while dyn_length is 0 at offset 100"},
      {"type code 9", 1, [](bytes_t& b) { b[56 + 52] = 9; },
       "type code is not 1 to 6 at offset 108"},
      {"gap byte", 1, [](bytes_t& b) { b[56 + 34] = 1; },
       "gap bytes 34-35 are not zero at offset 90"},
      {"reserved byte", 2, [](bytes_t& b) { b[112 + 54] = 1; },
       "res bytes 53-55 are not zero at offset 166"},
      {"padding after the name", 2, [](bytes_t& b) { b[112 + 4 + 7] = '/'; },
       "name bytes after the terminator are not zero at offset 123"},
      {"a middle header ends the chain", 1, [](bytes_t& b) { put_u32(b, 56, 0); },
       "next does not point at the header right after it at offset 56"},
      {"a middle header points backwards", 1, [](bytes_t& b) { put_u32(b, 56, 20); },
       "next does not point at the header right after it at offset 56"},
      {"the last header goes on", 2, [](bytes_t& b) { put_u32(b, 112, 168); },
       "header chain runs into the data area at offset 112"},
  };
  const bytes_t b = damage::good_image();
  const model::image good = model::parse(b);
  for (const way& w : ways) {
    SCOPED_TRACE(w.label);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      bytes_t changed = b;
      c.patch(changed);
      fix_checksum(changed);
      opened o(b, w);
      ASSERT_EQ(o.result, KWR_OK);
      o.change_to(changed);

      kwr_file f;
      std::memset(&f, 0xA5, sizeof f);
      kwr_file untouched;
      std::memcpy(&untouched, &f, sizeof f);
      kwr_result r = o.at(c.index, &f);
      EXPECT_EQ(fault_text(r, o.fault), c.fault);
      // Byte for byte, padding included: nothing at all is written into a refused file.
      // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c)
      EXPECT_EQ(std::memcmp(&f, &untouched, sizeof f), 0) << "a refused file is not handed back";
      const std::string& name = good.records[c.index].name;
      r = o.find(name, &f);
      EXPECT_EQ(fault_text(r, o.fault), c.fault);
      // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c)
      EXPECT_EQ(std::memcmp(&f, &untouched, sizeof f), 0);
    }
  }
}

TEST(Reader, BareTrailerIsAnEmptyImage) {
  const bytes_t b = {0xAA, 0x88, 0, 0, 0, 0, 0xAA, 0x88};
  for (const way& w : ways) {
    SCOPED_TRACE(w.label);
    opened o(b, w);
    EXPECT_EQ(verdict(o), "ok");
    EXPECT_EQ(kwr_count(&o.img), 0u);
    EXPECT_EQ(kwr_data_bytes(&o.img), 0u);
    EXPECT_EQ(kwr_checksum(&o.img), 0u);
    kwr_file f;
    EXPECT_EQ(o.at(0, &f), KWR_NOT_FOUND);
    EXPECT_EQ(o.find("/index.html", &f), KWR_NOT_FOUND);
    if (!o.in_memory()) {
      EXPECT_LE(o.src.reads, 1) << "no more than the trailer";
    }
  }
  const bytes_t wrong = {0xAA, 0x88, 1, 0, 0, 0, 0xAA, 0x88};
  opened o(wrong, ways[0]);
  EXPECT_EQ(verdict(o), "trailer checksum does not match the image at offset 2");
}

TEST(Reader, MoreThanAHundredRecords) {
  std::vector<model::record> records;
  for (int i = 0; i < 150; ++i) {
    const std::string name = "/many/f" + std::to_string(1000 + i) + ".css";
    const std::string text =
        i % 3 == 0 ? "a/*<%v%>*/b" : std::string(static_cast<std::size_t>(i % 7), 'c');
    const std::uint32_t dyn_length = i % 3 == 0 ? 9 : 0;
    records.push_back({0, name, 0, 0, dyn_length != 0 ? 1u : 0u, dyn_length, 2, text});
  }
  const bytes_t b = model::build(records);
  const model::image want = model::parse(b);
  ASSERT_EQ(want.error, "");
  ASSERT_EQ(want.records.size(), 150u);
  for (const way& w : ways) {
    SCOPED_TRACE(w.label);
    opened o(b, w);
    const long open_reads = o.src.reads;
    EXPECT_EQ(verdict(o), "ok");
    ASSERT_EQ(kwr_count(&o.img), 150u);
    if (!o.in_memory()) {
      // At most: the trailer and the chain in as many headers per read as the buffer holds;
      // then the checksum in blocks of the buffer's size, rounded down to whole words.
      const long per_read = w.buffer / 56;
      const long sum_block = w.buffer & ~3u;
      const long body = static_cast<long>(b.size()) - 8;
      EXPECT_LE(open_reads, 1 + (150 + per_read - 1) / per_read);
      EXPECT_LE(o.src.reads - open_reads, (body + sum_block - 1) / sum_block);
    }
    for (std::uint32_t i = 0; i < 150; ++i) {
      SCOPED_TRACE(want.records[i].name);
      kwr_file f;
      ASSERT_EQ(o.at(i, &f), KWR_OK);
      expect_file(o, f, i, want.records[i]);
      const std::string& name = want.records[i].name;
      ASSERT_EQ(o.find(name, &f), KWR_OK);
      EXPECT_EQ(f.index, i);
    }
  }
}

TEST(Reader, OffsetsBeyond32BitsAreRefusedUnread) {
  kwr_image img;
  const unsigned char byte = 0;
  // Never read: the size alone is refused.
  std::uint64_t fault = 1;
  EXPECT_EQ(kwr_open_memory(&img, &byte, 0x100000000ull + 8, &fault), KWR_TOO_LARGE);
  EXPECT_EQ(fault, 0u);
  source src;
  const bytes_t none;
  src.bytes = &none;
  src.buffer_size = 64;
  unsigned char buffer[64];
  EXPECT_EQ(kwr_open_callback(&img, read_source, &src, 0x100000000ull + 8, buffer, 64, nullptr),
            KWR_TOO_LARGE);
  EXPECT_EQ(src.reads, 0);
  EXPECT_FALSE(src.out_of_bounds);
}

TEST(Reader, RefusesBadArguments) {
  const bytes_t b = damage::good_image();
  kwr_image img;
  kwr_file f;
  unsigned char buffer[64];
  source src;
  src.bytes = &b;
  src.buffer_size = 64;
  std::uint64_t fault = 1;
  EXPECT_EQ(kwr_open_memory(nullptr, b.data(), b.size(), &fault), KWR_BAD_ARGUMENT);
  EXPECT_EQ(fault, 0u);
  EXPECT_EQ(kwr_open_memory(&img, nullptr, b.size(), nullptr), KWR_BAD_ARGUMENT);
  EXPECT_EQ(kwr_verify(&img, nullptr, 0, nullptr), KWR_BAD_ARGUMENT);
  EXPECT_EQ(kwr_open_callback(&img, nullptr, &src, b.size(), buffer, 64, nullptr),
            KWR_BAD_ARGUMENT);
  EXPECT_EQ(kwr_open_callback(&img, read_source, &src, b.size(), nullptr, 64, nullptr),
            KWR_BAD_ARGUMENT);
  EXPECT_EQ(kwr_open_callback(&img, read_source, &src, b.size(), buffer, 63, nullptr),
            KWR_BAD_ARGUMENT);
  EXPECT_EQ(kwr_file_at(&img, 0, &f, nullptr), KWR_BAD_ARGUMENT);
  EXPECT_EQ(src.reads, 0);
  // A callback image's checksum needs a buffer of the caller's.
  ASSERT_EQ(kwr_open_callback(&img, read_source, &src, b.size(), buffer, 64, nullptr), KWR_OK);
  const long reads = src.reads;
  EXPECT_EQ(kwr_verify(&img, nullptr, 64, nullptr), KWR_BAD_ARGUMENT);
  EXPECT_EQ(kwr_verify(&img, buffer, 63, nullptr), KWR_BAD_ARGUMENT);
  EXPECT_EQ(src.reads, reads);
  EXPECT_EQ(kwr_verify(&img, buffer, 64, nullptr), KWR_OK);
  ASSERT_EQ(kwr_open_memory(&img, b.data(), b.size(), nullptr), KWR_OK);
  EXPECT_EQ(kwr_file_at(&img, 0, nullptr, nullptr), KWR_BAD_ARGUMENT);
  EXPECT_EQ(kwr_find(&img, nullptr, 3, &f, nullptr), KWR_BAD_ARGUMENT);
  EXPECT_EQ(kwr_find(&img, nullptr, 0, &f, nullptr), KWR_NOT_FOUND);
  EXPECT_EQ(kwr_verify(nullptr, nullptr, 0, nullptr), KWR_BAD_ARGUMENT);
  EXPECT_EQ(kwr_count(nullptr), 0u);
  kwr_split(nullptr, nullptr);
}

// The index by name: names out of order, twice, prefixes of each other, bytes past 0x7F, the
// longest there is; each found where the walk finds it, and what is not there missed.
constexpr const char* index_names[] = {"/b.css",
                                       "/a.css",
                                       "/img/z.png",
                                       "/a",
                                       "/a.css",
                                       "/ab.js",
                                       "/a/b.css",
                                       "/\xC3\xA9t\xC3\xA9.html",
                                       "/\x7F.gif",
                                       "/b.css",
                                       "/index.html",
                                       "/",
                                       "/1234567890123456789012345.js",
                                       "/img/a.png"};

bytes_t index_image() {
  std::vector<model::record> records;
  records.reserve(std::size(index_names));
  for (std::size_t i = 0; i < std::size(index_names); ++i)
    records.push_back({0, index_names[i], 0, 0, 0, 0, 1, "file " + std::to_string(i)});
  return model::build(records);
}

// The first record of this name, as the tests' own walk over the names finds it.
long first_named(const std::string& name) {
  for (std::size_t i = 0; i < std::size(index_names); ++i) {
    if (index_names[i] == name) return static_cast<long>(i);
  }
  return -1;
}

TEST(ReaderIndex, FindsWhatTheWalkFindsInAFewReads) {
  const bytes_t b = index_image();
  std::vector<std::string> asked(std::begin(index_names), std::end(index_names));
  for (const char* miss :
       {"", "/", "/0", "/a.cs", "/a.csss", "/a/", "/aa", "/c", "/img", "/img/", "/img/b.png",
        "/\xFF", "/\xC3", "/index.htm", "/index.html/", "/1234567890123456789012345.j",
        "/1234567890123456789012345.jss", "/z"}) {
    asked.emplace_back(miss);
  }
  // The index holds 14 names: a lookup takes at most ceil(log2(15)) = 4 names and one header.
  const long most_reads = 4 + 1;
  for (const way& w : ways) {
    SCOPED_TRACE(w.label);
    opened o(b, w);
    ASSERT_EQ(o.result, KWR_OK);
    ASSERT_EQ(o.build_index(), KWR_OK);
    EXPECT_EQ(o.fault, 0u);
    for (const std::string& name : asked) {
      SCOPED_TRACE(name);
      kwr_file f{};
      const long reads = o.src.reads;
      const long want = first_named(name);
      o.fault = 1;
      const kwr_result r = o.find_indexed(name, &f);
      EXPECT_EQ(o.fault, 0u);
      if (!o.in_memory()) {
        EXPECT_LE(o.src.reads - reads, most_reads);
      }
      if (want < 0) {
        EXPECT_EQ(r, KWR_NOT_FOUND);
        continue;
      }
      ASSERT_EQ(r, KWR_OK);
      EXPECT_EQ(f.index, static_cast<std::uint32_t>(want));
      EXPECT_EQ(std::string(f.name), name);
      EXPECT_EQ(contents(o, f), "file " + std::to_string(want));
    }
    // Names that can never be stored are not looked for.
    kwr_file f;
    const long reads = o.src.reads;
    EXPECT_EQ(o.find_indexed(std::string("/a\0css", 6), &f), KWR_NOT_FOUND);
    EXPECT_EQ(o.find_indexed("/12345678901234567890123456.js", &f), KWR_NOT_FOUND);
    EXPECT_EQ(o.src.reads, reads);
  }
}

// 1,000 files through a callback: each lookup reads ceil(log2(1001)) = 10 names at most and
// one header, never the chain.
TEST(ReaderIndex, ALookupThroughACallbackNeverWalks) {
  std::vector<model::record> records;
  records.reserve(1000);
  for (int i = 0; i < 1000; ++i)
    records.push_back({0, "/p/" + std::to_string((i * 7919) % 1000) + ".html", 0, 0, 0, 0, 1, ""});
  const bytes_t b = model::build(records);
  opened o(b, ways[1]);
  ASSERT_EQ(o.result, KWR_OK);
  ASSERT_EQ(o.build_index(), KWR_OK);
  for (int i = 0; i < 1000; ++i) {
    kwr_file f;
    long reads = o.src.reads;
    ASSERT_EQ(o.find_indexed(records[static_cast<std::size_t>(i)].name, &f), KWR_OK);
    EXPECT_EQ(f.index, static_cast<std::uint32_t>(i));
    EXPECT_LE(o.src.reads - reads, 11);
    reads = o.src.reads;
    EXPECT_EQ(o.find_indexed("/p/" + std::to_string(i) + "x.html", &f), KWR_NOT_FOUND);
    EXPECT_LE(o.src.reads - reads, 11);
  }
}

// Past 65,535 files an entry takes 4 bytes; the memory must be that large and aligned for it.
TEST(ReaderIndex, EntriesWidenPast65535Files) {
  EXPECT_EQ(KWR_INDEX_SIZE(0u), 0u);
  EXPECT_EQ(KWR_INDEX_SIZE(65535u), 131070u);
  EXPECT_EQ(KWR_INDEX_SIZE(65536u), 262144u);
  std::vector<model::record> records(65537);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].name = "/" + std::to_string(records.size() - i) + ".css";
    records[i].type = 2;
  }
  const bytes_t b = model::build(records);
  opened o(b, ways[0]);
  ASSERT_EQ(o.result, KWR_OK);
  ASSERT_EQ(o.build_index(), KWR_OK);
  EXPECT_EQ(o.by_name.width, 4u);
  for (const std::size_t i :
       {std::size_t{0}, std::size_t{1}, std::size_t{40000}, records.size() - 1}) {
    kwr_file f;
    ASSERT_EQ(o.find_indexed(records[i].name, &f), KWR_OK);
    EXPECT_EQ(f.index, i);
  }
  kwr_file f;
  EXPECT_EQ(o.find_indexed("/0.css", &f), KWR_NOT_FOUND);
  kwr_index x;
  EXPECT_EQ(kwr_index_init(&x, &o.img, o.index_memory.data(), KWR_INDEX_SIZE(65537u) - 1, nullptr),
            KWR_BAD_ARGUMENT);
  EXPECT_EQ(kwr_index_init(&x, &o.img, reinterpret_cast<unsigned char*>(o.index_memory.data()) + 2,
                           KWR_INDEX_SIZE(65537u), nullptr),
            KWR_BAD_ARGUMENT);
}

// An index that cannot be built leaves the lookup to the walk, with the same answers.
TEST(ReaderIndex, WithoutAnIndexTheWalkAnswers) {
  const bytes_t b = index_image();
  opened o(b, ways[0]);
  ASSERT_EQ(o.result, KWR_OK);
  std::uint16_t memory[14];
  kwr_index x;
  std::uint64_t fault = 1;
  EXPECT_EQ(kwr_index_init(&x, &o.img, memory, sizeof memory - 1, &fault), KWR_BAD_ARGUMENT);
  EXPECT_EQ(fault, 0u);
  EXPECT_EQ(kwr_index_init(&x, &o.img, nullptr, sizeof memory, nullptr), KWR_BAD_ARGUMENT);
  EXPECT_EQ(kwr_index_init(nullptr, &o.img, memory, sizeof memory, nullptr), KWR_BAD_ARGUMENT);
  kwr_image closed{};
  EXPECT_EQ(kwr_index_init(&x, &closed, memory, sizeof memory, nullptr), KWR_BAD_ARGUMENT);
  for (const kwr_index* with :
       {static_cast<const kwr_index*>(nullptr), static_cast<const kwr_index*>(&x)}) {
    kwr_file f;
    ASSERT_EQ(kwr_find_indexed(&o.img, with, "/b.css", 6, &f, nullptr), KWR_OK);
    EXPECT_EQ(f.index, 0u);
    EXPECT_EQ(kwr_find_indexed(&o.img, with, "/c.css", 6, &f, nullptr), KWR_NOT_FOUND);
    EXPECT_EQ(kwr_find_indexed(&o.img, with, nullptr, 3, &f, nullptr), KWR_BAD_ARGUMENT);
  }
  // An empty image needs no memory.
  const bytes_t empty = model::build({});
  opened e(empty, ways[0]);
  ASSERT_EQ(kwr_index_init(&x, &e.img, nullptr, 0, nullptr), KWR_OK);
  kwr_file f;
  EXPECT_EQ(kwr_find_indexed(&e.img, &x, "/b.css", 6, &f, nullptr), KWR_NOT_FOUND);
  // Built for one image, used with another: the walk of the other.
  ASSERT_EQ(o.build_index(), KWR_OK);
  ASSERT_EQ(kwr_find_indexed(&e.img, &o.by_name, "/b.css", 6, &f, nullptr), KWR_NOT_FOUND);
}

// The build sorts what the open checked; the header a lookup takes is checked again, and a
// fault in it reported where the walk reports it.
TEST(ReaderIndex, ALookupChecksTheHeaderItTakes) {
  const bytes_t good = index_image();
  bytes_t bad = good;
  bad[56 * 5 + KWR_AT_TYPE] = 9;
  for (const way& w : ways) {
    SCOPED_TRACE(w.label);
    opened o(good, w);
    ASSERT_EQ(o.result, KWR_OK);
    o.change_to(bad);
    ASSERT_EQ(o.build_index(), KWR_OK);
    kwr_file f;
    EXPECT_EQ(o.find_indexed("/ab.js", &f), KWR_BAD_TYPE);
    EXPECT_EQ(o.fault, 56u * 5 + KWR_AT_TYPE);
    EXPECT_EQ(o.find("/ab.js", &f), KWR_BAD_TYPE);
    EXPECT_EQ(o.fault, 56u * 5 + KWR_AT_TYPE);
    EXPECT_EQ(o.find_indexed("/a.css", &f), KWR_OK);
    EXPECT_EQ(f.index, 1u);
  }
  // A read that fails while the names are sorted fails the build.
  for (long fail_at = 0; fail_at < 40; ++fail_at) {
    opened o(good, ways[1]);
    ASSERT_EQ(o.result, KWR_OK);
    o.src.fail_at_read = o.src.reads + fail_at;
    EXPECT_EQ(o.build_index(), KWR_READ_FAILED);
    EXPECT_EQ(o.by_name.is_built, 0);
  }
}

// Memory overwritten after the build, or an image whose names changed since: a lookup may miss,
// but reads nothing outside the image and hands back only a checked file of the name asked.
TEST(ReaderIndex, AnIndexThatLiesIsNeverBelieved) {
  const bytes_t b = index_image();
  std::vector<model::record> other;
  other.reserve(std::size(index_names));
  for (std::size_t i = 0; i < std::size(index_names); ++i)
    other.push_back({0, index_names[std::size(index_names) - 1 - i], 0, 0, 0, 0, 1,
                     "file " + std::to_string(i)});
  const bytes_t reversed = model::build(other);
  ASSERT_EQ(reversed.size(), b.size());
  for (const way& w : ways) {
    SCOPED_TRACE(w.label);
    for (int damage_kind = 0; damage_kind < 3; ++damage_kind) {
      SCOPED_TRACE(damage_kind);
      opened o(b, w);
      ASSERT_EQ(o.result, KWR_OK);
      ASSERT_EQ(o.build_index(), KWR_OK);
      auto* entries = reinterpret_cast<std::uint16_t*>(o.index_memory.data());
      if (damage_kind == 0) {
        for (std::size_t i = 0; i < std::size(index_names); ++i)
          entries[i] = 0xFFFF;  // past the chain
      } else if (damage_kind == 1) {
        for (std::size_t i = 0; i < std::size(index_names); ++i)
          entries[i] = static_cast<std::uint16_t>((i * 5) % std::size(index_names));  // any order
      } else {
        o.change_to(reversed);
      }
      for (const std::string name : index_names) {
        kwr_file f;
        const kwr_result r = o.find_indexed(name, &f);
        if (r == KWR_OK) {
          EXPECT_EQ(std::string(f.name), name);
          EXPECT_LT(f.index, std::size(index_names));
        } else {
          EXPECT_EQ(r, KWR_NOT_FOUND);
        }
        if (damage_kind == 0) {
          EXPECT_EQ(r, KWR_NOT_FOUND);
        }
      }
    }
  }
}

}  // namespace
