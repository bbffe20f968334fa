// kuv_web extract IMAGE DIR: writes every file of a valid image under DIR at its stored name.
// Every header is taken once, as the library's checked copy; every name is checked before
// anything is written; everything is made relative to DIR's one open handle, never through a
// link and never over anything already there; the files are written from the very bytes that
// one pass over the image sums for its checksum; and a run that fails part way removes what it
// made.
#include "extract.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "content_rules.h"
#include "exit_status.h"
#include "image_file.h"
#include "messages.h"
#include "names.h"
#include "printable.h"

namespace {

// Where a stored name goes: "/img/a.png" in the folder "img", "/b.css" directly in DIR.
struct target {
  std::string folder;  // empty for a file directly in DIR
  std::string file;
};

// The name has passed unsafe_name_reason: one or two parts.
target target_of(const std::string& name) {
  const std::vector<std::string> parts = stored_name_parts(name);
  if (parts.size() == 1) return target{std::string(), parts[0]};
  return target{parts[0], parts[1]};
}

struct extraction {
  std::string dir;  // as the user named it
  os_handle root = NO_HANDLE;
  std::vector<kwr_file> files;
  std::vector<target> targets;
  // What this run made, for the rollback: DIR and its parents, folders in DIR, files.
  std::vector<std::string> made_roots;
  std::vector<std::string> made_folders;
  std::vector<std::size_t> made_files;
  // Every folder a file was made in, kept open until the run ends: the rollback removes each
  // file through the folder it was made in, wherever that folder was moved meanwhile.
  std::map<std::string, os_handle> folders;
  // The file being written, and how much of it is still to come.
  std::size_t next = 0;
  os_handle out = NO_HANDLE;
  uint32_t left = 0;
  // The data area.
  uint64_t data_start = 0;
  uint64_t data_end = 0;
  std::string why;  // the first failure
};

std::string shown(const extraction& x, const target& t) {
  return printable_name(x.dir + "/" + (t.folder.empty() ? "" : t.folder + "/") + t.file);
}

std::string shown_folder(const extraction& x, const std::string& folder) {
  return printable_name(x.dir + "/" + folder);
}

// "cannot write x/img/a.png: No space left on device"
std::string cannot(const char* what, const std::string& name, const std::string& error) {
  std::string text = what;
  text += ' ';
  text += name;
  text += ": ";
  text += error;
  return text;
}

// Why a file cannot be made at an existing entry.
std::string in_the_way(entry_kind kind) {
  return kind == entry_kind::file ? " already exists" : " exists and is not a plain file";
}

// The headers must describe the data area as one run of files, right after the headers, each
// where the one before it ends, up to the trailer: the pass over the image writes the data in
// that order.
bool data_in_order(extraction& x, uint64_t image_size) {
  x.data_start = uint64_t{KWR_HEADER_SIZE} * x.files.size();
  uint64_t at = x.data_start;
  for (const kwr_file& f : x.files) {
    if (f.offset != at) return false;
    at += f.length;
  }
  x.data_end = at;
  return x.files.empty() || at + KWR_TRAILER_SIZE == image_size;
}

// Nothing may stand where a file goes, and a folder that is there must be a plain folder:
// found before anything is written, so that such a run writes nothing at all.
bool check_targets(extraction& x) {
  std::vector<std::size_t> order(x.files.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return x.targets[a].folder < x.targets[b].folder;
  });
  os_handle folder = NO_HANDLE;
  bool ok = true;
  bool folder_is_new = false;
  for (std::size_t k = 0; ok && k < order.size(); ++k) {
    const target& t = x.targets[order[k]];
    if (k == 0 || t.folder != x.targets[order[k - 1]].folder) {
      if (folder != x.root) close_handle(folder);
      folder = x.root;
      folder_is_new = false;
      if (!t.folder.empty()) {
        const entry_kind kind = entry_at(x.root, t.folder);
        folder_is_new = kind == entry_kind::none;
        folder = kind == entry_kind::folder ? open_folder_at(x.root, t.folder) : NO_HANDLE;
        if (!folder_is_new && folder == NO_HANDLE) {
          x.why = shown_folder(x, t.folder) + " exists and is not a plain folder";
          ok = false;
        }
      }
    }
    if (!ok || folder_is_new) continue;
    const entry_kind kind = entry_at(folder, t.file);
    if (kind != entry_kind::none) {
      x.why = shown(x, t) + in_the_way(kind);
      ok = false;
    }
  }
  if (folder != x.root) close_handle(folder);
  return ok;
}

