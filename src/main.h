// Shared header of the image builder: the entry table, the run state, the paths and block size
// every stage uses, and the stages themselves.
#ifndef KUV_WEB_MAIN_H
#define KUV_WEB_MAIN_H

#include <cstdio>
#include <string>
#include <vector>

#include "content_rules.h"
#include "files.h"
#include "image_format.h"
#include "kept_bytes.h"
#include "temp_file.h"

// Files are read and the image written and read back in blocks this large; a multiple of 512,
// so every block read for the checksum starts where a 512-byte block would.
constexpr std::size_t IO_BLOCK_SIZE = std::size_t{128} * 1024;
constexpr std::size_t CRC_BLOCK_SIZE = 512;
static_assert(IO_BLOCK_SIZE % CRC_BLOCK_SIZE == 0, "checksum reads must start on 512-byte blocks");

constexpr const char DATA_DIR[] = "data";
constexpr const char IMAGE_DIR[] = "out";
constexpr const char IMAGE_NAME[] = "kuv_web.bin";
constexpr const char IMAGE_PATH[] = "out/kuv_web.bin";
// The image is built in out/IMAGE_TEMP_NAME, a file the run creates itself and keeps open, and
// renamed over IMAGE_PATH only once it is whole.
constexpr const char IMAGE_TEMP_NAME[] = "kuv_web.bin.tmp";

// The entry table. Records 0 .. fsdata_file_num - 1 are in use, in the order they were added;
// the rest are zero. It starts with room for 100 and grows when more files qualify.
extern std::vector<fsdata_file> wh;
extern int fsdata_file_num;
// Running image offset: 56 * n after the scan, advanced by the writer while it assigns file_addr.
extern uint32 file_add_start;

// What the run has done so far, read by main to choose the exit status.
struct run_state {
  bool failed;           // the image is not what the user asked for, or was not put in place
  bool image_ready;      // the writer completed the temporary image, which is open in `image`
  packed_extent packed;  // the table's files as the walk counts them, to keep offsets in 32 bits
  // The file each record was measured from, so that the copy takes that file and no other.
  std::vector<file_identity> scanned;
  // The bytes the scan read of each record's file, when it kept them (small files, up to a
  // budget); null for a file the copy reads again.
  std::vector<const uint8*> kept;
  kept_bytes kept_store;
  temp_file image;  // the temporary image, open from its creation until it is put in place
};
extern run_state run;

// Clears the entry table and the run state.
void reset_run();

// Prints one of the run's messages as a line and notes a failure when it means the image is
// not what the user asked for.
void report(const char* message, bool is_failure);
// Prints a message about one path; the path is only ever an argument, never the format, and
// is shown escaped (printable_name).
void report_path(const char* format, const std::string& path, bool is_failure);
// The end of an image that cannot be put in place: prints the message, fails the run and
// removes the temporary image (this run's own, or a leftover that no running build holds).
void abandon_image(const char* message);

// Content scan.
// Walks "data" and the folders directly inside it by the packing rules (content_rules.h:
// walk_content, and walk_subfolder for each subfolder), adding one record per accepted file.
void read_file();
// Adds the record of data/<filename> or data/<dirname>/<filename>; true when it was added.
bool generate_file_struct(uint8 type, const char* filename, const char* dirname);
// Finds the dynamic region (region_search.h) among the first file_len bytes of fp. fp stands at
// its start: the scan measures a file by its status, without moving it.
void get_file_dyn(uint32* dyn_add, uint32* dyn_len, FILE* fp, uint64 file_len);
// Prints the listing line of the newest record.
void print_file_struct();

// Image writer: assigns file_addr, writes the header chain and the data area.
void generate_bin();

// Checksum trailer.
// Reads the open temporary image back, prints "CRC:%d", appends the trailer through the same
// open file and puts the image in place.
void calc_CRC();

#endif
