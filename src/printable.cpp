// Names made safe for a terminal: control bytes, broken UTF-8 and the characters that reorder
// text become visible escapes.
#include "printable.h"

#include <cstddef>
#include <cstdint>

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the byte there starts none.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
  const std::uint8_t b = byte(0);
  std::size_t n = 0;
  // The first continuation byte's range depends on the lead byte: that rules out overlong
  // forms, surrogates and code points past U+10FFFF.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
  }
  return n;
}

// The characters that pass as valid UTF-8 but still act on the terminal or on the text's
// order: the C1 controls and the bidirectional embeddings, overrides and isolates.
bool acts_on_terminal(std::string_view seq) {
  const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(seq[k]); };
  if (seq.size() == 2) return at(0) == 0xC2 && at(1) <= 0x9F;
  if (seq.size() != 3 || at(0) != 0xE2) return false;
  if (at(1) == 0x80) return at(2) >= 0xAA && at(2) <= 0xAE;  // U+202A .. U+202E
  if (at(1) == 0x81) return at(2) >= 0xA6 && at(2) <= 0xA9;  // U+2066 .. U+2069
  return false;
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
    const std::size_t n = utf8_sequence(bytes, i);
    if (n == 0) {
      // A byte outside any well-formed sequence; the next byte is looked at afresh.
      put_escape(out, b);
      ++i;
      continue;
    }
    const std::string_view seq = bytes.substr(i, n);
    if (acts_on_terminal(seq)) {
      for (const char c : seq)
        put_escape(out, static_cast<std::uint8_t>(c));
    } else {
      out += seq;
    }
    i += n;
  }
  return out;
}
