// fit: URLs as the site writes them: entities, percent escapes, schemes, and paths resolved and
// made relative again.
#include <string>
#include <vector>

#include "fit_parts.h"
#include "percent.h"

namespace {

// Translates between the references written in a page and the paths of the site's files, with
// strings in, strings out and no state kept between calls. Decoding and encoding work on one layer
// of escapes each. resolve_path turns a reference into a path counted from the site's top, without
// a leading "/", and relative_url goes the opposite way. Both take a folder in the form folder_of
// returns, either empty or ending in "/".
struct entity {
  const char* name;
  const char* text;
};
// The names leave out the "&" but include the ";", so "&amp" without its semicolon stays as
// written.
constexpr entity entities[] = {{"amp;", "&"}, {"quot;", "\""}, {"apos;", "'"},
                               {"lt;", "<"},  {"gt;", ">"},    {"#39;", "'"}};

// Returns at least one part, since an empty path gives one empty part, and "a/b/" gives "a", "b"
// and "". The parts are views into `path`, which has to outlive them.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    parts.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

// Decodes in a single pass and does not look at its own output again: "&amp;lt;" becomes "&lt;",
// not "<".
std::string decode_entities(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    bool done = false;
    for (const entity& e : entities) {
      const std::string_view name = e.name;
      if (s.substr(i + 1, name.size()) == name) {
        out += e.text;
        i += name.size();
        done = true;
        break;
      }
    }
    if (!done) out += '&';
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A cut or malformed escape such as "%2" or "%zz" is copied as it stands. "%20" gives 2 * 16 +
    // 0 = 32, a space.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string percent_encode_path(std::string_view path) {
  constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    // Unsigned, because a plain char above 127 may be negative and would then index outside `hex`
    // below.
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       b == '-' || b == '_' || b == '.' || b == '~' || b == '/';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

bool is_absolute_url(std::string_view url) {
  if (url.substr(0, 2) == "//" || url.substr(0, 2) == "\\\\") return true;
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    // A colon counts only after at least one scheme character: "mailto:x" is absolute, while ":x"
    // is not, and "a/b:c" has already failed at its "/".
    if (c == ':') return i > 0;
    const bool scheme_char =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!scheme_char) return false;
  }
  return false;
}

// With base "a/b/" and ref "../c.html" the stack goes from a, b to a, then a, c.html, giving
// "a/c.html". A ref that starts with "/" ignores base_dir, and an empty ref gives the base folder
// itself.
std::string resolve_path(std::string_view base_dir, std::string_view ref) {
  // Browsers read "\\" as "/" in the path of a web URL.
  std::string path(ref);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string> stack;
  std::string_view rest = path;
  if (!path.empty() && path[0] == '/') {
    rest.remove_prefix(1);
  } else {
    for (const std::string_view part : split_path(base_dir)) {
      if (!part.empty()) stack.emplace_back(part);
    }
  }
  const std::vector<std::string_view> parts = split_path(rest);
  bool folder = false;  // the result names a folder: it keeps its trailing "/"
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    const bool last = i + 1 == parts.size();
    if (part == "..") {
      // At the top, ".." stays at the top.
      if (!stack.empty()) stack.pop_back();
      folder = last;
    } else if (part == "." || part.empty()) {
      folder = last;
    } else {
      stack.emplace_back(part);
      folder = false;
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i > 0) joined += '/';
    joined += stack[i];
  }
  // The top folder comes out as "", not "/", in keeping with paths that have no leading slash.
  if (folder && !joined.empty()) joined += '/';
  return joined;
}

std::string folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string relative_url(std::string_view from_dir, std::string_view to_path) {
  std::vector<std::string_view> from = split_path(from_dir);
  if (!from.empty() && from.back().empty()) from.pop_back();
  // A from_dir of "/" still has one empty part here, which would otherwise add a "../" too many.
  if (from.size() == 1 && from[0].empty()) from.clear();
  const std::vector<std::string_view> to = split_path(to_path);
  std::size_t common = 0;
  // The last part of to_path is never counted as common, so the file's name is always written out.
  // From "a/b/" to "a/c/d.html" only "a" is shared, which gives "../c/d.html".
  while (common < from.size() && common + 1 < to.size() && from[common] == to[common])
    ++common;
  std::string out;
  for (std::size_t i = common; i < from.size(); ++i)
    out += "../";
  for (std::size_t i = common; i < to.size(); ++i) {
    out += to[i];
    if (i + 1 < to.size()) out += '/';
  }
  // An empty URL would mean the page itself, so a link to the page's own folder is written "./".
  return out.empty() ? "./" : out;
}
