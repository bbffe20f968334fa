// kuv_web fit SRC DEST: reads the site, names its files by the builder's rules, rewrites their
// references, writes DEST/data and an empty DEST/out, and prints the report.
#include "fit.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "console.h"
#include "content_rules.h"
#include "exit_status.h"
#include "files.h"
#include "fit_parts.h"
#include "folders.h"
#include "image_file.h"
#include "messages.h"
#include "printable.h"
#include "text.h"

namespace {

namespace fs = std::filesystem;

// Sites this large get a progress line on a terminal.
constexpr std::size_t PROGRESS_FILES = 300;
// Parsing the pages is most of the work, and each page is parsed alone: it is shared out.
constexpr unsigned MAX_WORKERS = 8;
// The groups of references that need the user shown on a terminal.
constexpr std::size_t TERMINAL_TARGETS = 10;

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
// through a link or over an entry that appears at one of its names while fit runs. What it
// made is kept here too, so that a run that fails removes exactly that, through the same
// folders.
struct dest_folders {
  std::string dest;                     // as the user named it, for the messages
  std::vector<std::string> made_roots;  // DEST and its parents where this run made them
  os_handle top = NO_HANDLE;            // DEST
  os_handle data = NO_HANDLE;
  bool made_out = false;
  std::map<std::string, os_handle> inside;  // the folders made directly in data, by name
  struct made_file {
    os_handle folder;
    std::string name;
    std::string shown;  // its path, for the messages
  };
  std::vector<made_file> files;
  dest_folders() = default;
  dest_folders(const dest_folders&) = delete;
  dest_folders& operator=(const dest_folders&) = delete;
  ~dest_folders() { close_all(); }
  void close_all() {
    for (const auto& [name, folder] : inside)
      close_handle(folder);
    inside.clear();
    close_handle(data);
    close_handle(top);
    data = top = NO_HANDLE;
  }
};

// Makes the folder `name` inside `parent` and opens it: NO_HANDLE when anything stood there.
os_handle make_and_open(os_handle parent, const std::string& name) {
  return make_folder_at(parent, name) ? open_folder_at(parent, name) : NO_HANDLE;
}

// Makes DEST (with its parents where missing), then DEST/data, kept open, and DEST/out.
bool make_dest(dest_folders& d) {
  d.top = open_output_folder(d.dest, &d.made_roots);
  if (d.top == NO_HANDLE) return false;
  d.data = make_and_open(d.top, "data");
  d.made_out = d.data != NO_HANDLE && make_folder_at(d.top, "out");
  return d.made_out;
}

// Creates the file `name` in the open folder and writes it, kept for the removal once made.
bool write_new(dest_folders& d, os_handle folder, const std::string& name, const std::string& shown,
               const std::string& content) {
  const os_handle file = create_file_at(folder, name);
  if (file == NO_HANDLE) return false;
  d.files.push_back({folder, name, shown});
  const bool wrote = write_all(file, content.data(), content.size());
  return close_written(file) && wrote;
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
  return write_new(d, folder, parts.back(), d.dest + "/data" + stored, content);
}

// The report goes to its file; one inside DEST is made as this run's other files are.
bool write_report(dest_folders& d, const std::string& path, const std::string& content) {
  const std::string name = path.substr(path.rfind('/') + 1);
  if (path == d.dest + "/" + name) return write_new(d, d.top, name, path, content);
  return write_whole(path, content);
}

// Removes what this run made in DEST, files first, each through the folder it was made in (a
// link put at one of its names meanwhile is removed as an entry, never followed), so that the
// same command can run again. The text returned says so, or names what could not be removed.
std::string remove_written(dest_folders& d) {
  std::vector<std::string> remains;
  for (auto it = d.files.rbegin(); it != d.files.rend(); ++it) {
    if (!remove_file_at(it->folder, it->name)) remains.push_back(it->shown);
  }
  d.files.clear();
  const std::map<std::string, os_handle> inside = d.inside;
  for (const auto& [name, folder] : inside)
    close_handle(folder);
  d.inside.clear();
  for (const auto& [name, folder] : inside) {
    if (!remove_folder_at(d.data, name)) remains.push_back(d.dest + "/data/" + name);
  }
  if (d.data != NO_HANDLE) {
    close_handle(d.data);
    d.data = NO_HANDLE;
    if (!remove_folder_at(d.top, "data")) remains.push_back(d.dest + "/data");
  }
  if (d.made_out && !remove_folder_at(d.top, "out")) remains.push_back(d.dest + "/out");
  d.made_out = false;
  d.close_all();
  for (auto it = d.made_roots.rbegin(); it != d.made_roots.rend(); ++it)
    remove_folder(*it);
  d.made_roots.clear();
  if (remains.empty()) return "; " + printable_name(d.dest) + " left as it was";
  std::string text = "; removed what it wrote but ";
  for (std::size_t k = 0; k < remains.size(); ++k)
    text += (k == 0 ? "" : ", ") + printable_name(remains[k]);
  return text + " (changed by another program while it ran)";
}

// A failure of the work after DEST was begun: "kuv_web fit: PATH: MESSAGE", after removing
// what the run wrote.
int failed(dest_folders& d, const std::string& path, const std::string& message) {
  const std::string remains = remove_written(d);
  std::fprintf(stderr, "kuv_web fit: %s: %s%s\n", printable_name(path).c_str(), message.c_str(),
               remains.c_str());
  return STATUS_FAILED;
}

// DEST may be missing or an empty folder, and may not lie inside SRC.
std::string dest_problem(const std::string& src, const std::string& dest) {
  std::error_code ec;
  const fs::path d = to_path(dest);
  if (fs::exists(fs::symlink_status(d, ec))) {
    if (!fs::is_directory(d, ec)) return cannot_use(dest, path_use::read_folder);
    if (!fs::is_empty(d, ec)) return "exists and is not empty";
    if (ec) return cannot_use(dest, path_use::read_folder);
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

// Runs work(i) for every i below n, shared out among threads; with `tell`, a progress line.
template <typename F>
void share_out(std::size_t n, bool tell, const F& work) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  auto run = [&](bool show) {
    for (std::size_t i = next++; i < n; i = next++) {
      work(i);
      const std::size_t finished = ++done;
      if (show) std::fprintf(stderr, "\rfit: %zu of %zu files", finished, n);
    }
  };
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, MAX_WORKERS);
  std::vector<std::thread> threads;
  for (unsigned k = 1; k < workers; ++k)
    threads.emplace_back(run, false);
  run(tell);
  for (std::thread& t : threads)
    t.join();
}

// The stop signal (Ctrl-C's SIGINT, or SIGTERM) noted while fit writes DEST, 0 for none.
volatile std::sig_atomic_t noted_signal = 0;

}  // namespace

