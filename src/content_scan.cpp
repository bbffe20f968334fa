// Content scan: walks "data" and its subfolders, classifies names, measures files, finds their
// dynamic regions and fills the entry table.
#include "main.h"

#include <array>
#include <cstring>

#include "content_rules.h"
#include "printable.h"
#include "region_search.h"

namespace {

// The scan buffer: the region search's room around one block of content.
std::array<uint8, REGION_KEEP + IO_BLOCK_SIZE + 1> scan_buffer;

}  // namespace

void get_file_dyn(uint32* dyn_add, uint32* dyn_len, FILE* fp, uint64 file_len) {
  find_region_in_file(fp, file_len, scan_buffer.data(), IO_BLOCK_SIZE, dyn_add, dyn_len);
}

namespace {

// Reads a small file whole into the store and finds its region there, in one pass over the
// bytes the copy will write: the one read of the file. Null when the file is not kept (the
// store is full, or the file ended before its length), its region then found as for any file.
const uint8* read_kept(const content_entry& e, uint32* dyn_addr, uint32* dyn_length) {
  uint8* room = keep_room(run.kept_store, e.length);
  if (room == nullptr) {
    get_file_dyn(dyn_addr, dyn_length, e.file, e.length);
    return nullptr;
  }
  const auto length = static_cast<std::size_t>(e.length);
  const std::size_t got = std::fread(room, 1, length, e.file);
  region_search s;
  region_search_start(s);
  if (got > 0) region_search_feed(s, room - REGION_KEEP, got);
  region_search_result(s, dyn_addr, dyn_length);
  if (got != length) return nullptr;
  keep_bytes(run.kept_store, length);
  return room;
}

// Adds the record of a packed file, open at its start; the walk has counted it in run.packed.
void add_record(const content_entry& e) {
  const uint64 n = static_cast<uint64>(fsdata_file_num);
  uint32 dyn_addr = 0;
  uint32 dyn_length = 0;
  const uint8* kept = read_kept(e, &dyn_addr, &dyn_length);

  if (static_cast<std::size_t>(fsdata_file_num) == wh.size()) wh.push_back(fsdata_file{});
  fsdata_file& rec = wh[static_cast<std::size_t>(fsdata_file_num)];
  rec = fsdata_file{};
  rec.type = e.type;
  std::memcpy(rec.file_name, e.stored_name.data(), e.stored_name.size());
  rec.file_length = static_cast<uint32>(e.length);
  rec.dyn_addr = dyn_addr;
  rec.dyn_length = dyn_length;
  rec.next = static_cast<uint32>((n + 1) * HEADER_SIZE);
  if (run.scanned.size() <= n) run.scanned.resize(n + 1);
  run.scanned[n] = e.identity;
  if (run.kept.size() <= n) run.kept.resize(n + 1);
  run.kept[n] = kept;
  ++fsdata_file_num;
  file_add_start += HEADER_SIZE;
}

// The builder's side of one verdict of the walk: its message, whether it fails the run, and
// the record of a packed file. True when a record was added.
bool take_entry(const content_entry& e) {
  switch (e.verdict) {
    case entry_verdict::packed:
      add_record(e);
      return true;
    case entry_verdict::too_large:
      report_path("pathname: %s is too large!\n", e.path, true);
      return false;
    case entry_verdict::name_too_long:
      report_path("pathname: %s is too long!\n", e.path, true);
      return false;
    case entry_verdict::unreadable_file:
      // Silent, as a file that cannot be opened always was, but the image lacks it.
      run.failed = true;
      return false;
    case entry_verdict::unreadable_folder:
      report(e.depth == 0 ? "open dir failed!" : "sub_dir: open dir failed!", true);
      return false;
    case entry_verdict::not_a_folder:
      report("sub_dir: open dir failed!", false);
      return false;
    case entry_verdict::subfolder:
    case entry_verdict::unpacked_extension:
    case entry_verdict::dotted_folder:
    case entry_verdict::too_deep:
    case entry_verdict::not_regular:
      return false;
  }
  return false;
}

void scan_entry(const content_entry& e) {
  if (take_entry(e)) print_file_struct();
}

}  // namespace

bool generate_file_struct(uint8 type, const char* filename, const char* dirname) {
  std::string path = DATA_DIR;
  path += '/';
  if (dirname[0] != '\0') {
    path += dirname;
    path += '/';
  }
  path += filename;
  bool added = false;
  visit_candidate(path, sizeof(DATA_DIR) - 1, type, dirname[0] != '\0' ? 2 : 1, run.packed,
                  [&](const content_entry& e) { added = take_entry(e); });
  return added;
}

void print_file_struct() {
  const fsdata_file& rec = wh[static_cast<std::size_t>(fsdata_file_num - 1)];
  // The name goes to the terminal escaped; the image keeps its bytes as they are.
  std::fputs(listing_line(rec.type, reinterpret_cast<const char*>(rec.file_name), rec.file_addr,
                          rec.file_length, rec.dyn_addr, rec.dyn_length)
                 .c_str(),
             stdout);
}

void read_file() {
  walk_content(DATA_DIR, run.packed, scan_entry);
}
