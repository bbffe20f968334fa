// fit: the data files that scripts load ("fetch('_static/glossary.json')"). The builder packs
// no such type, but fetch, XMLHttpRequest and jQuery's JSON calls do not look at the type a
// response is served with: the file is carried under the type of a script, its bytes as they
// are, and the script's string names it there.
#include <string>
#include <vector>

#include "fit_parts.h"

bool script_data(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return false;
  }
  const std::string ext = lower_ascii(path.substr(dot));
  return ext == ".json" || ext == ".txt" || ext == ".xml" || ext == ".csv" || ext == ".tsv";
}

void plan_carried(site& s, const std::vector<std::vector<found_ref>>& refs) {
  for (std::size_t k = 0; k < refs.size(); ++k) {
    const std::string dir = folder_of(s.files[k].path);
    for (const found_ref& r : refs[k]) {
      if (r.kind != ref_kind::js) continue;
      const std::string_view raw = std::string_view(s.files[k].content).substr(r.at, r.length);
      const std::string_view path_part = raw.substr(0, raw.find_first_of("?#"));
      if (path_part.empty() || is_absolute_url(raw) ||
          path_part.find_first_of(" \t\n<>{}|\\^\"'") != std::string_view::npos) {
        continue;
      }
      const std::string path = percent_decode(path_part);
      for (const std::string& from : {dir, std::string()}) {
        const auto it = s.index.find(resolve_path(from, path));
        if (it == s.index.end()) continue;
        site_file& f = s.files[it->second];
        if (f.type == 0 && f.left_out.empty() && script_data(f.path) &&
            f.content.size() <= MAX_CARRIED) {
          f.type = 3;
          f.carried = true;
        }
        break;
      }
    }
  }
}
