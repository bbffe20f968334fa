// Fuzz target: a name shown by printable_name must hold nothing that acts on a terminal, and
// undoing its escapes must give the name back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "printable.h"

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The code point of the well-formed UTF-8 sequence at s[i], advancing i; -1 when there is none.
long decode(const std::string& s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  std::size_t n = 0;
  long cp = 0;
  if (b(0) >= 0xC0 && b(0) < 0xE0) {
    n = 2;
    cp = b(0) & 0x1F;
  } else if (b(0) >= 0xE0 && b(0) < 0xF0) {
    n = 3;
    cp = b(0) & 0x0F;
  } else if (b(0) >= 0xF0 && b(0) < 0xF8) {
    n = 4;
    cp = b(0) & 0x07;
  } else {
    return -1;
  }
  if (s.size() - i < n) return -1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  const long least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += n;
  return cp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const std::string shown = printable_name(name);
  std::string back;
  for (std::size_t i = 0; i < shown.size();) {
    const auto c = static_cast<unsigned char>(shown[i]);
    if (c == '\\') {
      if (i + 1 < shown.size() && shown[i + 1] == '\\') {
        back += '\\';
        i += 2;
        continue;
      }
      if (i + 3 >= shown.size() || shown[i + 1] != 'x') std::abort();
      const int hi = hex_digit(shown[i + 2]);
      const int lo = hex_digit(shown[i + 3]);
      if (hi < 0 || lo < 0) std::abort();
      back += static_cast<char>(hi * 16 + lo);
      i += 4;
    } else if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) std::abort();
      back += shown[i++];
    } else {
      const std::size_t start = i;
      const long cp = decode(shown, i);
      if (cp < 0 || cp < 0xA0 || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) {
        std::abort();
      }
      back += shown.substr(start, i - start);
    }
  }
  if (back != name) std::abort();
  return 0;
}
