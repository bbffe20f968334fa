// Content scan: walks "data" and its subfolders, classifies names, measures files, finds their
// dynamic regions and fills the entry table.
#include "main.h"

#include <array>
#include <cstring>

namespace {

constexpr char OPEN_MARKER[] = "/*<%";
constexpr char CLOSE_MARKER[] = "%>*/";
constexpr std::size_t MARKER_SIZE = 4;

// One extra byte holds the NUL sentinel behind every read.
std::array<uint8, IO_BLOCK_SIZE + 1> scan_buffer;

// First start in p[from, n) of the 4-byte marker, or n. Both markers hold exactly one '%', a
// byte that is rare in web content, so memchr jumps from one '%' to the next.
std::size_t find_marker(const uint8* p, std::size_t n, std::size_t from, const char* marker) {
  const std::size_t percent = marker[0] == '%' ? 0 : MARKER_SIZE - 1;
  std::size_t at = from + percent;
  while (at + (MARKER_SIZE - percent) <= n) {
    const void* hit = std::memchr(p + at, '%', n - at - (MARKER_SIZE - 1 - percent));
    if (hit == nullptr) return n;
    at = static_cast<std::size_t>(static_cast<const uint8*>(hit) - p);
    if (std::memcmp(p + at - percent, marker, MARKER_SIZE) == 0) return at - percent;
    ++at;
  }
  return n;
}

// Searches one window of content at content offset `offset`; only markers that start before
// `starts_below` count, so a window made of the seam sees only the markers that straddle it.
void search_window(dyn_search& s, const uint8* p, std::size_t n, uint64 offset,
                   std::size_t starts_below) {
  std::size_t from = 0;
  if (!s.have_open) {
    const std::size_t at = find_marker(p, n, 0, OPEN_MARKER);
    if (at >= starts_below) return;
    s.have_open = true;
    s.open_at = offset + at;
    from = at + 1;
  } else if (s.open_at >= offset) {
    from = static_cast<std::size_t>(s.open_at - offset) + 1;
  }
  const std::size_t at = find_marker(p, n, from, CLOSE_MARKER);
  if (at >= starts_below) return;
  s.have_close = true;
  s.close_at = offset + at;
  s.finished = true;
}

// The last three bytes of the content seen so far, for the next seam.
void keep_tail(dyn_search& s, const uint8* data, std::size_t n) {
  if (n >= 3) {
    std::memcpy(s.tail, data + n - 3, 3);
    s.tail_len = 3;
    return;
  }
  uint8 joined[6];
  std::memcpy(joined, s.tail, s.tail_len);
  std::memcpy(joined + s.tail_len, data, n);
  const std::size_t total = s.tail_len + n;
  const std::size_t keep = total < 3 ? total : 3;
  std::memcpy(s.tail, joined + total - keep, keep);
  s.tail_len = static_cast<uint32>(keep);
}

// The first '%' or NUL at or after p, in one pass; the content must end in a NUL sentinel.
const uint8* next_percent_or_nul(const uint8* p) {
  const char* c = reinterpret_cast<const char*>(p);
#ifdef __GLIBC__
  return reinterpret_cast<const uint8*>(strchrnul(c, '%'));
#else
  return p + std::strcspn(c, "%");
#endif
}

}  // namespace

void dyn_search_start(dyn_search& s) {
  s = dyn_search{};
}

bool dyn_search_feed_terminated(dyn_search& s, const uint8* data, std::size_t len) {
  if (s.finished) return false;
  if (len == 0) return true;
  // Markers that straddle the seam: the last bytes before this piece and its first ones.
  std::size_t head = 0;
  while (head < 3 && head < len && data[head] != 0)
    ++head;
  if (s.tail_len > 0 && head > 0) {
    uint8 seam[6];
    std::memcpy(seam, s.tail, s.tail_len);
    std::memcpy(seam + s.tail_len, data, head);
    search_window(s, seam, s.tail_len + head, s.base - s.tail_len, s.tail_len);
    if (s.finished) return false;
  }
  // One pass over the piece, from one '%' to the next, stopping at the first NUL. Every marker
  // has exactly one '%': the opening one as its last byte, the closing one as its first.
  std::size_t n = len;
  for (const uint8* p = data;;) {
    const uint8* q = next_percent_or_nul(p);
    if (q >= data + len) break;
    const std::size_t i = static_cast<std::size_t>(q - data);
    if (*q == 0) {
      n = i;
      break;
    }
    p = q + 1;
    if (!s.have_open) {
      if (i < 3 || std::memcmp(q - 3, OPEN_MARKER, 3) != 0) continue;
      s.have_open = true;
      s.open_at = s.base + i - 3;
    }
    // The closing marker may share the opening marker's '%'; one cut by the end of the piece
    // is found at the next seam.
    if (i + MARKER_SIZE <= len && std::memcmp(q, CLOSE_MARKER, MARKER_SIZE) == 0) {
      s.have_close = true;
      s.close_at = s.base + i;
      s.finished = true;
      return false;
    }
  }
  keep_tail(s, data, n);
  s.base += n;
  if (n < len) s.finished = true;
  return !s.finished;
}

