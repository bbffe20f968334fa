// fit: the site as read (links followed only while they stay inside it) and the new names of its
// files, made by the builder's own rules (content_rules.h).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "content_rules.h"
#include "files.h"
#include "fit_parts.h"
#include "image_format.h"
#include "text.h"

namespace {

namespace fs = std::filesystem;

// The extensions of a site's files that are packed, as the builder takes them: PACKED_EXTENSIONS
// of the type.
struct extension_type {
  const char* lower;  // the last extension, lower case
  int type;
};
constexpr extension_type extension_types[] = {
    {".html", 1}, {".htm", 1},  {".css", 2}, {".js", 3},  {".mjs", 3},
    {".jpg", 4},  {".jpeg", 4}, {".png", 5}, {".gif", 6},
};

struct media {
  const char* lower;
  const char* type;
};
constexpr media media_types[] = {
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".eot", "application/vnd.ms-fontobject"},
    {".json", "application/json"},
    {".txt", "text/plain"},
    {".webp", "image/webp"},
    {".bmp", "image/bmp"},
    {".xml", "application/xml"},
    {".avif", "image/avif"},
    {".map", "application/json"},
};

// The last extension in lower case, "" for none.
std::string last_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? "" : lower_ascii(name.substr(dot));
}

const extension_type* type_entry(std::string_view path) {
  const std::string ext = last_extension(path);
  for (const extension_type& e : extension_types) {
    if (ext == e.lower) return &e;
  }
  return nullptr;
}

bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

void add_left_out(site& s, const std::string& rel, const char* why) {
  site_file f;
  f.path = rel;
  f.type = packed_type(rel);
  f.left_out = why;
  s.files.push_back(std::move(f));
}

void read_one(site& s, const fs::path& file, const std::string& rel) {
  FILE* fp = open_regular_file(name_bytes(file));
  if (fp == nullptr) {
    add_left_out(s, rel, "the file cannot be read");
    return;
  }
  site_file f;
  f.path = rel;
  f.type = packed_type(rel);
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, fp)) > 0)
    f.content.append(buffer, n);
  const bool failed = std::ferror(fp) != 0;
  std::fclose(fp);
  if (failed) {
    add_left_out(s, rel, "the file cannot be read");
    return;
  }
  s.files.push_back(std::move(f));
}

// Walks one folder of the site; `open` holds the real folders being walked, so that a link
// back to one of them is not walked again.
void walk(site& s, const fs::path& root, const fs::path& dir, const std::string& prefix,
          std::vector<fs::path>& open) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    const std::string rel = prefix + name_bytes(entry.filename());
    std::error_code ignored;
    const bool link = fs::is_symlink(fs::symlink_status(entry, ignored));
    fs::path real = entry;
    if (link) {
      real = fs::canonical(entry, ignored);
      if (ignored) {
        add_left_out(s, rel, "a link that leads nowhere");
        continue;
      }
      if (!inside(root, real)) {
        add_left_out(s, rel, "a link that leads out of the site");
        continue;
      }
    }
    const fs::file_status st = fs::status(entry, ignored);
    if (fs::is_directory(st)) {
      const fs::path real_dir = fs::canonical(entry, ignored);
      if (std::find(open.begin(), open.end(), real_dir) != open.end()) continue;
      s.folders.insert(rel);
      open.push_back(real_dir);
      walk(s, root, entry, rel + "/", open);
      open.pop_back();
    } else if (fs::is_regular_file(st)) {
      read_one(s, entry, rel);
    } else {
      add_left_out(s, rel, "not a regular file");
    }
  }
}

// A stable short code of a path: five letters and digits.
std::string path_code(std::string_view path, unsigned salt) {
  std::uint64_t h = 1469598103934665603ULL ^ salt;
  for (const char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  constexpr char digits[] = "abcdefghijkmnpqrstuvwxyz23456789";
  std::string code;
  for (int i = 0; i < 5; ++i) {
    code += digits[h % 32];
    h /= 32;
  }
  return code;
}

}  // namespace

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string plain(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    if (!keep) c = '_';
  }
  return out;
}