extern "C" {
static void note_stop_signal(int number) {
  noted_signal = number;
}
}

namespace {

// While DEST is written, a stop signal is noted instead of ending fit at once, so that the run
// can remove what it wrote first; before and after, it ends fit as it always does (nothing is
// written before).
struct stop_noted {
  using handler = void (*)(int);
  handler old_int = std::signal(SIGINT, note_stop_signal);
  handler old_term = std::signal(SIGTERM, note_stop_signal);
  stop_noted() = default;
  stop_noted(const stop_noted&) = delete;
  stop_noted& operator=(const stop_noted&) = delete;
  ~stop_noted() {
    std::signal(SIGINT, old_int);
    std::signal(SIGTERM, old_term);
  }
};

// A stop signal came while DEST was written: what was written is removed, and fit then ends by
// that signal, as it would have without the pause.
int stopped(dest_folders& d, stop_noted& noted) {
  const int number = noted_signal;
  failed(d, d.dest, "interrupted");
  std::signal(number, SIG_DFL);
  noted.old_int = noted.old_term = SIG_DFL;
  std::raise(number);
  return STATUS_FAILED;  // where the signal does not end the process
}

}  // namespace

int run_fit(const fit_options& options) {
  site s;
  const path_trouble src_trouble = trouble_with(options.src, path_use::read_folder);
  if (src_trouble.fault != path_fault::none) {
    return usage_error(options.src, trouble_text(src_trouble, path_use::read_folder));
  }
  const std::string error = read_site(options.src, s);
  if (!error.empty()) return usage_error(options.src, error);
  // A report that cannot be written is found before any work is done.
  if (!options.report.empty()) {
    const path_trouble t = trouble_with(options.report, path_use::write_file);
    if (t.fault != path_fault::none) {
      return usage_error(options.report, trouble_text(t, path_use::write_file, "a file"));
    }
  }
  const std::string problem = dest_problem(options.src, options.dest);
  if (!problem.empty()) return usage_error(options.dest, problem);
  // Every file is taken through the stages on its own, in memory, before anything is made in
  // DEST: work that stops here leaves DEST as it was. The results are joined in the site's
  // order, so the report and DEST are the same however the work was shared out. Finding the
  // references needs no names; the prefixes that scripts build paths from are named first.
  const bool progress = s.files.size() > PROGRESS_FILES && error_is_terminal();
  std::vector<std::vector<found_ref>> refs(s.files.size());
  std::vector<std::string> contents(s.files.size());
  std::vector<file_changes> changes(s.files.size());
  share_out(s.files.size(), progress, [&](std::size_t i) { refs[i] = find_refs(s.files[i]); });
  if (progress) std::fprintf(stderr, "\rfit: %zu of %zu files\n", s.files.size(), s.files.size());
  plan_carried(s, refs);
  const built_prefixes prefixes = plan_prefixes(s, refs);
  assign_names(s);
  share_out(s.files.size(), false, [&](std::size_t i) {
    const site_file& f = s.files[i];
    if (f.stored.empty() || kwr_types[f.type].text == 0) return;
    changes[i] = decide_changes(s, f, refs[i], prefixes, options.inline_limit);
    contents[i] = apply_changes(f, changes[i]);
    // The report names what was inlined, not its data URL: no need to keep that.
    for (change& c : changes[i].changes) {
      if (c.kind == change_kind::inline_data) std::string().swap(c.to);
    }
    std::vector<found_ref>().swap(refs[i]);
  });

  const std::string data = options.dest + "/data";
  dest_folders dest;
  dest.dest = options.dest;
  stop_noted noted;
  if (!make_dest(dest)) return failed(dest, options.dest, "cannot make the folder");
  bool fails = false;
  std::size_t written = 0;
  for (std::size_t i = 0; i < s.files.size(); ++i) {
    if (noted_signal != 0) return stopped(dest, noted);
    const site_file& f = s.files[i];
    // A page left as it was for its dynamic region keeps references to files that moved.
    fails = fails || changes[i].region_kept;
    for (const change& c : changes[i].changes)
      fails = fails || fails_fit(c);
    if (f.stored.empty()) continue;
    const std::string& content = kwr_types[f.type].text != 0 ? contents[i] : f.content;
    if (!write_stored(dest, f.stored, content)) {
      return failed(dest, data + f.stored, "cannot write it");
    }
    ++written;
  }
  // The builder's own walk has the last word on what is packed, and the packing rules on what
  // extract takes back.
  bool whole = true;
  std::set<std::string> keys;
  walk_content(data, [&](const content_entry& e) {
    if (e.verdict == entry_verdict::subfolder) return;
    if (e.verdict != entry_verdict::packed) {
      std::fprintf(stderr, "kuv_web fit: %s: the builder leaves it out (%s)\n",
                   printable_name(e.path).c_str(), verdict_text(e.verdict).c_str());
    } else if (!stored_name_fits(e.stored_name) || !keys.insert(case_key(e.stored_name)).second) {
      std::fprintf(stderr, "kuv_web fit: %s: extract would refuse its name\n",
                   printable_name(e.path).c_str());
    } else {
      return;
    }
    whole = false;
  });
  if (!whole) return failed(dest, data, "not packed whole");
  if (noted_signal != 0) return stopped(dest, noted);

  // A person at a terminal gets the summary and the targets most referred to; the whole
  // report goes to its file.
  const bool person = output_is_terminal();
  const std::string report_file =
      options.report.empty() && person ? options.dest + "/report.txt" : options.report;
  const std::string report = report_text(s, changes, written, options.inline_limit, 0);
  if (report_file.empty()) {
    std::fwrite(report.data(), 1, report.size(), stdout);
  } else if (!write_report(dest, report_file, report)) {
    return failed(dest, report_file, "cannot write the report");
  }
  if (person) {
    const std::string shown =
        report_text(s, changes, written, options.inline_limit, TERMINAL_TARGETS);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::printf("the whole report: %s\n", printable_name(report_file).c_str());
  }
  return fails ? STATUS_FAILED : STATUS_OK;
}
