// fit: one file's references made right. A reference keeps its bytes while it still reaches its
// file from where both now stand; otherwise only its path changes (query and fragment stay), or
// a small file it names is inlined. The page's dynamic region is never touched.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fit_parts.h"
#include "printable.h"
#include "region_search.h"

namespace {

struct edit {
  std::size_t at;
  std::size_t length;
  std::string text;
};

std::string base64(std::string_view data) {
  constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto byte = [&](std::size_t i) -> unsigned {
    return i < data.size() ? static_cast<unsigned char>(data[i]) : 0u;
  };
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += i + 1 < data.size() ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < data.size() ? digits[v & 63] : '=';
  }
  return out;
}

// The region the builder keeps for the device to fill, found by the builder's own search.
// Empty when there is none.
struct region {
  std::size_t begin = 0;
  std::size_t end = 0;
};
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

// The file a resolved path names: the file itself, or the index.html of a folder.
const site_file* file_at(const site& s, const std::string& path) {
  auto it = s.index.find(path);
  if (it != s.index.end()) return &s.files[it->second];
  std::string index = path;
  if (!index.empty() && index.back() != '/') {
    if (s.folders.count(index) == 0) return nullptr;
    index += '/';
  }
  it = s.index.find(index + "index.html");
  return it == s.index.end() ? nullptr : &s.files[it->second];
}

// Whether a resolved path in the new layout names the stored name `stored` ("/a/b.html").
bool lands_on(const std::string& path, const std::string& stored) {
  const std::string name = stored.substr(1);
  if (path == name) return true;
  if (path.empty() || path.back() == '/') return path + "index.html" == name;
  return path + "/index.html" == name;
}

std::string shown(std::string_view s) {
  return printable_name(s);
}

bool moved(const site_file& f) {
  return f.stored != "/" + f.path;
}

}  // namespace

