// The image inspector's checks: whether an image is whole and consistent, and which stored
// names are safe to extract.
#ifndef KUV_WEB_INSPECT_H
#define KUV_WEB_INSPECT_H

#include <cstdio>
#include <string>

#include "image_format.h"

struct image_summary {
  uint32 records;     // headers in the chain
  uint64 data_bytes;  // bytes of the data area
  uint32 checksum;    // as the trailer holds it (and as it was recomputed)
};

struct image_fault {
  std::string what;  // empty when the image is valid
  uint64 offset;
};

// Checks the image of `size` bytes open in `fp`: the trailer, the header chain from offset 0,
// every record's place, and the checksum over every byte before the trailer. Reads only inside
// the image and keeps nothing per record, so any file, however damaged, is checked in bounded
// memory. Returns the first fault found, in the order listed.
image_fault check_image(FILE* fp, uint64 size, image_summary* summary);

// Reads header i of an image already checked; false on a read failure.
bool read_header_at(FILE* fp, uint32 index, fsdata_file* rec);

// The stored name as text of its own: up to the terminator.
std::string stored_name(const fsdata_file& rec);

// Empty when `name` is a plain relative path of one or two parts after its leading "/"
// ("/index.html", "/img/logo.png"), otherwise why it may not be extracted.
std::string unsafe_name_reason(const std::string& name);

#endif
