// fit: the report for people, made from the change records. First the summary; then what needs
// the user (references to nothing, files not carried, paths scripts build into moved files),
// one line a target, the most referred to first; then the renames and every change made. Names
// are escaped as everywhere else.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fit_parts.h"
#include "printable.h"

namespace {

// The places a group line lists; the rest are counted.
constexpr std::size_t PLACES_SHOWN = 5;

// Takes the text from the last dot, lowered, so "img/A.PNG" gives ".png". A dot that stands only
// in a folder's name does not count: "v1.2/readme" gives "(none)".
std::string extension_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "(none)";
  return lower_ascii(path.substr(dot));
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string where(const file_changes& fc, const change& c) {
  return printable_name(fc.path) + ":" + std::to_string(c.line);
}

// One target that needs the user, with every place that refers to it.
struct group {
  report_reason reason = report_reason::none;
  std::string target;
  // One "path:line" for each reference, in the order of the change records. A line that refers to
  // the target twice is here twice, so the size is the number of references.
  std::vector<std::string> places;
};

std::string target_shown(const std::string& target) {
  return target.empty() ? "./" : printable_name(target);
}

// Works the reason out again from the file's state, so inline_limit has to be the one the changes
// were made with. A reason already noted in left_out wins over the size checks.
std::string why_not_carried(const site_file& f, std::uint64_t inline_limit) {
  if (!f.left_out.empty()) return f.left_out;
  std::string why = extension_of(f.path) + " is not a packed type";
  // Tested before the inline limit, so a script data file over both limits gets this message. The
  // "4 MiB" is plain text and has to change together with MAX_CARRIED.
  if (script_data(f.path) && f.content.size() > MAX_CARRIED) {
    why += ", and its " + std::to_string(f.content.size()) +
           " bytes are over the 4 MiB that fit carries for the scripts that load it";
  } else if (f.content.size() > inline_limit) {
    // A file of exactly inline_limit bytes is not over it and gets the last reason instead.
    why += ", and its " + std::to_string(f.content.size()) +
           " bytes are over the inline limit of " + std::to_string(inline_limit);
  } else {
    why += ", and is inlined only in HTML attributes and CSS, outside the dynamic region";
  }
  return why;
}

std::string group_line(const site& s, const group& g, std::uint64_t inline_limit) {
  std::string places;
  // Each place brings its own leading space, which is why the texts before it end in a bare colon.
  // Seven places give the first five and then " and 2 more".
  for (std::size_t i = 0; i < g.places.size() && i < PLACES_SHOWN; ++i)
    places += " " + g.places[i];
  if (g.places.size() > PLACES_SHOWN) {
    places += " and " + std::to_string(g.places.size() - PLACES_SHOWN) + " more";
  }
  const std::string count = plural(g.places.size(), "reference", "references") + ":";
  if (g.reason == report_reason::built_prefix) {
    return "a script builds paths into " + target_shown(g.target) + ", whose files moved:" + places;
  }
  if (g.reason == report_reason::suffix_lost) {
    // The index gives a position in s.files. A target without an entry is shown with an empty new
    // name instead of reading past the end.
    const auto page = s.index.find(g.target);
    return "a search index names " + target_shown(g.target) + " by a name that its new name " +
           printable_name(page == s.index.end() ? "" : s.files[page->second].stored) +
           " cannot give:" + places;
  }
  if (g.reason == report_reason::to_nothing) {
    return "unresolved: " + target_shown(g.target) + ": " + count + places;
  }
  const auto it = s.index.find(g.target);
  const std::string why = it == s.index.end() ? std::string("it has no name")
                                              : why_not_carried(s.files[it->second], inline_limit);
  return "not carried: " + target_shown(g.target) + ": " + why + "; " + count + places;
}

}  // namespace

// References to nothing and those left alone in the dynamic region do not count as failures.
bool fails_fit(const change& c) {
  return c.kind == change_kind::report &&
         (c.reason == report_reason::not_carried || c.reason == report_reason::built_prefix ||
          c.reason == report_reason::suffix_lost);
}

