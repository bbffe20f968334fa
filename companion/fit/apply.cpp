// fit, the third stage: a file's rewrite and inline changes made, in place order, unless they
// would make or break a marker of the page's dynamic region.
#include <cstring>
#include <string>
#include <vector>

#include "fit_parts.h"
#include "region_search.h"

region region_of(std::string_view content) {
  std::vector<uint8> buffer(REGION_KEEP + content.size() + 1);
  std::memcpy(buffer.data() + REGION_KEEP, content.data(), content.size());
  region_search s;
  region_search_start(s);
  region_search_feed(s, buffer.data(), content.size());
  uint32 at = 0;
  uint32 length = 0;
  region_search_result(s, &at, &length);
  return region{at, std::size_t{at} + length};
}

std::string apply_changes(const site_file& f, file_changes& c) {
  const std::string_view content = f.content;
  std::string out;
  std::size_t from = 0;
  bool any = false;
  for (const change& e : c.changes) {
    if (e.kind == change_kind::report) continue;
    any = true;
    out.append(content.substr(from, e.at - from));
    out += e.to;
    from = e.at + e.length;
  }
  if (!any) return f.content;
  out.append(content.substr(from));
  // No rewrite may make or break a marker: the region must come out the same bytes.
  const region before = c.reg;
  const region after = region_of(out);
  if (content.substr(before.begin, before.end - before.begin) !=
      std::string_view(out).substr(after.begin, after.end - after.begin)) {
    c.region_kept = true;
    return f.content;
  }
  return out;
}
