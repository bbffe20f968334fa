// The image inspector's checks: the trailer, the header chain, each record's place, the
// checksum, and the names that may be extracted.
#include "inspect.h"

#include <array>
#include <cstring>

#include "platform.h"

namespace {

bool read_at(FILE* fp, uint64 offset, uint8* out, std::size_t n) {
  if (!seek_to(fp, offset)) return false;
  // A short read counts as a failure, so callers never work on a half-filled buffer.
  return std::fread(out, 1, n, fp) == n;
}

image_fault fault(const char* what, uint64 offset) {
  return image_fault{what, offset};
}

}  // namespace

bool read_header_at(FILE* fp, uint32 index, fsdata_file* rec) {
  uint8 raw[HEADER_SIZE];
  // Widened before the multiplication, so a large index cannot wrap the offset in 32 bits.
  if (!read_at(fp, uint64{index} * HEADER_SIZE, raw, HEADER_SIZE)) return false;
  *rec = parse_header(raw);
  return true;
}

std::string stored_name(const fsdata_file& rec) {
  const char* name = reinterpret_cast<const char*>(rec.file_name);
  // The search is bounded by the field, because a record may lack a terminator; the whole field is
  // then the name.
  const void* nul = std::memchr(name, 0, FILE_NAME_SIZE);
  const std::size_t len = nul == nullptr
                              ? FILE_NAME_SIZE
                              : static_cast<std::size_t>(static_cast<const char*>(nul) - name);
  return std::string(name, len);
}

image_fault check_image(FILE* fp, uint64 size, image_summary* summary) {
  *summary = image_summary{};
  // Must come first: the subtraction below would wrap for a size under 8.
  if (size < TRAILER_SIZE) return fault("image is shorter than its 8-byte trailer", 0);
  const uint64 body = size - TRAILER_SIZE;
  if (body > MAX_IMAGE_OFFSET) return fault("image is larger than 32-bit offsets reach", 0);
  uint8 trailer[TRAILER_SIZE];
  if (!read_at(fp, body, trailer, TRAILER_SIZE)) return fault("cannot read the trailer", body);
  if (trailer[0] != flag1 || trailer[1] != flag2 || trailer[6] != flag1 || trailer[7] != flag2) {
    return fault("trailer missing: the last 8 bytes are not AA 88 <checksum> AA 88", body);
  }
  const uint32 stored_crc = get_u32_le(trailer + 2);

  // Walk the chain. Headers follow one another: `next` of header i is (i + 1) * 56 or 0.
  uint32 count = 0;
  // Until the first record is read nothing is known of the data area, so the trailer is the limit.
  uint64 data_start = body;  // where the first record says the data begins
  if (body > 0) {
    for (uint64 at = 0;;) {
      // If the first file_addr is 112, headers may start at 0 and 56; a third one at 112 would be
      // file data read as a header.
      if (at >= data_start) return fault("header chain runs into the data area", at);
      if (at + HEADER_SIZE > body) return fault("header runs past the end of the data", at);
      fsdata_file rec;
      if (!read_header_at(fp, count, &rec)) return fault("cannot read a header", at);
      if (std::memchr(rec.file_name, 0, FILE_NAME_SIZE) == nullptr) {
        return fault("name has no terminator in its 30 bytes", at + 4);
      }
      if (rec.type < TYPE_MIN || rec.type > TYPE_MAX) {
        return fault("type code is not 1 to 6", at + 52);
      }
      if (count == 0) {
        // The headers fill everything before the data, so the first file_addr has to be a whole,
        // non-zero number of headers.
        if (rec.file_addr < HEADER_SIZE || rec.file_addr % HEADER_SIZE != 0 ||
            rec.file_addr > body) {
          return fault("file_addr is not where the previous file's data ends", at + 36);
        }
        data_start = rec.file_addr;
      }
      ++count;
      if (rec.next == 0) break;
      // The last of these tests alone would refuse every bad link; the ones before it only pick a
      // more exact message. As `next` has to grow by one header each time, the walk ends.
      if (rec.next == at) return fault("next points to its own header", at);
      if (rec.next < at) return fault("next points backwards", at);
      if (rec.next >= body) return fault("next points past the end of the image", at);
      if (rec.next != at + HEADER_SIZE) {
        return fault("next does not point at the header right after it", at);
      }
      at = rec.next;
    }
  }

  // Every record's data follows the previous one's, inside the data area.
  uint64 expect = uint64{HEADER_SIZE} * count;
  // A second pass, since the data area's start depends on the final count. With two files of 10
  // and 5 bytes, file_addr must be 112 and 122, and `expect` ends at 127, which must equal `body`.
  // Exact equality rules out both gaps and overlaps.
  for (uint32 i = 0; i < count; ++i) {
    const uint64 at = uint64{HEADER_SIZE} * i;
    fsdata_file rec;
    if (!read_header_at(fp, i, &rec)) return fault("cannot read a header", at);
    if (rec.file_addr != expect) {
      return fault("file_addr is not where the previous file's data ends", at + 36);
    }
    if (expect + rec.file_length > body) return fault("file data runs past the data area", at + 40);
    // The region is relative to its file, and dyn_addr is not looked at when dyn_length is 0. The
    // sum is made in 64 bits so that it cannot wrap.
    if (rec.dyn_length != 0 && uint64{rec.dyn_addr} + rec.dyn_length > rec.file_length) {
      return fault("dynamic region lies outside its file", at + 44);
    }
    expect += rec.file_length;
  }
  if (expect != body) return fault("bytes between the last file and the trailer", expect);

  // The checksum over every byte before the trailer.
  std::array<uint8, 65536> buffer;
  uint32 crc = 0;
  uint64 summed = 0;
  if (!seek_to(fp, 0)) return fault("cannot read the image", 0);
  if (!sum_stream(fp, body, buffer.data(), buffer.size(), &crc, &summed)) {
    return fault("cannot read the image", summed);
  }
  // The checksum sits after the trailer's two flag bytes, hence the offset.
  if (crc != stored_crc) return fault("trailer checksum does not match the image", body + 2);

  // Filled in only once every check has passed; after a fault the summary stays all zero.
  summary->records = count;
  summary->data_bytes = body - uint64{HEADER_SIZE} * count;
  summary->checksum = crc;
  return image_fault{};
}

std::string unsafe_name_reason(const std::string& name) {
  if (name.size() < 2 || name[0] != '/') return "does not start with \"/\" and a name";
  std::size_t parts = 0;
  // `<=` lets a trailing "/" be seen: for "/img/" the second round starts at 5, the name's size,
  // and finds an empty part.
  for (std::size_t start = 1; start <= name.size();) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part.empty()) return "has an empty part";
    if (part == "." || part == "..") return "has a \".\" or \"..\" part";
    for (const char c : part) {
      // Where char is signed, bytes from 0x80 up would be negative and count as control characters
      // without this cast.
      const auto u = static_cast<unsigned char>(c);
      if (c == '\\' || c == ':' || u < 0x20 || u == 0x7F) {
        return "holds a \"\\\", a \":\" or a control character";
      }
    }
    ++parts;
    start = end + 1;
  }
  if (parts > 2) return "has more than two parts";
  return std::string();
}
