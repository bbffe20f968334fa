// The dynamic-region search over content read block by block: one pass over each block, from one
// '%' to the next, with the last three bytes of a block kept in front of the next one.
#include "region_search.h"

#include <cstring>

#include "text.h"

namespace {

constexpr char OPEN_MARKER[] = "/*<%";
constexpr char CLOSE_MARKER[] = "%>*/";

}  // namespace

void region_search_start(region_search& s) {
  s = region_search{};
}

bool region_search_feed(region_search& s, uint8* buffer, std::size_t n) {
  if (s.ended) return false;
  uint8* joined = buffer + REGION_KEEP - s.kept_len;
  std::memcpy(joined, s.kept, s.kept_len);
  std::size_t len = s.kept_len + n;
  const uint64 base = s.next - s.kept_len;
  joined[len] = 0;
  // Every marker holds exactly one '%': the opening one as its last byte, the closing one as
  // its first. '%' is rare in web content, so the pass jumps from one to the next.
  const char* text = reinterpret_cast<const char*>(joined);
  for (const char* p = text;;) {
    const char* q = find_char_or_nul(p, '%');
    const auto i = static_cast<std::size_t>(q - text);
    if (i == len) break;
    if (*q == '\0') {
      len = i;
      s.ended = true;
      break;
    }
    p = q + 1;
    if (!s.have_open) {
      if (i < REGION_KEEP || std::memcmp(q - REGION_KEEP, OPEN_MARKER, REGION_KEEP) != 0) continue;
      s.have_open = true;
      s.open_at = base + i - REGION_KEEP;
    }
    // The closing marker may share the opening one's '%'; one cut by the end of the block is
    // whole in the next search, which starts with the kept bytes.
    if (len - i >= MARKER_SIZE && std::memcmp(q, CLOSE_MARKER, MARKER_SIZE) == 0) {
      s.have_close = true;
      s.close_at = base + i;
      s.ended = true;
      return false;
    }
  }
  s.kept_len = len < REGION_KEEP ? len : REGION_KEEP;
  std::memcpy(s.kept, joined + len - s.kept_len, s.kept_len);
  s.next = base + len;
  return !s.ended;
}

void region_search_result(const region_search& s, uint32* dyn_add, uint32* dyn_len) {
  if (s.have_open && s.have_close) {
    *dyn_add = static_cast<uint32>(s.open_at);
    *dyn_len = static_cast<uint32>(s.close_at - s.open_at + MARKER_SIZE);
  } else {
    *dyn_add = 0;
    *dyn_len = 0;
  }
}

void find_region_in_file(FILE* fp, uint64 length, uint8* buffer, std::size_t block, uint32* dyn_add,
                         uint32* dyn_len) {
  region_search s;
  region_search_start(s);
  for (uint64 left = length; left > 0;) {
    const std::size_t want = left < block ? static_cast<std::size_t>(left) : block;
    const std::size_t got = std::fread(buffer + REGION_KEEP, 1, want, fp);
    if (got == 0) break;
    left -= got;
    if (!region_search_feed(s, buffer, got)) break;
  }
  region_search_result(s, dyn_add, dyn_len);
}
