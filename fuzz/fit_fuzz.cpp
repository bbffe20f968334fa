// Fuzz target: fit's stages on any page, style sheet or script. Every reference
// found lies inside the file, none is empty and none overlaps another (the rewrite replaces
// them one after the other); and a page that is the whole site, where nothing moved, comes out
// of the rewrite byte for byte.
//
// Input: byte 0 chooses the file's kind (html, css or js); the rest is the file.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fit_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr const char* names[] = {"index.html", "style.css", "app.js"};
  site_file f;
  f.path = names[data[0] % 3];
  f.content.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  f.type = packed_type(f.path);

  const std::vector<found_ref> refs = find_refs(f);
  std::size_t end = 0;
  for (const found_ref& r : refs) {
    if (r.length == 0 || r.at < end || r.at + r.length > f.content.size()) std::abort();
    end = r.at + r.length;
  }

  site s;
  s.files.push_back(f);
  s.index[f.path] = 0;
  const std::vector<std::vector<found_ref>> all = {refs};
  plan_carried(s, all);
  const built_prefixes prefixes = plan_prefixes(s, all);
  assign_names(s);
  if (s.files[0].stored != "/" + f.path) std::abort();
  file_changes changes = decide_changes(s, s.files[0], refs, prefixes, 8192);
  if (apply_changes(s.files[0], changes) != f.content) std::abort();
  return 0;
}
