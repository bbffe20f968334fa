// The tests' own reference model of the format: reads and builds images, written from the
// format's description alone.
#include "reference_model.h"

#include <algorithm>
#include <cstring>

namespace model {

namespace {

// Reads an image from its end inwards and builds one from front to back. parse checks the 8-byte
// trailer first, then walks the 56-byte headers, and only then compares the file positions with
// the number of headers found. build lays down headers, file data and trailer in that same order,
// so parse can read back what it makes from well-formed records. Both take the checksum from
// word_sum and store numbers with the lowest byte first.
std::uint32_t u32_at(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void put_u32(std::vector<unsigned char>& b, std::uint32_t v) {
  for (int k = 0; k < 4; ++k)
    b.push_back(static_cast<unsigned char>(v >> (8 * k)));
}

std::string fault(const char* what, std::size_t at) {
  return std::string(what) + " at offset " + std::to_string(at);
}

}  // namespace

// Shifts each byte to its place in a 32-bit word by its index modulo 4, so a short last word needs
// no padding. Bytes 01 02 03 04 05 give 0x04030201 + 0x05 = 0x04030206; no bytes give 0.
std::uint32_t word_sum(const unsigned char* p, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i)
    sum += static_cast<std::uint32_t>(p[i]) << (8 * (i % 4));
  return sum;
}

// Stops at the first fault. Records read before it stay in the result, so callers must look at
// error before using them.
image parse(const std::vector<unsigned char>& bytes) {
  image img;
  if (bytes.size() < 8) {
    img.error = "shorter than a trailer";
    return img;
  }
  const std::size_t body = bytes.size() - 8;
  const std::size_t t = body;
  if (bytes[t] != 0xAA || bytes[t + 1] != 0x88 || bytes[t + 6] != 0xAA || bytes[t + 7] != 0x88) {
    img.error = fault("bad trailer flags", t);
    return img;
  }
  img.checksum = u32_at(bytes, t + 2);
  if (img.checksum != word_sum(bytes.data(), body)) {
    img.error = fault("trailer checksum does not match", t);
    return img;
  }
  // A lone trailer is a valid image without files; its checksum must be 0, the sum of no bytes.
  if (body == 0) return img;

  // Walk the chain.
  std::size_t at = 0;
  for (;;) {
    if (at + 56 > body) {
      img.error = fault("header runs past the data", at);
      return img;
    }
    record r;
    r.next = u32_at(bytes, at);
    const unsigned char* name = &bytes[at + 4];
    // The terminator must lie within the 30-byte field, which leaves at most 29 characters for the
    // name.
    const void* nul = std::memchr(name, 0, 30);
    if (nul == nullptr) {
      img.error = fault("name without terminator", at + 4);
      return img;
    }
    const std::size_t name_len =
        static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - name);
    r.name.assign(reinterpret_cast<const char*>(name), name_len);
    for (std::size_t k = name_len; k < 30; ++k) {
      if (name[k] != 0) {
        img.error = fault("name not zero-padded", at + 4 + k);
        return img;
      }
    }
    if (bytes[at + 34] != 0 || bytes[at + 35] != 0 || bytes[at + 53] != 0 || bytes[at + 54] != 0 ||
        bytes[at + 55] != 0) {
      img.error = fault("gap or reserved bytes not zero", at);
      return img;
    }
    r.addr = u32_at(bytes, at + 36);
    r.length = u32_at(bytes, at + 40);
    r.dyn_addr = u32_at(bytes, at + 44);
    r.dyn_length = u32_at(bytes, at + 48);
    r.type = bytes[at + 52];
    if (r.type < 1 || r.type > 6) {
      img.error = fault("bad type code", at + 52);
      return img;
    }
    img.records.push_back(r);
    if (r.next == 0) break;
    // Requiring the very next header makes the offset grow on each turn, so a chain cannot loop
    // and must end at a zero or at the bounds check above.
    if (r.next != at + 56) {
      img.error = fault("next does not point at the following header", at);
      return img;
    }
    at = r.next;
  }

  // Files must lie back to back after the last header. Two files of 10 and 5 bytes belong at 112
  // and 122, and the data area must end at 127.
  std::size_t expect_addr = 56 * img.records.size();
  for (std::size_t i = 0; i < img.records.size(); ++i) {
    record& r = img.records[i];
    if (r.addr != expect_addr) {
      img.error = fault("file_addr is not where the previous file ends", 56 * i + 36);
      return img;
    }
    if (static_cast<std::size_t>(r.addr) + r.length > body) {
      img.error = fault("file runs past the data area", 56 * i + 40);
      return img;
    }
    // The sum is taken in 64 bits because two 32-bit values could wrap around and seem to fit. A
    // zero length means no region, and dyn_addr is then not checked.
    if (r.dyn_length != 0 && static_cast<std::uint64_t>(r.dyn_addr) + r.dyn_length > r.length) {
      img.error = fault("dynamic region outside the file", 56 * i + 44);
      return img;
    }
    r.data.assign(bytes.begin() + r.addr, bytes.begin() + r.addr + r.length);
    // dyn_addr counts from the start of the file, not of the image. The markers may overlap: in a
    // region of 7 bytes at 0 the closing one is compared at 3, sharing the percent sign.
    if (r.dyn_length != 0 && (r.data.compare(r.dyn_addr, 4, "/*<%") != 0 ||
                              r.data.compare(r.dyn_addr + r.dyn_length - 4, 4, "%>*/") != 0)) {
      img.error = fault("dynamic region does not run from marker to marker", 56 * i + 44);
      return img;
    }
    expect_addr += r.length;
  }
  if (expect_addr != body) img.error = fault("bytes after the last file", expect_addr);
  return img;
}

std::vector<unsigned char> build(const std::vector<record>& records) {
  std::vector<unsigned char> b;
  std::uint32_t addr = static_cast<std::uint32_t>(56 * records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const record& r = records[i];
    put_u32(b, i + 1 == records.size() ? 0 : static_cast<std::uint32_t>(56 * (i + 1)));
    unsigned char name[30] = {};
    // Cut to 29 characters so that the zeroed array keeps a terminator and its padding.
    std::copy_n(r.name.begin(), r.name.size() < 29 ? r.name.size() : 29, name);
    b.insert(b.end(), name, name + 30);
    b.push_back(0);
    b.push_back(0);
    put_u32(b, addr);
    // The stored length comes from the data itself; the record's own length field is not used.
    put_u32(b, static_cast<std::uint32_t>(r.data.size()));
    put_u32(b, r.dyn_addr);
    put_u32(b, r.dyn_length);
    b.push_back(static_cast<unsigned char>(r.type));
    b.push_back(0);
    b.push_back(0);
    b.push_back(0);
    addr += static_cast<std::uint32_t>(r.data.size());
  }
  for (const record& r : records)
    b.insert(b.end(), r.data.begin(), r.data.end());
  // Summed before the trailer is appended, since the checksum covers only headers and data.
  const std::uint32_t sum = word_sum(b.data(), b.size());
  b.push_back(0xAA);
  b.push_back(0x88);
  put_u32(b, sum);
  b.push_back(0xAA);
  b.push_back(0x88);
  return b;
}

std::string mime_type(unsigned type) {
  static const char* const types[] = {"text/html",  "text/css",  "application/javascript",
                                      "image/jpeg", "image/png", "image/gif"};
  return type >= 1 && type <= 6 ? types[type - 1] : "application/octet-stream";
}

}  // namespace model