// The open folder a file goes in, made by this run when it is not there yet.
os_handle folder_for(extraction& x, const target& t) {
  if (t.folder.empty()) return x.root;
  const auto open = x.folders.find(t.folder);
  if (open != x.folders.end()) return open->second;
  os_handle folder = open_folder_at(x.root, t.folder);
  if (folder == NO_HANDLE && entry_at(x.root, t.folder) == entry_kind::none) {
    if (make_folder_at(x.root, t.folder)) {
      x.made_folders.push_back(t.folder);
      folder = open_folder_at(x.root, t.folder);
    }
  }
  if (folder == NO_HANDLE) {
    x.why = shown_folder(x, t.folder) + " is not a plain folder";
    return NO_HANDLE;
  }
  x.folders.emplace(t.folder, folder);
  return folder;
}

void close_folders(extraction& x) {
  for (const auto& [name, folder] : x.folders)
    close_handle(folder);
  x.folders.clear();
}

bool make_file(extraction& x) {
  const target& t = x.targets[x.next];
  const os_handle folder = folder_for(x, t);
  if (folder == NO_HANDLE) return false;
  x.out = create_file_at(folder, t.file);
  if (x.out == NO_HANDLE) {
    const std::string error = last_error_text();
    const entry_kind kind = entry_at(folder, t.file);
    x.why = kind == entry_kind::none ? cannot("cannot create", shown(x, t), error)
                                     : shown(x, t) + in_the_way(kind);
    return false;
  }
  x.made_files.push_back(x.next);
  x.left = x.files[x.next].length;
  return true;
}

bool finish_file(extraction& x) {
  const bool ok = close_written(x.out);
  x.out = NO_HANDLE;
  if (!ok) {
    x.why = cannot("cannot write", shown(x, x.targets[x.next]), last_error_text());
    return false;
  }
  ++x.next;
  return true;
}

// Makes the files of length 0 that come next, then opens the next file that has data.
bool open_next(extraction& x) {
  while (x.next < x.files.size() && x.files[x.next].length == 0) {
    if (!make_file(x) || !finish_file(x)) return false;
  }
  if (x.next == x.files.size()) {
    x.why = "the image holds more data than its headers describe";
    return false;
  }
  return make_file(x);
}

// Writes the bytes of the image at `offset` that lie in the data area into the files they
// belong to; the pass hands over the image in order, so they continue the file being written.
bool write_data(extraction& x, uint64_t offset, const unsigned char* data, std::size_t n) {
  uint64_t end = offset + n;
  if (end <= x.data_start || offset >= x.data_end) return true;
  if (offset < x.data_start) {
    data += x.data_start - offset;
    offset = x.data_start;
  }
  end = std::min(end, x.data_end);
  while (offset < end) {
    if (x.out == NO_HANDLE && !open_next(x)) return false;
    const std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(x.left, end - offset));
    if (!write_all(x.out, data, chunk)) {
      x.why = cannot("cannot write", shown(x, x.targets[x.next]), last_error_text());
      return false;
    }
    x.left -= static_cast<uint32_t>(chunk);
    offset += chunk;
    data += chunk;
    if (x.left == 0 && !finish_file(x)) return false;
  }
  return true;
}

// The one pass over the image: every byte before the trailer is read once, in blocks, added to
// the checksum and, where it lies in the data area, written to its file, so that the bytes
// written are the bytes checked. The sum is compared with the trailer's once all is written; a
// mismatch fails the run like any other failure, and the caller removes what it wrote. Empty,
// or what went wrong.
std::string write_and_sum(image_file& f, extraction& x) {
  const uint64_t body = f.size - KWR_TRAILER_SIZE;
  uint32_t sum = 0;
  for (uint64_t at = 0; at < body;) {
    // Blocks of a multiple of 4 bytes, so that their sums add up to the one-pass sum.
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(READ_BUFFER_SIZE, body - at));
    if (!read_at(f.file, at, f.block, n)) {
      f.fault_offset = at;
      return fault_text(f, KWR_READ_FAILED);
    }
    sum = generate_CRC_512(f.block, static_cast<int>(n), sum);
    if (!write_data(x, at, f.block, n)) return x.why;
    at += n;
  }
  if (sum != kwr_checksum(&f.img)) {
    f.fault_offset = body + KWR_TRAILER_AT_CHECKSUM;
    return fault_text(f, KWR_BAD_CHECKSUM);
  }
  // Files of length 0 after the last byte of data.
  while (x.next < x.files.size()) {
    if (!make_file(x) || !finish_file(x)) return x.why;
  }
  return std::string();
}