bool dyn_search_feed(dyn_search& s, const uint8* data, std::size_t len) {
  // Pieces of any origin go through a buffer that ends in a NUL sentinel.
  static std::array<uint8, 4096 + 1> piece;
  bool more = !s.finished;
  for (std::size_t at = 0; more && at < len;) {
    const std::size_t n = len - at < piece.size() - 1 ? len - at : piece.size() - 1;
    std::memcpy(piece.data(), data + at, n);
    piece[n] = 0;
    more = dyn_search_feed_terminated(s, piece.data(), n);
    at += n;
  }
  return more;
}

void dyn_search_result(const dyn_search& s, uint32* dyn_add, uint32* dyn_len) {
  if (s.have_open && s.have_close) {
    *dyn_add = static_cast<uint32>(s.open_at);
    *dyn_len = static_cast<uint32>(s.close_at - s.open_at + MARKER_SIZE);
  } else {
    *dyn_add = 0;
    *dyn_len = 0;
  }
}

void get_file_dyn(uint32* dyn_add, uint32* dyn_len, FILE* fp, uint64 file_len) {
  dyn_search s;
  dyn_search_start(s);
  for (uint64 left = file_len; left > 0;) {
    const std::size_t want = left < IO_BLOCK_SIZE ? static_cast<std::size_t>(left) : IO_BLOCK_SIZE;
    const std::size_t got = std::fread(scan_buffer.data(), 1, want, fp);
    if (got == 0) break;
    left -= got;
    scan_buffer[got] = 0;
    if (!dyn_search_feed_terminated(s, scan_buffer.data(), got)) break;
  }
  dyn_search_result(s, dyn_add, dyn_len);
}

namespace {

// Adds the record of a packed file, open at its start, unless its offsets in the image would
// pass 4 GiB.
bool add_record(const content_entry& e) {
  // Every offset in the image must fit 32 bits: this file's header, all headers before it and
  // all data before and in it.
  const uint64 n = static_cast<uint64>(fsdata_file_num);
  if (e.length > MAX_IMAGE_OFFSET ||
      HEADER_SIZE * (n + 1) + run.data_bytes + e.length > MAX_IMAGE_OFFSET) {
    report_path("pathname: %s is too large!\n", e.path, true);
    return false;
  }
  uint32 dyn_addr = 0;
  uint32 dyn_length = 0;
  get_file_dyn(&dyn_addr, &dyn_length, e.file, e.length);

  if (static_cast<std::size_t>(fsdata_file_num) == wh.size()) wh.push_back(fsdata_file{});
  fsdata_file& rec = wh[static_cast<std::size_t>(fsdata_file_num)];
  rec = fsdata_file{};
  rec.type = e.type;
  std::memcpy(rec.file_name, e.stored_name.data(), e.stored_name.size());
  rec.file_length = static_cast<uint32>(e.length);
  rec.dyn_addr = dyn_addr;
  rec.dyn_length = dyn_length;
  rec.next = static_cast<uint32>((n + 1) * HEADER_SIZE);
  ++fsdata_file_num;
  file_add_start += HEADER_SIZE;
  run.data_bytes += e.length;
  return true;
}

// The builder's side of one verdict of the walk: its message, whether it fails the run, and
// the record of a packed file. True when a record was added.
bool take_entry(const content_entry& e) {
  switch (e.verdict) {
    case entry_verdict::packed:
      return add_record(e);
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
  content_entry e{path,
                  path.substr(sizeof(DATA_DIR) - 1),
                  type,
                  dirname[0] != '\0' ? 2 : 1,
                  entry_verdict::packed,
                  nullptr,
                  0};
  e.verdict = open_candidate(path, sizeof(DATA_DIR) - 1, &e.file, &e.length);
  const bool added = take_entry(e);
  if (e.file != nullptr) std::fclose(e.file);
  return added;
}

void print_file_struct() {
  const fsdata_file& rec = wh[static_cast<std::size_t>(fsdata_file_num - 1)];
  // The name goes to the terminal escaped; the image keeps its bytes as they are.
  const std::string name = printable_name(reinterpret_cast<const char*>(rec.file_name));
  std::printf("%d,%s,%u,%u,%u,%u\n", rec.type, name.c_str(), static_cast<unsigned>(rec.file_addr),
              static_cast<unsigned>(rec.file_length), static_cast<unsigned>(rec.dyn_addr),
              static_cast<unsigned>(rec.dyn_length));
}

void read_sub_dir(const char* dirname) {
  walk_subfolder(DATA_DIR, dirname, scan_entry);
}

void read_file() {
  walk_content(DATA_DIR, scan_entry);
}
