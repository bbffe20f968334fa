// The block checksum: worked values, partial words, wrap-around and any split into blocks.
#include "main.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "reference_model.h"

namespace {

// The length comes from the string, so NUL bytes inside it count; `in_crc` carries the sum of
// earlier blocks.
uint32 sum_of(const std::string& s, uint32 in_crc = 0) {
  return generate_CRC_512(reinterpret_cast<const uint8*>(s.data()), static_cast<int>(s.size()),
                          in_crc);
}

TEST(BlockChecksum, WorkedValues) {
  EXPECT_EQ(sum_of("abc"), 6513249u);
  EXPECT_EQ(sum_of("abc"), 0x00636261u);
  // Two little-endian words added: 0x64636261 + 0x68676665.
  EXPECT_EQ(sum_of("abcdefgh"), 0xCCCAC8C6u);
  EXPECT_EQ(static_cast<int32_t>(sum_of("abcdefgh")), -859125562);
  EXPECT_EQ(sum_of(""), 0u);
}

TEST(BlockChecksum, StartsFromTheRunningSum) {
  EXPECT_EQ(sum_of("", 77), 77u);
  EXPECT_EQ(sum_of("abc", 1), 6513250u);
  // 0xFFFFFFFF + 1 wraps to 0; the explicit length 8 keeps the literal's NUL bytes.
  EXPECT_EQ(sum_of(std::string("\xff\xff\xff\xff\x01\x00\x00\x00", 8)), 0u);  // wraps
  EXPECT_EQ(sum_of("\x01", 0xFFFFFFFFu), 0u);
}

TEST(BlockChecksum, LastOneToFourBytesMakeAZeroPaddedWord) {
  std::string bytes;
  // Bytes 0xF0 to 0xFC all have the top bit set, so adding them as signed chars would change the
  // sum.
  for (int i = 0; i < 13; ++i)
    bytes += static_cast<char>(0xF0 + i);
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    SCOPED_TRACE("length " + std::to_string(n));
    EXPECT_EQ(sum_of(bytes.substr(0, n)),
              model::word_sum(reinterpret_cast<const unsigned char*>(bytes.data()), n));
  }
}

TEST(BlockChecksum, BlocksOf512GiveTheOnePassSum) {
  std::mt19937 rng(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp): a fixed seed keeps it repeatable
  // Five full blocks and a 3-byte tail: 512 is a multiple of 4, so only the tail's word is padded
  // and the words fall as in one pass.
  std::string bytes(5 * 512 + 3, '\0');
  for (char& c : bytes)
    c = static_cast<char>(rng());
  uint32 crc = 0;
  for (std::size_t at = 0; at < bytes.size(); at += 512) {
    crc = sum_of(bytes.substr(at, 512), crc);
  }
  EXPECT_EQ(crc,
            model::word_sum(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

}  // namespace
