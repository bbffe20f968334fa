// Names made safe for a terminal (control bytes, broken UTF-8 and the characters that reorder
// text become visible escapes), and the listing line that shows them.
#include "printable.h"

#include <cstddef>
#include <cstdint>

namespace {

// The characters that pass as valid UTF-8 but still act on the terminal or on the text's
// order: the C1 controls and the bidirectional embeddings, overrides and isolates.
bool acts_on_terminal(long cp) {
  return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

void put_escape(std::string& out, std::uint8_t b) {
  static const char hex[] = "0123456789abcdef";
  out += "\\x";
  out += hex[b >> 4];
  out += hex[b & 15];
}

}  // namespace

std::string printable_name(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F) {
        put_escape(out, b);
      } else if (b == '\\') {
        out += "\\\\";
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    const std::size_t start = i;
    const long cp = next_code_point(bytes, &i);
    if (cp < 0) {
      // A byte outside any well-formed sequence; the next byte is looked at afresh.
      put_escape(out, b);
      ++i;
      continue;
    }
    const std::string_view seq = bytes.substr(start, i - start);
    if (acts_on_terminal(cp)) {
      for (const char c : seq)
        put_escape(out, static_cast<std::uint8_t>(c));
    } else {
      out += seq;
    }
  }
  return out;
}

long next_code_point(std::string_view s, std::size_t* at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(*at);
  std::size_t extra = 0;
  long cp = 0;
  long least = 0;
  if (b < 0x80) {
    ++*at;
    return b;
  } else if (b >= 0xC2 && b <= 0xDF) {
    extra = 1, cp = b & 0x1F, least = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2, cp = b & 0x0F, least = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3, cp = b & 0x07, least = 0x10000;
  } else {
    return -1;
  }
  if (s.size() - *at <= extra) return -1;
  for (std::size_t k = 1; k <= extra; ++k) {
    if ((byte(*at + k) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (byte(*at + k) & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  *at += extra + 1;
  return cp;
}

std::string listing_line(int type, std::string_view stored_name, std::uint32_t file_addr,
                         std::uint32_t file_length, std::uint32_t dyn_addr,
                         std::uint32_t dyn_length) {
  std::string line = std::to_string(type);
  line += ',';
  line += printable_name(stored_name);
  for (const std::uint32_t value : {file_addr, file_length, dyn_addr, dyn_length}) {
    line += ',';
    line += std::to_string(value);
  }
  line += '\n';
  return line;
}
