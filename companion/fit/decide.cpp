// fit, the second stage: what each reference of a file needs, now that the file and what it
// refers to have their new names. A reference keeps its bytes while it still reaches its file
// from where both now stand; otherwise only its path changes (query and fragment stay), or a
// small file it names is inlined, or it is reported. The page's dynamic region is never touched.
#include <algorithm>
#include <string>
#include <vector>

#include "fit_parts.h"

namespace {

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

bool moved(const site_file& f) {
  return f.stored != "/" + f.path;
}

// The suffix that Sphinx's search adds to a page's name (FILE_SUFFIX of the options beside its
// index), ".html" where the site does not say.
std::string page_suffix(const site& s, const std::string& index_dir) {
  const auto it = s.index.find(index_dir + "_static/documentation_options.js");
  if (it == s.index.end()) return ".html";
  const std::string& text = s.files[it->second].content;
  const std::size_t key = text.find("FILE_SUFFIX:");
  if (key == std::string::npos) return ".html";
  const std::size_t open = text.find_first_of("'\"", key);
  if (open == std::string::npos) return ".html";
  const std::size_t close = text.find(text[open], open + 1);
  if (close == std::string::npos) return ".html";
  return text.substr(open + 1, close - open - 1);
}

// The <base href> of a page: the first one counts. `dir` is the folder it names in the site.
struct page_base {
  const found_ref* ref = nullptr;
  bool outside = false;  // a URL of another site: the page's relative references leave
  bool rooted = false;
  std::string dir;
};

page_base base_of(const site_file& f, const std::vector<found_ref>& refs) {
  page_base b;
  for (const found_ref& ref : refs) {
    if (!ref.base) continue;
    b.ref = &ref;
    const std::string value =
        decode_entities(std::string_view(f.content).substr(ref.at, ref.length));
    const std::string path = percent_decode(value.substr(0, value.find_first_of("?#")));
    b.outside = is_absolute_url(value);
    b.rooted = !path.empty() && (path[0] == '/' || path[0] == '\\');
    if (!b.outside) b.dir = folder_of(resolve_path(folder_of(f.path), path));
    break;
  }
  return b;
}

struct decider {
  const site& s;
  const site_file& f;
  const built_prefixes& prefixes;
  std::uint64_t inline_limit;
  region reg;
  std::string old_dir;
  std::string new_dir;
  page_base base;
  file_changes out;
};

void add(decider& d, change c) {
  d.out.changes.push_back(std::move(c));
}

// A script's string that paths are built from: the new prefix, or a report where its files
// could not keep one.
void decide_prefix(decider& d, change c, const std::string& path, bool rooted) {
  std::string old = resolve_path(d.old_dir, path);
  auto it = d.prefixes.find(old);
  bool from_top = false;
  if (it == d.prefixes.end() && !rooted) {
    old = resolve_path("", path);
    it = d.prefixes.find(old);
    from_top = true;
  }
  if (it == d.prefixes.end()) return;
  c.target = old;
  if (it->second.empty()) {
    c.reason = report_reason::built_prefix;
    add(d, c);
    return;
  }
  std::string url = it->second;
  if (rooted) {
    url = "/" + url;
  } else if (!from_top) {
    url = relative_url(d.new_dir, url);
  }
  c.kind = change_kind::rewrite;
  c.to = percent_encode_path(url);
  add(d, c);
}

// A page's name in Sphinx's search index: its new name, without the suffix, from the index.
void decide_docname(decider& d, change c, const std::string& name) {
  const std::string suffix = page_suffix(d.s, d.old_dir);
  auto it = d.s.index.find(resolve_path(d.old_dir, name + suffix));
  bool as_folder = false;  // the index of a site that names its pages by folder ("a/b/")
  if (it == d.s.index.end()) {
    it = d.s.index.find(resolve_path(d.old_dir, name + "/index.html"));
    as_folder = true;
  }
  if (it == d.s.index.end()) return;
  const site_file& page = d.s.files[it->second];
  if (!moved(page) || page.stored.empty()) return;
  c.target = page.path;
  if (as_folder) {
    // A page named by its folder keeps no name that such an index could give.
    c.reason = report_reason::suffix_lost;
    add(d, c);
    return;
  }
  const std::string url = relative_url(d.new_dir, page.stored.substr(1));
  if (url.size() <= suffix.size() ||
      url.compare(url.size() - suffix.size(), suffix.size(), suffix) != 0) {
    c.reason = report_reason::suffix_lost;
    add(d, c);
    return;
  }
  c.kind = change_kind::rewrite;
  c.to = url.substr(0, url.size() - suffix.size());
  add(d, c);
}

void decide_one(decider& d, const found_ref& ref, std::size_t line) {
  const std::string_view content = d.f.content;
  const std::string_view raw = content.substr(ref.at, ref.length);
  const std::size_t raw_path_len = std::min(raw.find_first_of("?#"), raw.size());
  const std::string value = ref.in_attribute ? decode_entities(raw) : std::string(raw);
  const std::string path_part = value.substr(0, value.find_first_of("?#"));
  if (path_part.empty() || is_absolute_url(value)) return;
  const bool script = ref.kind == ref_kind::js || ref.kind == ref_kind::docname;
  if (script && path_part.find_first_of(" \t\n<>{}|\\^\"'") != std::string::npos) return;
  const std::string path = percent_decode(path_part);
  const bool rooted = path[0] == '/' || path[0] == '\\';

  change c;
  c.at = ref.at;
  c.length = raw_path_len;
  c.line = line;
  c.from = std::string(raw);
  c.kind = change_kind::report;
  if (ref.kind == ref_kind::docname) {
    decide_docname(d, c, path);
    return;
  }

  // Where the reference leads in the site as it was.
  const site_file* target = nullptr;
  bool from_root = false;  // a script's string that resolved against the top, not its file
  if (script && ref.prefix && path.back() == '/') {
    // A folder that the script goes on to add names to, not its index page.
    decide_prefix(d, c, path, rooted);
    return;
  }
  if (script) {
    target = file_at(d.s, resolve_path(d.old_dir, path));
    if (target == nullptr && !rooted) {
      target = file_at(d.s, resolve_path("", path));
      from_root = target != nullptr;
    }
    if (target == nullptr) {
      if (ref.prefix) decide_prefix(d, c, path, rooted);
      return;
    }
    if (target->type != 0 && target->left_out.empty() && !moved(*target)) return;
  } else {
    if (d.base.ref != nullptr && d.base.outside && !rooted) return;
    const std::string resolved =
        resolve_path(d.base.ref != nullptr && !rooted ? d.base.dir : d.old_dir, path);
    target = file_at(d.s, resolved);
    if (target == nullptr) {
      // A reference to nothing stays one, whatever is rewritten.
      c.reason = report_reason::to_nothing;
      c.target = resolved;
      add(d, c);
      return;
    }
  }
  c.target = target->path;

  const bool in_region = d.reg.end > 0 && ref.at < d.reg.end && ref.at + ref.length > d.reg.begin;
  if (!target->left_out.empty()) {
    c.reason = report_reason::not_carried;
    add(d, c);
    return;
  }
  if (target->type == 0) {
    if (script || target->content.size() > d.inline_limit || in_region) {
      c.reason = report_reason::not_carried;
      add(d, c);
      return;
    }
    const std::size_t hash = raw.find('#');
    c.kind = change_kind::inline_data;
    c.length = raw.size();
    c.to = "data:" + media_type(target->path) + ";base64," + base64(target->content) +
           std::string(hash == std::string_view::npos ? "" : raw.substr(hash));
    add(d, c);
    return;
  }
  // A packed file: keep the reference where it still reaches it.
  const bool has_base = d.base.ref != nullptr;
  if (!script) {
    const bool reaches =
        has_base ? !moved(*target) : lands_on(resolve_path(d.new_dir, path), target->stored);
    if (reaches) return;
  }
  const std::string to = target->stored.substr(1);
  std::string url;
  if (rooted || (has_base && !script)) {
    url = "/" + to;
  } else if (from_root) {
    url = to;
  } else {
    url = relative_url(d.new_dir, to);
    // "./x.js" stays a path for a module specifier; "x.js" would not be one.
    if (path.compare(0, 2, "./") == 0 && url[0] != '.') url.insert(0, "./");
  }
  c.to = percent_encode_path(url);
  if (in_region) {
    c.reason = report_reason::in_region;
    add(d, c);
    return;
  }
  c.kind = target->carried ? change_kind::carry : change_kind::rewrite;
  add(d, c);
}

// A moved page's relative <base>: made to name, from the page's new place, the folder it named.
void decide_base(decider& d, std::size_t line) {
  const found_ref& ref = *d.base.ref;
  if (d.base.outside || d.base.rooted || d.old_dir == d.new_dir) return;
  const std::string_view raw = std::string_view(d.f.content).substr(ref.at, ref.length);
  change c;
  c.kind = change_kind::rewrite;
  c.reason = report_reason::base_rebased;
  c.at = ref.at;
  c.length = std::min(raw.find_first_of("?#"), raw.size());
  c.line = line;
  c.from = std::string(raw);
  c.target = d.base.dir;
  c.to = percent_encode_path(relative_url(d.new_dir, d.base.dir));
  const bool in_region = d.reg.end > 0 && ref.at < d.reg.end && ref.at + ref.length > d.reg.begin;
  if (in_region) {
    c.kind = change_kind::report;
    c.reason = report_reason::in_region;
  }
  add(d, c);
}

}  // namespace

file_changes decide_changes(const site& s, const site_file& f, const std::vector<found_ref>& refs,
                            const built_prefixes& prefixes, std::uint64_t inline_limit) {
  decider d{s,
            f,
            prefixes,
            inline_limit,
            {},
            folder_of(f.path),
            folder_of(f.stored.substr(1)),
            base_of(f, refs),
            {}};
  d.out.path = f.path;
  if (refs.empty()) return d.out;
  d.reg = region_of(f.content);
  d.out.reg = d.reg;
  std::size_t line = 1;
  std::size_t counted = 0;
  for (const found_ref& ref : refs) {
    for (; counted < ref.at; ++counted) {
      if (f.content[counted] == '\n') ++line;
    }
    if (&ref == d.base.ref) {
      decide_base(d, line);
    } else if (!ref.base) {
      decide_one(d, ref, line);
    }
  }
  return d.out;
}
