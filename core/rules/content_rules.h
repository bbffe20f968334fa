// The builder's rules for what gets packed: how a name is classified and how the data folder is
// walked. The builder's scan and the companion's explain both walk through here, so what one
// packs and what the other reports cannot drift apart. Also the one rule for a stored name that
// fits (packed, and written back by extract) and the one case key, which fit names by and
// extract, explain and serve check by.
#ifndef KUV_WEB_CONTENT_RULES_H
#define KUV_WEB_CONTENT_RULES_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "image_format.h"

// What get_file_type gives besides the type codes: a name without "." (which the walk takes for
// a subfolder), and an extension that is not packed.
constexpr uint8 TYPE_NO_DOT = 0;
constexpr uint8 TYPE_UNKNOWN = 255;

// The packed extensions in lower case, in the order of their types (1 ".html" to 6 ".gif"). Each
// is packed as written here and in upper case throughout (".HTML"), in no other spelling.
constexpr const char* PACKED_EXTENSIONS[] = {".html", ".css", ".js", ".jpg", ".png", ".gif"};

// Classifies an entry name of len bytes by everything from its first ".": 1..6 for one of
// the twelve packed extensions (".html" ".HTML" ".css" ".CSS" ".js" ".JS" ".jpg" ".JPG" ".png"
// ".PNG" ".gif" ".GIF"), 0 for a name without ".", 255 for any other extension.
uint8 get_file_type(const char* cin, uint16 len);

// The parts of a stored name after its leading "/", as they stand between the "/"s:
// {"img", "logo.png"} from "/img/logo.png", {"a", ""} from "/a/". None when the name is not a
// "/" and at least one byte more. Every reader of stored names splits them here.
std::vector<std::string> stored_name_parts(const std::string& name);
// A stored name that can be joined to a folder without leading out of it or naming something
// else: parts that are plain names, none empty, "." or "..", none holding "\", ":" or NUL.
bool plain_stored_name(const std::string& name);

// Empty when `name` is a plain relative path of one or two parts after its leading "/"
// ("/index.html", "/img/logo.png") that every file system can hold, valid UTF-8 and nothing a
// terminal acts on: otherwise why extract refuses to write it.
std::string unsafe_name_reason(const std::string& name);
// The name as a file system that does not count case compares it: ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic capitals folded to small letters, every other byte as it is.
// Two stored names with one key would be one file there, and extract refuses such an image.
std::string case_key(std::string_view name);
// Whether a file at this stored name is packed by the builder (at most two parts, a folder
// without ".", a packed type from the file's first ".", at most 29 bytes) and written back by
// extract (unsafe_name_reason): the one rule for a name that fits.
bool stored_name_fits(const std::string& name);

// What the walk decided about one entry.
enum class entry_verdict {
  packed,              // a regular file with a packed type and a name that fits
  subfolder,           // a folder directly in the data folder, without "." in its name: not an
                       // entry left out; its entries are visited next, or unreadable_folder
                       // when it cannot be opened
  unpacked_extension,  // a file whose extension (type 255), or lack of one inside a subfolder
                       // (type 0), is not packed
  name_too_long,       // a packed type, but the stored name is longer than 29 bytes
  dotted_folder,       // a folder directly in the data folder whose name has a ".": not entered
  too_deep,            // a folder inside a subfolder: nothing in it is looked at
  not_regular,         // a packed type on a folder, FIFO, device, socket or dangling link
  unreadable_file,     // a regular file with a packed type that cannot be opened
  unreadable_folder,   // a folder (or a link to one) that cannot be opened, or whose listing
                       // broke off; for the data folder itself, depth is 0
  not_a_folder,        // a name without "." directly in the data folder that is no folder: the
                       // builder's "sub_dir: open dir failed!" without a failure
  too_large,           // a packed type, but with the files packed before it, an offset in the
                       // image would pass 4 GiB (the builder's "is too large!")
};

struct content_entry {
  std::string path;         // "data/img/logo.svg": the data folder's path and the entry's
  std::string stored_name;  // "/img/logo.svg": the path without the data folder's path ("" for
                            // the data folder itself)
  uint8 type;               // get_file_type of the entry's own name (0 for the data folder)
  int depth;                // 0 the data folder, 1 an entry in it, 2 an entry in a subfolder
  entry_verdict verdict;
  FILE* file;              // packed only: the file, open for binary reading at its start; the walk
                           // closes it once the visitor returns; null otherwise
  uint64 length;           // packed only: the file's length
  file_identity identity;  // packed only: which file was opened, for the copy to find again
};

// What the walk has packed so far. Every offset of the image must fit 32 bits, so whether a
// file still fits depends on every file packed before it: the running total is part of the
// walk, the same for the builder and for anyone who asks what it will pack.
struct packed_extent {
  uint64 files = 0;       // files packed so far
  uint64 data_bytes = 0;  // their lengths, summed
};

using content_visitor = std::function<void(const content_entry&)>;

// Walks the folder data_dir by the builder's rules, calling visit once for every entry it
// meets, in the builder's order: the data folder's entries in the file system's order, each
// subfolder's entries right after the subfolder itself. A folder whose listing breaks off is
// visited once more, as unreadable_folder, after the entries listed before the break; a data
// folder that cannot be opened is the only visit. Entries inside dotted and too-deep folders
// are never looked at: only the folder itself is visited. Nothing is written anywhere.
// The packed files are counted into `extent`: empty for a whole run, or what was packed before.
void walk_content(const std::string& data_dir, packed_extent& extent, const content_visitor& visit);
void walk_content(const std::string& data_dir, const content_visitor& visit);
// Walks one subfolder, data_dir/dirname, the same way (its entries are depth 2). Visits
// unreadable_folder or not_a_folder when it cannot be opened.
void walk_subfolder(const std::string& data_dir, const std::string& dirname, packed_extent& extent,
                    const content_visitor& visit);

// Visits one file with a packed type at `path` (entry depth `depth`), as the walk does: its
// stored name is the path without its first data_dir_len bytes, and its verdict name_too_long,
// not_regular, unreadable_file, too_large (after the files in `extent`), or packed, counted
// into `extent`, with the file open at its start (closed once the visitor returns).
void visit_candidate(const std::string& path, std::size_t data_dir_len, uint8 type, int depth,
                     packed_extent& extent, const content_visitor& visit);

// A few words on the verdict, for people: "extension not packed", "name longer than 29 bytes".
const char* verdict_text(entry_verdict verdict);

#endif
