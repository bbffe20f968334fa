// kuv_web fit SRC DEST: reads the site, names its files by the builder's rules, rewrites their
// references, writes DEST/data and an empty DEST/out, and prints the report.
#include "fit.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "companion.h"
#include "console.h"
#include "content_rules.h"
#include "files.h"
#include "fit_parts.h"
#include "folders.h"
#include "printable.h"
#include "text.h"

namespace {

namespace fs = std::filesystem;

// Sites this large get a progress line on a terminal.
constexpr std::size_t PROGRESS_FILES = 300;
// Parsing the pages is most of the work, and each page is parsed alone: it is shared out.
constexpr unsigned MAX_WORKERS = 8;

int usage_error(const std::string& path, const std::string& message) {
  std::fprintf(stderr, "kuv_web fit: %s: %s\n", printable_name(path).c_str(), message.c_str());
  return STATUS_USAGE;
}

bool write_whole(const std::string& path, const std::string& content) {
  FILE* fp = open_file(path, "wb");
  if (fp == nullptr) return false;
  const bool ok = std::fwrite(content.data(), 1, content.size(), fp) == content.size();
  return std::fclose(fp) == 0 && ok;
}

// DEST/data as this run makes it: every folder made by this run and kept open, every file
// created inside its open folder and only where nothing stands, so that nothing is written
// through a link or over an entry that appears at one of its names while fit runs.
struct dest_folders {
  os_handle data = NO_HANDLE;
  std::map<std::string, os_handle> inside;  // the folders directly in data, by name
  dest_folders() = default;
  dest_folders(const dest_folders&) = delete;
  dest_folders& operator=(const dest_folders&) = delete;
  ~dest_folders() {
    for (const auto& [name, folder] : inside)
      close_handle(folder);
    close_handle(data);
  }
};

// Makes the folder `name` inside `parent` and opens it: NO_HANDLE when anything stood there.
os_handle make_and_open(os_handle parent, const std::string& name) {
  return make_folder_at(parent, name) ? open_folder_at(parent, name) : NO_HANDLE;
}

// Makes DEST (with its parents where missing), then DEST/data, kept open, and DEST/out.
bool make_dest(const std::string& dest, dest_folders& out) {
  std::vector<std::string> made;
  const os_handle top = open_output_folder(dest, &made);
  if (top == NO_HANDLE) return false;
  out.data = make_and_open(top, "data");
  const bool made_out = make_folder_at(top, "out");
  close_handle(top);
  return out.data != NO_HANDLE && made_out;
}

// Writes a file of DEST/data at its stored name, the first-level folder made when first met.
bool write_stored(dest_folders& d, const std::string& stored, const std::string& content) {
  const std::vector<std::string> parts = stored_name_parts(stored);
  os_handle folder = d.data;
  if (parts.size() == 2) {
    const auto open = d.inside.find(parts[0]);
    folder = open != d.inside.end() ? open->second : make_and_open(d.data, parts[0]);
    if (folder == NO_HANDLE) return false;
    d.inside.emplace(parts[0], folder);
  }
  const os_handle file = create_file_at(folder, parts.back());
  if (file == NO_HANDLE) return false;
  const bool wrote = write_all(file, content.data(), content.size());
  return close_written(file) && wrote;
}

// DEST may be missing or an empty folder, and may not lie inside SRC.
std::string dest_problem(const std::string& src, const std::string& dest) {
  std::error_code ec;
  const fs::path d = to_path(dest);
  if (fs::exists(fs::symlink_status(d, ec))) {
    if (!fs::is_directory(d, ec)) return "exists and is not a folder";
    if (!fs::is_empty(d, ec) || ec) return "exists and is not empty";
  }
  const fs::path s = fs::weakly_canonical(to_path(src), ec);
  const fs::path w = fs::weakly_canonical(d, ec);
  auto si = s.begin();
  auto wi = w.begin();
  for (; si != s.end() && wi != w.end() && *si == *wi; ++si, ++wi) {
  }
  if (si == s.end()) return "lies inside the site";
  return "";
}

}  // namespace

int run_fit(const fit_options& options) {
  site s;
  std::string error;
  if (!read_site(options.src, s, &error)) return usage_error(options.src, error);
  const std::string problem = dest_problem(options.src, options.dest);
  if (!problem.empty()) return usage_error(options.dest, problem);
  assign_names(s);

  const bool progress = s.files.size() > PROGRESS_FILES && error_is_terminal();
  const std::string data = options.dest + "/data";
  dest_folders dest;
  if (!make_dest(options.dest, dest)) {
    std::fprintf(stderr, "kuv_web fit: %s: cannot make the folder\n",
                 printable_name(options.dest).c_str());
    return STATUS_FAILED;
  }
  // Every file is rewritten on its own; the results are joined in the site's order, so the
  // report and DEST are the same however the work was shared out.
  std::vector<std::string> contents(s.files.size());
  std::vector<fit_result> results(s.files.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  auto work = [&](bool tell) {
    for (std::size_t i = next++; i < s.files.size(); i = next++) {
      const site_file& f = s.files[i];
      if (!f.stored.empty() && f.type <= 3) {
        contents[i] = rewrite_file(s, f, options.inline_limit, &results[i]);
      }
      const std::size_t finished = ++done;
      if (tell) std::fprintf(stderr, "\rfit: %zu of %zu files", finished, s.files.size());
    }
  };
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, MAX_WORKERS);
  std::vector<std::thread> threads;
  for (unsigned k = 1; k < workers; ++k)
    threads.emplace_back(work, false);
  work(progress);
  for (std::thread& t : threads)
    t.join();

  fit_result r;
  std::size_t written = 0;
  for (std::size_t i = 0; i < s.files.size(); ++i) {
    const site_file& f = s.files[i];
    const fit_result& one = results[i];
    r.lines.insert(r.lines.end(), one.lines.begin(), one.lines.end());
    for (const auto& [path, where] : one.wanted) {
      std::vector<std::string>& all = r.wanted[path];
      all.insert(all.end(), where.begin(), where.end());
    }
    r.inlined.insert(one.inlined.begin(), one.inlined.end());
    r.rewritten += one.rewritten;
    r.inlined_refs += one.inlined_refs;
    r.unresolved += one.unresolved;
    if (f.stored.empty()) continue;
    const std::string& content = f.type <= 3 ? contents[i] : f.content;
    if (!write_stored(dest, f.stored, content)) {
      std::fprintf(stderr, "kuv_web fit: %s: cannot write it\n",
                   printable_name(data + f.stored).c_str());
      return STATUS_FAILED;
    }
    ++written;
  }
  if (progress) std::fprintf(stderr, "\rfit: %zu of %zu files\n", s.files.size(), s.files.size());
  // The builder's own walk has the last word on what fits.
  bool whole = true;
  walk_content(data, [&](const content_entry& e) {
    if (e.verdict == entry_verdict::packed || e.verdict == entry_verdict::subfolder) return;
    whole = false;
    std::fprintf(stderr, "kuv_web fit: %s: the builder leaves it out (%s)\n",
                 printable_name(e.path).c_str(), verdict_text(e.verdict));
  });
  if (!whole) return STATUS_FAILED;

  const std::string report = report_text(s, r, written, options.inline_limit);
  if (options.report.empty()) {
    std::fwrite(report.data(), 1, report.size(), stdout);
  } else if (!write_whole(options.report, report)) {
    std::fprintf(stderr, "kuv_web fit: %s: cannot write the report\n",
                 printable_name(options.report).c_str());
    return STATUS_FAILED;
  }
  return r.wanted.empty() ? STATUS_OK : STATUS_FAILED;
}
