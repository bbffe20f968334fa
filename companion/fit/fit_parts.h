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
  bool carried = false;  // a data file that scripts load, carried under the type of a script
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
// Gives every file of a packed type its stored name: its own where it fits (stored_name_fits)
// and no other file has it where case does not count (case_key), otherwise a short one made
// from its path. Names already given stay.
void assign_names(site& s);
// The name's letters A-Z in lower case, for extensions.
std::string lower_ascii(std::string_view s);
// The bytes of a new name: letters, digits, "_" and "-"; everything else becomes "_".
std::string plain(std::string_view s);
// The first-level folder of a new name, "/img": plain, at most 12 bytes from the old one, and a
// "_" after a name that Windows keeps for a device ("/con_").
std::string folder_part(std::string_view old_folder);
// The media type of a file to be inlined, by its extension.
std::string media_type(std::string_view path);

// A reference found in a file: the bytes [at, at + length) of its content are the URL as written
// (path, then any query and fragment).
enum class ref_kind {
  html,
  css,
  js,
  docname,  // a page's name in a generator's search index: no suffix, from the index's folder
};
struct found_ref {
  std::size_t at = 0;
  std::size_t length = 0;
  ref_kind kind = ref_kind::html;
  bool in_attribute = false;  // inside an HTML attribute: its character references count
  bool base = false;          // the href of <base>: resolves the others
  bool prefix = false;        // a script's string that the script adds more of the path to
};

// CSS: every url(...) in any quoting and every @import string, in text at `offset` of the file.
void scan_css(std::string_view text, std::size_t offset, bool in_attribute,
              std::vector<found_ref>* refs);
// JS: every string literal without escapes and every template literal without substitutions;
// a string followed by "+" is marked a prefix.
void scan_js(std::string_view text, std::size_t offset, std::vector<found_ref>* refs);
// HTML: the URL attributes, <meta http-equiv=refresh>, style attributes and elements, scripts
// and event handlers. Any bytes are a page: true.
bool scan_html(const std::string& page, std::vector<found_ref>* refs);
// The first stage: every reference of one file, by its kind and what made it, sorted by place.
std::vector<found_ref> find_refs(const site_file& f);

// Name handling for URLs.
std::string decode_entities(std::string_view s);
std::string percent_decode(std::string_view s);
std::string percent_encode_path(std::string_view path);
// Whether a URL has a scheme ("http:", "data:") or is network-path ("//host").
bool is_absolute_url(std::string_view url);
// The path `ref` (no query, fragment or scheme) resolved against the folder `base_dir` ("" the
// top, "a/b/" a folder) as a browser resolves it: "\" read as "/", ".." at the top stays at the
// top. "a/c.png", "" for the top itself, a trailing "/" kept for a folder.
std::string resolve_path(std::string_view base_dir, std::string_view ref);
// The folder part of a path with its "/": "a/b/" for "a/b/c.html", "" for "c.html".
std::string folder_of(std::string_view path);
// The shortest relative URL from a file in folder `from_dir` to `to_path` (both relative to the
// top, as in resolve_path).
std::string relative_url(std::string_view from_dir, std::string_view to_path);

// The site's folders and name prefixes that scripts build paths into (the old prefix, "img/icon-"
// or "images/logos/"), each with the new prefix its files were renamed under, or "" where they
// could not all be.
using built_prefixes = std::map<std::string, std::string>;
// Finds the prefixes among the script strings of every file (refs[i] of s.files[i]) whose files
// would move, and names those files, before assign_names names the rest, each as one new prefix
// and the rest of its old name where all of them then fit.
built_prefixes plan_prefixes(site& s, const std::vector<std::vector<found_ref>>& refs);
// The files under a prefix of the site ("img/" or "img/icon-"): their places in s.files.
std::vector<std::size_t> files_under(const site& s, std::string_view prefix);

// The most of a data file that fit carries for the scripts that load it.
constexpr std::size_t MAX_CARRIED = std::size_t{4} * 1024 * 1024;
// Whether a file is text data that a script may load ("glossary.json"), by its extension.
bool script_data(std::string_view path);
// Marks the data files that scripts load by a string fit can rewrite as carried, under the type
// of a script, before assign_names names them.
void plan_carried(site& s, const std::vector<std::vector<found_ref>>& refs);

// The second stage's record: what becomes of one reference.
enum class change_kind {
  rewrite,      // its path is replaced by `to`
  inline_data,  // the whole reference becomes the data URL `to`
  carry,        // its path is replaced by `to`, the new name of a data file carried as a script
  report,       // left as it is, for the user to see to
};
enum class report_reason {
  none,
  to_nothing,    // it leads to nothing in the site (the status stays)
  not_carried,   // it leads to a file that DEST cannot hold (fit fails)
  in_region,     // it would be rewritten but stands in the dynamic region, which stays
  built_prefix,  // a script builds paths into a folder whose files moved (fit fails)
  suffix_lost,   // a search index names a page by a name its new name cannot give (fit fails)
  base_rebased,  // a note: the page's <base> was rewritten for its new place
};
struct change {
  change_kind kind = change_kind::report;
  report_reason reason = report_reason::none;
  std::size_t at = 0;  // the bytes [at, at + length) of the file that `to` replaces
  std::size_t length = 0;
  std::size_t line = 0;  // where, in the file
  std::string from;      // the reference as written
  std::string to;        // the new text
  std::string target;    // the site's path it leads to ("" for the page's own folder)
};
// The dynamic region the builder keeps for the device to fill, [begin, end), by the builder's own
// search; end is 0 when there is none.
struct region {
  std::size_t begin = 0;
  std::size_t end = 0;
};
region region_of(std::string_view content);

struct file_changes {
  std::string path;  // the file's path in the site
  std::vector<change> changes;
  region reg;                // the file's dynamic region, as the builder finds it
  bool region_kept = false;  // every change was dropped: it would have changed the dynamic region
};

// The second stage: what each reference of f needs for where f and its target now stand. A
// reference that still reaches its file gets no record.
file_changes decide_changes(const site& s, const site_file& f, const std::vector<found_ref>& refs,
                            const built_prefixes& prefixes, std::uint64_t inline_limit);
// The third stage: f's content with its rewrite and inline changes made. When they would change
// the page's dynamic region, none is made and c.region_kept says so.
std::string apply_changes(const site_file& f, file_changes& c);

// Whether a file's changes leave DEST lacking a file that one of its references leads to.
bool fails_fit(const change& c);
// The report for people: the summary, then what needs the user grouped by target (most referred
// to first), then the renames and every rewrite. `top` limits the groups of references to
// nothing to the most referred to (0: all of them).
std::string report_text(const site& s, const std::vector<file_changes>& changes,
                        std::size_t written, std::uint64_t inline_limit, std::size_t top);

#endif
