// The image serve answers from: read and checked once per version of the file, and the policy
// of when to read it again; every use of the read-side library by serve goes through here.
#ifndef KUV_WEB_COMPANION_SERVE_IMAGE_H
#define KUV_WEB_COMPANION_SERVE_IMAGE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "file_identity.h"
#include "file_memory.h"
#include "kuv_web_reader.h"

// One version of the image, read whole into memory, checked and never changed afterwards. The
// memory is a memory file where the system has one, so that large bodies go to the socket from
// it without a copy (serve's send); once that has happened its pages may still be queued in a
// socket after the response, so that memory is never reused for another image.
struct loaded_image {
  std::unique_ptr<file_memory> memory;
  kwr_image img{};
  mutable std::atomic<bool> sent_from_file{false};
};
using image_ptr = std::shared_ptr<const loaded_image>;

// The memory of an image that is no longer served, kept for the next one: touching fresh memory
// costs a large image more than reading it does (a 64 MiB image took 53 ms of page faults on
// top of 41 ms of reading and 12 ms of summing). An image is let go on whichever thread held
// it last, so the spare has a lock of its own.
struct spare_memory {
  std::mutex lock;
  std::unique_ptr<file_memory> memory;
};

struct load_result {
  image_ptr image;
  file_identity stamp;  // of the file that was read, or of what the path named
  std::string error;    // empty when image is set
  bool settled = true;  // false when the file could not be read (yet): try again next time
};

// Reads the image at `path` through one open file and checks the copy in memory, which is all
// that is ever served. Its trailer and header chain are checked in the file first, so that a
// file that is no image (a large one by mistake) is refused without being read whole.
load_result load_image(const std::string& path, const std::shared_ptr<spare_memory>& spare);

// A file of the image: its checked header and its parts around the dynamic region. False when
// the image holds no file of that name.
struct served_file {
  kwr_file file;
  kwr_parts parts;
};
bool find_file(const loaded_image& image, const std::string& name, served_file* out);

// Which image is served, and when the file is read again: whenever what the path names has
// another stamp than the file last read or refused.
struct image_source {
  image_ptr image;         // the last good image
  file_identity tried;     // the file behind `image`, or the last one refused
  file_identity reported;  // the last file whose failure was told
};
// Brings `source` up to date with `now`, the stamp of what the path names, calling `load` when
// it differs from the file last tried. Returns the message to tell (empty: nothing to tell):
// a reload, or once per file, why it is refused while the last good image stays. A file that
// could not be opened or read (missing for now, or still held by the builder on Windows) is
// tried again at the next call. `shown` is the image's path as messages print it.
std::string refresh_image(image_source& source, const file_identity& now,
                          const std::function<load_result()>& load, const std::string& shown);

#endif
