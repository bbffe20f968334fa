// The parts of fit and what they hand each other: the site as read, its new names, the
// references found in a file and the edits made to it.
#ifndef KUV_WEB_COMPANION_FIT_PARTS_H
#define KUV_WEB_COMPANION_FIT_PARTS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// One file of the site.
struct site_file {
  std::string path;      // relative to the site's folder, "_static/css/theme.css"
  std::string content;   // its bytes (empty for a link that leads out)
  int type = 0;          // the packed type (1..6) of its last extension, 0 for any other
  std::string left_out;  // why it cannot be read ("a link that leads out of the site"), or ""
  std::string stored;    // packed types: the stored name in the data folder, "/css/theme.css"
};

struct site {
  std::vector<site_file> files;              // sorted by path, byte by byte
  std::map<std::string, std::size_t> index;  // path -> place in files
  std::set<std::string> folders;             // every folder's path, "_static/css"
};

// Reads every file under src, following links only while they stay inside it; false (with
// *error) when src cannot be read at all.
bool read_site(const std::string& src, site& s, std::string* error);
// The packed type of a name by its last extension in any case (".htm" and ".mjs", ".jpeg"
// included), 0 for none.
int packed_type(std::string_view name);
// Gives every file of a packed type its stored name: its own where the builder takes it and no
// other file has it in any case, otherwise a short one made from its path.
void assign_names(site& s);
// The media type of a file to be inlined, by its extension.
std::string media_type(std::string_view path);

// A reference found in a file: the bytes [at, at + length) of its content are the URL as written
// (path, then any query and fragment).
enum class ref_kind { html, css, js };
struct found_ref {
  std::size_t at = 0;
  std::size_t length = 0;
  ref_kind kind = ref_kind::html;
  bool in_attribute = false;  // inside an HTML attribute: its character references count
  bool base = false;          // the href of <base>: resolves the others, never rewritten
};

// CSS: every url(...) in any quoting and every @import string, in text at `offset` of the file.
void scan_css(std::string_view text, std::size_t offset, bool in_attribute,
              std::vector<found_ref>* refs);
// JS: every string literal without escapes and every template literal without substitutions.
void scan_js(std::string_view text, std::size_t offset, std::vector<found_ref>* refs);
// HTML: the URL attributes, <meta http-equiv=refresh>, style attributes and elements, scripts
// and event handlers. Any bytes are a page: true.
bool scan_html(const std::string& page, std::vector<found_ref>* refs);

// Name handling for URLs.
std::string decode_entities(std::string_view s);
std::string percent_decode(std::string_view s);
std::string percent_encode_path(std::string_view path);
// Whether a URL has a scheme ("http:", "data:") or is network-path ("//host").
bool is_absolute_url(std::string_view url);
// The path `ref` (no query, fragment or scheme) resolved against the folder `base_dir` ("" the
// top, "a/b/" a folder): "a/c.png", "" for the top itself, a trailing "/" kept for a folder;
// false when it climbs out of the top.
bool resolve_path(std::string_view base_dir, std::string_view ref, std::string* out);
// The folder part of a path with its "/": "a/b/" for "a/b/c.html", "" for "c.html".
std::string folder_of(std::string_view path);
// The shortest relative URL from a file in folder `from_dir` to `to_path` (both relative to the
// top, as in resolve_path).
std::string relative_url(std::string_view from_dir, std::string_view to_path);

// What rewriting the site's files found, for the report.
struct fit_result {
  std::vector<std::string> lines;  // rewritten, inlined, unresolved and region lines, file by file
  // The files that are referred to but could not be carried, with "file:line" of each reference.
  std::map<std::string, std::vector<std::string>> wanted;
  std::set<std::string> inlined;  // paths of the files inlined somewhere
  std::size_t rewritten = 0;
  std::size_t inlined_refs = 0;
  std::size_t unresolved = 0;
};
// The new content of one file of a packed type: every reference made right for where it and
// the file it refers to now stand, small unpacked files inlined.
std::string rewrite_file(const site& s, const site_file& f, std::uint64_t inline_limit,
                         fit_result* r);
// The report: renames, the lines of r, what was not carried, and the summary line.
std::string report_text(const site& s, const fit_result& r, std::size_t written,
                        std::uint64_t inline_limit);

#endif
