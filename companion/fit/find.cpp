// fit, the first stage: every reference of one file, by the scanner of its kind, with what
// scripts hide in their strings (markup that holds a URL, a search index's page names) and the
// pages that MkDocs' search index names.
#include <algorithm>
#include <string_view>
#include <vector>

#include "fit_parts.h"

namespace {

bool is_name(std::string_view path, std::string_view name) {
  const std::size_t slash = path.rfind('/');
  return (slash == std::string_view::npos ? path : path.substr(slash + 1)) == name;
}

// A script's string that holds markup ("'><img src='images/logos/"): the URL values of its
// src= and href= attributes take the string's place. A value the string does not close is the
// start of a path that the script goes on to build.
void markup_in_string(std::string_view content, const found_ref& r, std::vector<found_ref>* out) {
  const std::string_view text = content.substr(r.at, r.length);
  bool any = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t eq = text.find('=', i);
    if (eq == std::string_view::npos || eq + 1 >= text.size()) break;
    i = eq + 1;
    std::size_t name_start = eq;
    while (name_start > 0 && text[name_start - 1] >= 'a' && text[name_start - 1] <= 'z')
      --name_start;
    const std::string_view name = text.substr(name_start, eq - name_start);
    const char quote = text[eq + 1];
    if ((name != "src" && name != "href") || (quote != '"' && quote != '\'')) continue;
    if (name_start == 0 || (text[name_start - 1] != ' ' && text[name_start - 1] != '\t')) continue;
    const std::size_t start = eq + 2;
    const std::size_t close = text.find(quote, start);
    const std::size_t end = close == std::string_view::npos ? text.size() : close;
    if (end > start) {
      found_ref v = r;
      v.at = r.at + start;
      v.length = end - start;
      v.prefix = close == std::string_view::npos;
      out->push_back(v);
      any = true;
    }
    i = end;
  }
  if (!any) out->push_back(r);
}

// The bytes [begin, end) of a search index that list its pages: `docnames:[...]`, the key
// quoted or not, spaces anywhere.
std::pair<std::size_t, std::size_t> docnames_of(std::string_view content) {
  constexpr std::string_view key = "docnames";
  for (std::size_t at = content.find(key); at != std::string_view::npos;
       at = content.find(key, at + 1)) {
    std::size_t i = at + key.size();
    if (i < content.size() && content[i] == '"') ++i;
    while (i < content.size() && content[i] == ' ')
      ++i;
    if (i >= content.size() || content[i] != ':') continue;
    ++i;
    while (i < content.size() && content[i] == ' ')
      ++i;
    if (i >= content.size() || content[i] != '[') continue;
    const std::size_t end = content.find(']', i);
    return {i + 1, end == std::string_view::npos ? content.size() : end};
  }
  return {0, 0};
}

// MkDocs' search index: the "location" of each entry, a page's URL from the top.
std::vector<found_ref> locations_of(std::string_view content) {
  std::vector<found_ref> strings;
  scan_js(content, 0, &strings);
  std::vector<found_ref> out;
  constexpr std::string_view key = "\"location\":";
  for (found_ref& r : strings) {
    std::size_t at = r.at - 1;  // the opening quote
    while (at > 0 && (content[at - 1] == ' ' || content[at - 1] == '\n'))
      --at;
    if (at >= key.size() && content.substr(at - key.size(), key.size()) == key) {
      r.prefix = false;
      out.push_back(r);
    }
  }
  return out;
}

}  // namespace

std::vector<found_ref> find_refs(const site_file& f) {
  if (!f.left_out.empty()) return {};
  if (f.type == 0 && is_name(f.path, "search_index.json")) return locations_of(f.content);
  std::vector<found_ref> found;
  if (f.type == 1) {
    scan_html(f.content, &found);
  } else if (f.type == 2) {
    scan_css(f.content, 0, false, &found);
  } else if (f.type == 3) {
    scan_js(f.content, 0, &found);
  }
  std::vector<found_ref> refs;
  refs.reserve(found.size());
  // Sphinx's search index names its pages without their suffix, from its own folder.
  const auto [names_begin, names_end] = f.type == 3 && is_name(f.path, "searchindex.js")
                                            ? docnames_of(f.content)
                                            : std::pair<std::size_t, std::size_t>{0, 0};
  for (found_ref& r : found) {
    if (r.kind != ref_kind::js) {
      refs.push_back(r);
    } else if (r.at >= names_begin && r.at < names_end) {
      r.kind = ref_kind::docname;
      r.prefix = false;
      refs.push_back(r);
    } else {
      markup_in_string(f.content, r, &refs);
    }
  }
  std::sort(refs.begin(), refs.end(),
            [](const found_ref& a, const found_ref& b) { return a.at < b.at; });
  return refs;
}