// Removes what this run made, files first, each through the folder it was made in, never
// through a link. What cannot be removed (a folder it made was moved away while it ran, and
// something else stands at its name) is named in the text returned: "" when nothing remains.
std::string roll_back(extraction& x) {
  if (x.out != NO_HANDLE) close_handle(x.out);
  x.out = NO_HANDLE;
  std::vector<std::string> remains;
  for (auto it = x.made_files.rbegin(); it != x.made_files.rend(); ++it) {
    const target& t = x.targets[*it];
    const os_handle folder = t.folder.empty() ? x.root : x.folders[t.folder];
    if (!remove_file_at(folder, t.file)) remains.push_back(shown(x, t));
  }
  close_folders(x);
  for (auto it = x.made_folders.rbegin(); it != x.made_folders.rend(); ++it) {
    if (!remove_folder_at(x.root, *it)) {
      remains.push_back("the folder it made as " + shown_folder(x, *it) +
                        " (moved away while it ran, and not found at that name again)");
    }
  }
  close_handle(x.root);
  x.root = NO_HANDLE;
  for (auto it = x.made_roots.rbegin(); it != x.made_roots.rend(); ++it)
    remove_folder(*it);
  if (remains.empty()) return "; nothing extracted";
  std::string text = "; removed what it wrote but ";
  for (std::size_t k = 0; k < remains.size(); ++k)
    text += (k == 0 ? "" : ", ") + remains[k];
  return text;
}

}  // namespace

int run_extract(const extract_options& options) {
  image_file f;
  std::string why = open_image(options.image, f);
  extraction x;
  x.dir = options.dir;
  while (x.dir.size() > 1 && x.dir.back() == '/')
    x.dir.pop_back();  // for the messages only
  if (why.empty()) why = take_headers(f, &x.files);
  if (!why.empty()) return fail(options.image, why);
  // Every name is checked before anything is written.
  for (const kwr_file& file : x.files) {
    const std::string name = stored_name(file);
    const std::string unsafe = unsafe_name_reason(name);
    if (!unsafe.empty()) {
      return fail(options.image, std::string("stored name ") + quoted(file) + " " + unsafe +
                                     "; nothing extracted");
    }
    x.targets.push_back(target_of(name));
  }
  why = name_clash(x.files);
  if (!why.empty()) return fail(options.image, why + "; nothing extracted");
  if (!data_in_order(x, f.size)) {
    return fail(options.image, "the image changed while it was read; nothing extracted");
  }

  x.root = open_output_folder(options.dir, &x.made_roots);
  if (x.root == NO_HANDLE) {
    const std::string error = last_error_text();
    for (auto it = x.made_roots.rbegin(); it != x.made_roots.rend(); ++it)
      remove_folder(*it);
    // Something in DIR's place is told as every subcommand tells it; a DIR that could not be
    // made, with the system's reason.
    const path_trouble t = trouble_with(options.dir, path_use::read_folder);
    if (t.fault != path_fault::missing && t.fault != path_fault::none) {
      return fail(options.dir, trouble_text(t, path_use::read_folder));
    }
    return fail(options.image, cannot("cannot make or open", printable_name(options.dir), error));
  }
  if (!check_targets(x)) {
    const std::string remains = roll_back(x);
    return fail(options.image, x.why + remains);
  }
  why = write_and_sum(f, x);
  if (!why.empty()) {
    const std::string remains = roll_back(x);
    return fail(options.image, why + remains);
  }
  close_folders(x);
  close_handle(x.root);
  std::printf("%s\n", summary_line(f).c_str());
  return STATUS_OK;
}
