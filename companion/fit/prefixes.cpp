// fit: the folders and name prefixes that scripts build paths into ("'images/logos/' + name").
// The script names no file, so fit cannot rewrite each name it makes: where the files under
// such a prefix move, they all move under one new prefix and keep the rest of their names, and
// the script's string becomes the new prefix.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "content_rules.h"
#include "fit_parts.h"
#include "image_format.h"

namespace {

// Whether a script's string as written may start a path: it names a folder ("img/",
// "../logos/") or a folder and the start of a name that ends in a separator ("img/icon-").
bool written_like_prefix(std::string_view value) {
  const std::size_t slash = value.rfind('/');
  if (slash == std::string_view::npos) return false;
  if (value.find_first_not_of("./") == std::string_view::npos) return false;
  const std::string_view name = value.substr(slash + 1);
  return name.empty() || (name.size() >= 2 && (name.back() == '-' || name.back() == '_'));
}

// Whether a script's string, resolved, is a prefix of the site: a folder of it, or the start of
// names in one.
bool prefix_like(const site& s, const std::string& p) {
  if (p.empty() || s.index.count(p) != 0) return false;
  if (p.back() == '/') return s.folders.count(p.substr(0, p.size() - 1)) != 0;
  return true;
}

// The new prefix for the files under `old` ("images/foreignlogos/" -> "images/foreignlogos_"):
// the first-level folder, then the rest of the prefix with its "/"s folded, made short enough
// for the longest rest of a name. "" when no prefix fits them all.
std::string new_prefix(const site& s, const std::string& old, const std::vector<std::size_t>& under,
                       const std::set<std::string>& kept) {
  std::string folder;
  std::string name = old;
  const std::size_t slash = old.find('/');
  if (slash != std::string::npos) {
    folder = folder_part(old.substr(0, slash)).substr(1) + "/";
    name = old.substr(slash + 1);
  }
  std::string folded = plain(name);
  std::size_t longest = 0;
  for (const std::size_t i : under)
    longest = std::max(longest, s.files[i].path.size() - old.size());
  const std::size_t used = 1 + folder.size() + longest;
  if (used > MAX_NAME_LENGTH) return "";
  const std::size_t room = MAX_NAME_LENGTH - used;
  if (folded.size() > room) {
    if (room < 2) return "";
    // Cut short, keeping the separator it ends in.
    folded.erase(room - 1, folded.size() - room);
  }
  std::string prefix = folder + folded;
  std::set<std::string> names;
  for (const std::size_t i : under) {
    const std::string stored = "/" + prefix + s.files[i].path.substr(old.size());
    const std::string key = case_key(stored);
    // The rest of the name must make a name that fits, and clash with nothing.
    if (!stored_name_fits(stored) || packed_type(stored) != s.files[i].type) return "";
    if (!names.insert(key).second) return "";
    if (kept.count(key) != 0 && stored != "/" + s.files[i].path) return "";
  }
  return prefix;
}

}  // namespace

std::vector<std::size_t> files_under(const site& s, std::string_view prefix) {
  std::vector<std::size_t> out;
  for (auto it = s.index.lower_bound(std::string(prefix));
       it != s.index.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    const site_file& f = s.files[it->second];
    if (f.type != 0 && f.left_out.empty()) out.push_back(it->second);
  }
  return out;
}

built_prefixes plan_prefixes(site& s, const std::vector<std::vector<found_ref>>& refs) {
  // The prefixes the scripts' strings may mean: against their own file's folder, and the top.
  std::set<std::string> candidates;
  for (std::size_t k = 0; k < refs.size(); ++k) {
    const site_file& f = s.files[k];
    for (const found_ref& r : refs[k]) {
      if (r.kind != ref_kind::js || !r.prefix) continue;
      const std::string value = percent_decode(std::string_view(f.content).substr(r.at, r.length));
      if (value.find_first_of("?#:") != std::string::npos || !written_like_prefix(value)) continue;
      const std::string own = resolve_path(folder_of(f.path), value);
      if (prefix_like(s, own)) candidates.insert(own);
      const std::string top = resolve_path("", value);
      if (prefix_like(s, top)) candidates.insert(top);
    }
  }
  built_prefixes plan;
  if (candidates.empty()) return plan;

  // Which files move when nothing is planned; the names that stay as they are.
  assign_names(s);
  std::set<std::string> kept;
  for (const site_file& f : s.files) {
    if (!f.stored.empty() && f.stored == "/" + f.path) kept.insert(case_key(f.stored));
  }
  std::vector<std::string> pinned(s.files.size());
  std::set<std::string> given;  // the pinned names' case keys
  for (const std::string& p : candidates) {
    const std::vector<std::size_t> under = files_under(s, p);
    bool moves = false;
    for (const std::size_t i : under)
      moves = moves || s.files[i].stored != "/" + s.files[i].path;
    if (!moves) continue;
    std::string prefix = new_prefix(s, p, under, kept);
    for (const std::size_t i : under) {
      // A file under two prefixes can keep only one of them, and two prefixes no name.
      const std::string key = case_key("/" + prefix + s.files[i].path.substr(p.size()));
      if (!pinned[i].empty() || given.count(key) != 0) prefix.clear();
    }
    for (const std::size_t i : under) {
      if (prefix.empty()) break;
      pinned[i] = "/" + prefix + s.files[i].path.substr(p.size());
      given.insert(case_key(pinned[i]));
    }
    plan[p] = prefix;
  }
  for (std::size_t i = 0; i < s.files.size(); ++i)
    s.files[i].stored = pinned[i];
  return plan;
}