// The first-level folder of a new name: one that fits, whatever the old folder was called
// ("con" is kept by Windows for a device, "con_" is not).
std::string folder_part(std::string_view old_folder) {
  std::string folder = "/";
  folder += plain(old_folder.substr(0, 12));
  if (!stored_name_fits(folder + "/a.html")) folder += '_';
  return folder;
}

int packed_type(std::string_view name) {
  const extension_type* e = type_entry(name);
  return e == nullptr ? 0 : e->type;
}

std::string media_type(std::string_view path) {
  const std::string ext = last_extension(path);
  for (const media& m : media_types) {
    if (ext == m.lower) return m.type;
  }
  return "application/octet-stream";
}

bool read_site(const std::string& src, site& s, std::string* error) {
  std::error_code ec;
  const fs::path root = fs::canonical(to_path(src), ec);
  if (ec || !fs::is_directory(root, ec)) {
    *error = "not a folder";
    return false;
  }
  std::vector<fs::path> open{root};
  walk(s, root, to_path(src), "", open);
  std::sort(s.files.begin(), s.files.end(),
            [](const site_file& a, const site_file& b) { return a.path < b.path; });
  for (std::size_t i = 0; i < s.files.size(); ++i)
    s.index[s.files[i].path] = i;
  return true;
}

void assign_names(site& s) {
  std::set<std::string> taken;  // case_key of every name given
  // Whether a name fits and is still free where case does not count; if so, it is now taken.
  const auto take = [&](const std::string& stored) {
    return stored_name_fits(stored) && taken.insert(case_key(stored)).second;
  };
  // Names given before (a script's prefix) stand.
  for (const site_file& f : s.files) {
    if (!f.stored.empty()) taken.insert(case_key(f.stored));
  }
  // The front page keeps its name whatever else differs from it only in case.
  const auto front = s.index.find("index.html");
  if (front != s.index.end() && s.files[front->second].left_out.empty()) {
    s.files[front->second].stored = "/index.html";
    take("/index.html");
  }
  // Then every name that fits as it is, so that no rename can push one aside.
  for (site_file& f : s.files) {
    if (!f.stored.empty()) continue;
    if (f.type == 0 || !f.left_out.empty()) continue;
    const std::string stored = "/" + f.path;
    if (take(stored)) f.stored = stored;
  }
  for (site_file& f : s.files) {
    if (f.type == 0 || !f.left_out.empty() || !f.stored.empty()) continue;
    const std::string ext = PACKED_EXTENSIONS[f.type - 1];
    // A data file carried as a script keeps its extension in the name: "glossary_json.js".
    const std::string no_ext =
        f.carried ? f.path : f.path.substr(0, f.path.size() - last_extension(f.path).size());
    // Deeper files go to their first-level folder, their other folders joined into the name.
    std::string folder;
    std::string base = no_ext;
    const std::size_t slash = no_ext.find('/');
    if (slash != std::string::npos) {
      folder = folder_part(no_ext.substr(0, slash));
      base = no_ext.substr(slash + 1);
    }
    base = plain(base);
    const std::size_t room = MAX_NAME_LENGTH - folder.size() - 1 - ext.size();
    const std::string start = folder + "/";
    std::string stored = start;
    stored += base.substr(0, room);
    stored += ext;
    if (base.size() > room || !take(stored)) {
      // Cut short, with a code from the old path; another code in the rare case it is taken.
      for (unsigned salt = 0;; ++salt) {
        stored = start;
        stored += base.substr(0, room - 6);
        stored += '-';
        stored += path_code(f.path, salt);
        stored += ext;
        if (take(stored)) break;
      }
    }
    f.stored = stored;
  }
}
