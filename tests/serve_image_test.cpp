// serve's reload policy without HTTP: which image is served and what is told, for a sequence of
// file stamps and loads that succeed, fail or cannot read the file yet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serve_image.h"

namespace {

// The image with no files: its trailer alone.
const unsigned char EMPTY_IMAGE[] = {0xAA, 0x88, 0, 0, 0, 0, 0xAA, 0x88};

image_ptr good_image() {
  auto image = std::make_shared<loaded_image>();
  EXPECT_EQ(kwr_open_memory(&image->img, EMPTY_IMAGE, sizeof EMPTY_IMAGE, nullptr), KWR_OK);
  return image;
}

file_identity stamp(std::int64_t modified) {
  file_identity s;
  s.exists = true;
  s.size = 8;
  s.modified = modified;
  return s;
}

enum class outcome { none, good, refused, unreadable };

TEST(ServeImage, ReloadsAChangedFileAndTellsEachFailureOnce) {
  const image_ptr first = good_image();
  const image_ptr second = good_image();
  image_source source;
  source.image = first;
  source.tried = stamp(1);
  struct {
    const char* label;
    std::int64_t now;
    outcome load;  // what the load gives, or none when it must not be called
    const char* told;
    image_ptr served;
  } steps[] = {
      {"the same file", 1, outcome::none, "", first},
      {"another file that is no image", 2, outcome::refused,
       "out/x.bin changed: bad trailer at offset 0; still serving the last good image", first},
      {"that file again", 2, outcome::none, "", first},
      {"a file that cannot be opened yet", 3, outcome::unreadable,
       "out/x.bin changed: cannot be opened as a file; still serving the last good image", first},
      {"tried again, told no more", 3, outcome::unreadable, "", first},
      {"now it can be read", 3, outcome::good,
       "reloaded out/x.bin: 0 files, 0 bytes of data, CRC:0", second},
      {"read, not tried again", 3, outcome::none, "", second},
      {"back to the file that was refused", 2, outcome::refused,
       "out/x.bin changed: bad trailer at offset 0; still serving the last good image", second},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    int calls = 0;
    const std::string told = refresh_image(
        source, stamp(step.now),
        [&] {
          ++calls;
          load_result r;
          r.stamp = stamp(step.now);
          if (step.load == outcome::good) r.image = second;
          if (step.load == outcome::refused) r.error = "bad trailer at offset 0";
          if (step.load == outcome::unreadable) {
            r.error = "cannot be opened as a file";
            r.settled = false;
          }
          return r;
        },
        "out/x.bin");
    EXPECT_EQ(calls, step.load == outcome::none ? 0 : 1);
    EXPECT_EQ(told, step.told);
    EXPECT_EQ(source.image, step.served);
  }
}

}  // namespace