// One pass over the changes fills the groups, counters and detail lines, then a pass over the
// files finds the renames and another what no group mentions. The text is put together last,
// because its first line needs all the totals.
std::string report_text(const site& s, const std::vector<file_changes>& changes,
                        std::size_t written, std::uint64_t inline_limit, std::size_t top) {
  // Keyed by reason and target, so one target reported for two reasons gets two lines. The map's
  // order also settles ties in the sort below.
  std::map<std::pair<report_reason, std::string>, group> groups;
  std::set<std::string> wanted;   // files referred to that are not carried
  std::set<std::string> inlined;  // files inlined somewhere
  std::size_t rewritten = 0;
  std::size_t inlined_refs = 0;
  std::size_t unresolved = 0;
  std::string details;
  for (const file_changes& fc : changes) {
    if (fc.region_kept) {
      details += "in the dynamic region, left as it is: " + printable_name(fc.path) +
                 ": its rewrite would change its dynamic region\n";
    }
    for (const change& c : fc.changes) {
      // When the file's rewrite was dropped to keep its region, its planned edits enter neither
      // the totals nor the details. Its reports are still grouped.
      const bool made = c.kind != change_kind::report && !fc.region_kept;
      if (c.kind == change_kind::report && c.reason != report_reason::in_region) {
        group& g = groups[{c.reason, c.target}];
        g.reason = c.reason;
        g.target = c.target;
        g.places.push_back(where(fc, c));
        // Counts references, while wanted holds files: three links to one missing page add 3 here,
        // but three links to one file that is not carried add a single file.
        if (c.reason == report_reason::to_nothing) ++unresolved;
        if (c.reason == report_reason::not_carried) wanted.insert(c.target);
      } else if (c.kind == change_kind::report) {
        details += "in the dynamic region, left as it is: " + where(fc, c) + ": " +
                   printable_name(c.from) + "\n";
      } else if (made && c.kind == change_kind::inline_data) {
        ++inlined_refs;
        inlined.insert(c.target);
        // at() throws for an unknown key, so an inline change must name its target by a path that
        // is in the index.
        details += "inlined: " + where(fc, c) + ": " + printable_name(c.target) + " (" +
                   std::to_string(s.files[s.index.at(c.target)].content.size()) + " bytes)\n";
      } else if (made && c.kind == change_kind::carry) {
        ++rewritten;
        details += "carried: " + where(fc, c) + ": " + printable_name(c.from.substr(0, c.length)) +
                   " -> " + printable_name(c.to) + " (a script loads it: carried as a script)\n";
      } else if (made) {
        ++rewritten;
        details += "rewritten: " + where(fc, c) + ": " +
                   printable_name(c.from.substr(0, c.length)) + " -> " + printable_name(c.to) +
                   "\n";
      }
    }
  }

  std::string renames;
  std::size_t renamed = 0;
  for (const site_file& f : s.files) {
    // Stored names start with "/" and paths do not: "a.html" stored as "/a.html" kept its name.
    if (f.stored.empty() || f.stored == "/" + f.path) continue;
    ++renamed;
    renames += "renamed: " + printable_name(f.path) + " as " + printable_name(f.stored) + "\n";
  }
  std::string left;  // files not carried that nothing refers to
  // Starts from the files that have a group line; the loop below skips those, so no file is
  // counted twice.
  std::size_t not_carried = wanted.size();
  std::map<std::string, std::size_t> unreferenced;  // extension -> files
  for (const site_file& f : s.files) {
    if ((f.left_out.empty() && f.type != 0) || wanted.count(f.path) != 0) continue;
    if (!f.left_out.empty()) {
      ++not_carried;
      left += "not carried: " + printable_name(f.path) + ": " + f.left_out + "\n";
    } else if (inlined.count(f.path) == 0) {
      // An inlined file is left out, since its bytes did reach a page.
      ++unreferenced[extension_of(f.path)];
    }
  }
  if (!unreferenced.empty()) {
    std::size_t total = 0;
    std::string kinds;
    for (const auto& [ext, n] : unreferenced) {
      total += n;
      // Three .psd files and one .txt give "4 files (.psd 3, .txt 1)", in the map's order of
      // extensions.
      kinds += (kinds.empty() ? "" : ", ") + printable_name(ext) + " " + std::to_string(n);
    }
    not_carried += total;
    left += "not carried, referred to by nothing: " + plural(total, "file", "files") + " (" +
            kinds + ")\n";
  }

  std::string out = "fit: " + plural(written, "file", "files") + " written, " +
                    std::to_string(renamed) + " renamed, " +
                    plural(rewritten, "reference", "references") + " rewritten, " +
                    std::to_string(inlined_refs) + " inlined, " + std::to_string(unresolved) +
                    " unresolved, " + plural(not_carried, "file", "files") + " not carried\n";
  // Points into the groups map without copying, so groups must not lose entries from here on.
  std::vector<const group*> order;
  order.reserve(groups.size());
  for (const auto& [key, g] : groups)
    order.push_back(&g);
  // Most referred to first; what fails the run before what does not; then by name.
  std::stable_sort(order.begin(), order.end(), [](const group* a, const group* b) {
    // With 5 references to one target and 3 each to two others, the 5 come first; of the two, one
    // that is unresolved goes last. Remaining ties keep the map's order: by reason, then by
    // target.
    if (a->places.size() != b->places.size()) return a->places.size() > b->places.size();
    return (a->reason != report_reason::to_nothing) > (b->reason != report_reason::to_nothing);
  });
  // A top of 0 means no limit. The summary was built before this cut, so its totals still cover
  // the groups dropped here.
  if (top > 0 && order.size() > top) order.resize(top);
  for (const group* g : order)
    out += group_line(s, *g, inline_limit) + "\n";
  if (top > 0) return out;
  return out + left + renames + details;
}
