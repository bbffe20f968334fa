// Fuzz target: classification of any name against a table of what each name must give.
#include "content_rules.h"

#include <cstdlib>
#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8* data, std::size_t size) {
  // The length is handed over as a uint16, so a longer input would be cut and the two sides would
  // judge different names.
  if (size > 0xFFFF) return 0;
  static const std::map<std::string, uint8> model = {
      {".html", 1}, {".HTML", 1}, {".css", 2}, {".CSS", 2}, {".js", 3},  {".JS", 3},
      {".jpg", 4},  {".JPG", 4},  {".png", 5}, {".PNG", 5}, {".gif", 6}, {".GIF", 6},
  };
  const std::string name(reinterpret_cast<const char*>(data), size);
  // The suffix starts at the first dot, so "a.min.js" looks up ".min.js" and must give 255; a name
  // without a dot must give 0.
  const std::size_t dot = name.find('.');
  uint8 want = 0;
  if (dot != std::string::npos) {
    const auto it = model.find(name.substr(dot));
    want = it == model.end() ? 255 : it->second;
  }
  if (get_file_type(name.data(), static_cast<uint16>(size)) != want) std::abort();
  return 0;
}