std::string rewrite_file(const site& s, const site_file& f, std::uint64_t inline_limit,
                         fit_result* r) {
  std::vector<found_ref> refs;
  if (f.type == 1) {
    scan_html(f.content, &refs);
  } else if (f.type == 2) {
    scan_css(f.content, 0, false, &refs);
  } else if (f.type == 3) {
    scan_js(f.content, 0, &refs);
  }
  std::sort(refs.begin(), refs.end(),
            [](const found_ref& a, const found_ref& b) { return a.at < b.at; });

  const std::string old_dir = folder_of(f.path);
  const std::string new_dir = folder_of(f.stored.substr(1));
  // <base href>: the first one counts; it resolves every other reference of the page.
  bool has_base = false;
  bool base_outside = false;
  std::string base_dir = old_dir;
  for (const found_ref& ref : refs) {
    if (!ref.base) continue;
    const std::string value =
        decode_entities(std::string_view(f.content).substr(ref.at, ref.length));
    has_base = true;
    std::string resolved;
    if (is_absolute_url(value) || !resolve_path(old_dir, percent_decode(value), &resolved)) {
      base_outside = true;
    } else {
      base_dir = folder_of(resolved);
    }
    break;
  }

  const region reg = region_of(f.content);
  std::vector<edit> edits;
  std::vector<std::string> lines;
  std::size_t rewritten = 0;
  std::size_t inlined = 0;
  std::size_t line = 1;
  std::size_t counted = 0;
  const std::string_view content = f.content;
  for (const found_ref& ref : refs) {
    if (ref.base) continue;
    for (; counted < ref.at; ++counted) {
      if (content[counted] == '\n') ++line;
    }
    const std::string_view raw = content.substr(ref.at, ref.length);
    const std::size_t raw_path_len = std::min(raw.find_first_of("?#"), raw.size());
    const std::string value = ref.in_attribute ? decode_entities(raw) : std::string(raw);
    const std::string path_part = value.substr(0, value.find_first_of("?#"));
    if (path_part.empty() || is_absolute_url(value)) continue;
    if (ref.kind == ref_kind::js &&
        path_part.find_first_of(" \t\n<>{}|\\^\"'") != std::string::npos) {
      continue;
    }
    const std::string path = percent_decode(path_part);
    const bool rooted = path[0] == '/';
    const std::string where = shown(f.path) + ":" + std::to_string(line);

    // Where the reference leads in the site as it was.
    const site_file* target = nullptr;
    bool from_root = false;  // a script's string that resolved against the top, not its file
    std::string resolved;
    if (ref.kind == ref_kind::js) {
      if (resolve_path(old_dir, path, &resolved)) target = file_at(s, resolved);
      if (target == nullptr && !rooted && resolve_path("", path, &resolved)) {
        target = file_at(s, resolved);
        from_root = target != nullptr;
      }
      if (target == nullptr) continue;
      if (target->type != 0 && target->left_out.empty() && !moved(*target)) continue;
    } else {
      if (has_base && base_outside && !rooted) continue;
      if (!resolve_path(has_base ? base_dir : old_dir, path, &resolved)) continue;
      target = file_at(s, resolved);
      if (target == nullptr) {
        ++r->unresolved;  // a reference to nothing stays one, whatever is rewritten
        lines.push_back("unresolved: " + where + ": " + shown(raw));
        continue;
      }
    }

    const bool in_region = reg.end > 0 && ref.at < reg.end && ref.at + ref.length > reg.begin;
    edit e{ref.at, raw_path_len, ""};
    if (!target->left_out.empty()) {
      r->wanted[target->path].push_back(where);
      continue;
    }
    if (target->type == 0) {
      if (ref.kind == ref_kind::js || target->content.size() > inline_limit || in_region) {
        r->wanted[target->path].push_back(where);
        continue;
      }
      const std::size_t hash = raw.find('#');
      e.length = raw.size();
      e.text = "data:" + media_type(target->path) + ";base64," + base64(target->content) +
               std::string(hash == std::string_view::npos ? "" : raw.substr(hash));
      edits.push_back(e);
      r->inlined.insert(target->path);
      ++inlined;
      lines.push_back("inlined: " + where + ": " + shown(target->path) + " (" +
                      std::to_string(target->content.size()) + " bytes)");
      continue;
    }
    // A packed file: keep the reference where it still reaches it.
    if (ref.kind != ref_kind::js) {
      std::string now;
      const bool reaches = has_base
                               ? !moved(*target)
                               : resolve_path(new_dir, path, &now) && lands_on(now, target->stored);
      if (reaches) continue;
    }
    const std::string to = target->stored.substr(1);
    std::string url;
    if (rooted || has_base) {
      url = "/" + to;
    } else if (from_root) {
      url = to;
    } else {
      url = relative_url(new_dir, to);
      // "./x.js" stays a path for a module specifier; "x.js" would not be one.
      if (path.compare(0, 2, "./") == 0 && url[0] != '.') url.insert(0, "./");
    }
    e.text = percent_encode_path(url);
    if (in_region) {
      lines.push_back("in the dynamic region, left as it is: " + where + ": " + shown(raw));
      continue;
    }
    edits.push_back(e);
    ++rewritten;
    lines.push_back("rewritten: " + where + ": " + shown(raw.substr(0, raw_path_len)) + " -> " +
                    shown(e.text));
  }

  std::string out;
  std::size_t from = 0;
  for (const edit& e : edits) {
    out.append(content.substr(from, e.at - from));
    out += e.text;
    from = e.at + e.length;
  }
  out.append(content.substr(from));
  // No rewrite may make or break a marker: the region must come out the same bytes.
  const region after = region_of(out);
  if (content.substr(reg.begin, reg.end - reg.begin) !=
      std::string_view(out).substr(after.begin, after.end - after.begin)) {
    r->lines.push_back("in the dynamic region, left as it is: " + shown(f.path) +
                       ": its rewrite would change its dynamic region");
    return f.content;
  }
  r->lines.insert(r->lines.end(), lines.begin(), lines.end());
  r->rewritten += rewritten;
  r->inlined_refs += inlined;
  return out;
}
