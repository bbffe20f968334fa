// fit: the report, every rename, rewritten reference and file not carried, names escaped as
// everywhere else, then one summary line.
#include <cstdint>
#include <map>
#include <string>

#include "fit_parts.h"
#include "printable.h"

namespace {

std::string extension_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "(none)";
  std::string ext = path.substr(dot);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string report_text(const site& s, const fit_result& r, std::size_t written,
                        std::uint64_t inline_limit) {
  std::string out;
  std::size_t renamed = 0;
  for (const site_file& f : s.files) {
    if (f.stored.empty() || f.stored == "/" + f.path) continue;
    ++renamed;
    out += "renamed: " + printable_name(f.path) + " as " + printable_name(f.stored) + "\n";
  }
  for (const std::string& line : r.lines)
    out += line + "\n";
  std::size_t not_carried = 0;
  std::map<std::string, std::size_t> unreferenced;  // extension -> files
  for (const site_file& f : s.files) {
    if (f.left_out.empty() && f.type != 0) continue;
    const auto wanted = r.wanted.find(f.path);
    if (wanted == r.wanted.end()) {
      if (!f.left_out.empty()) {
        ++not_carried;
        out += "not carried: " + printable_name(f.path) + ": " + f.left_out + "\n";
      } else if (r.inlined.count(f.path) == 0) {
        ++unreferenced[extension_of(f.path)];
      }
      continue;
    }
    ++not_carried;
    std::string why = f.left_out;
    if (why.empty()) {
      why = extension_of(f.path) + " is not a packed type";
      if (f.content.size() > inline_limit) {
        why += ", and its " + std::to_string(f.content.size()) +
               " bytes are over the inline limit of " + std::to_string(inline_limit);
      } else {
        why += ", and is inlined only in HTML attributes and CSS, outside the dynamic region";
      }
    }
    out += "not carried: " + printable_name(f.path) + ": " + why + "; referred to by";
    for (const std::string& where : wanted->second)
      out += " " + where;
    out += "\n";
  }
  if (!unreferenced.empty()) {
    std::size_t total = 0;
    std::string kinds;
    for (const auto& [ext, n] : unreferenced) {
      total += n;
      not_carried += n;
      kinds += (kinds.empty() ? "" : ", ") + printable_name(ext) + " " + std::to_string(n);
    }
    out += "not carried, referred to by nothing: " + plural(total, "file", "files") + " (" + kinds +
           ")\n";
  }
  out += "fit: " + plural(written, "file", "files") + " written, " + std::to_string(renamed) +
         " renamed, " + plural(r.rewritten, "reference", "references") + " rewritten, " +
         std::to_string(r.inlined_refs) + " inlined, " + std::to_string(r.unresolved) +
         " unresolved, " + plural(not_carried, "file", "files") + " not carried\n";
  return out;
}
