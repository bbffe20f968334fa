// The tests' own reference model of the image format, written from the format's description
// alone and sharing no code with the builder, the companion or the read-side library: it reads
// an image (the header chain and the trailer), builds the image that records must make, and
// names the MIME type of each type code. Expected values of the tests come from here.
#ifndef KUV_WEB_TESTS_REFERENCE_MODEL_H
#define KUV_WEB_TESTS_REFERENCE_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

namespace model {

struct record {
  std::uint32_t next = 0;
  std::string name;
  std::uint32_t addr = 0;
  std::uint32_t length = 0;
  std::uint32_t dyn_addr = 0;
  std::uint32_t dyn_length = 0;
  unsigned type = 0;
  std::string data;  // the record's bytes in the data area
};

struct image {
  std::string error;  // empty when the image is whole and consistent
  std::vector<record> records;
  std::uint32_t checksum = 0;  // as stored in the trailer
};

// Reads an image; every fault found goes into `error`, with its offset.
image parse(const std::vector<unsigned char>& bytes);

// Wrap-around sum of little-endian 32-bit words, the last one zero-padded.
std::uint32_t word_sum(const unsigned char* p, std::size_t n);

// Builds the bytes an image must have for these records, in this order (file_addr and next
// are worked out here; the other fields are taken as given).
std::vector<unsigned char> build(const std::vector<record>& records);

// The MIME type a web server sends for a type code ("text/html" for 1), and
// "application/octet-stream" outside 1..6.
std::string mime_type(unsigned type);

}  // namespace model

#endif
