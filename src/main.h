// Shared header of the image builder: the image format, the entry table, the run state and every
// stage.
#ifndef KUV_WEB_MAIN_H
#define KUV_WEB_MAIN_H

#include <cstdio>
#include <string>
#include <vector>

#include "content_rules.h"
#include "image_format.h"
#include "platform.h"
#include "printable.h"

// The table starts with room for this many records and grows past it when more files qualify.
constexpr std::size_t TABLE_RECORDS = 100;
// The design's buffer size: files of any size are handled, in blocks of IO_BLOCK_SIZE.
constexpr std::size_t FILE_BUFFER_SIZE = 51200;
// Reads and writes go in blocks this large; a multiple of 512, so every block read for the
// checksum starts where a 512-byte block would.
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
// the rest are zero.
extern std::vector<fsdata_file> wh;
extern int fsdata_file_num;
// Running image offset: 56 * n after the scan, advanced by the writer while it assigns file_addr.
extern uint32 file_add_start;

// What the run has done so far, read by main to choose the exit status.
struct run_state {
  bool failed;        // the image is not what the user asked for, or was not put in place
  bool image_ready;   // the writer completed the temporary image, which is open in `image`
  uint64 data_bytes;  // sum of file_length over the table, kept wide to catch offsets past 4 GiB
  temp_file image;    // the temporary image, open from its creation until it is put in place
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

// Content scan.
// Walks "data" and the folders directly inside it by the packing rules (content_rules.h),
// adding one record per accepted file.
void read_file();
// Walks data/<dirname>; files below it are never looked at.
void read_sub_dir(const char* dirname);
// Adds the record of data/<filename> or data/<dirname>/<filename>; true when it was added.
bool generate_file_struct(uint8 type, const char* filename, const char* dirname);
// Finds the dynamic region among the first file_len bytes of fp, up to its first NUL byte. fp
// stands at its start: the scan measures a file by its status, without moving it.
void get_file_dyn(uint32* dyn_add, uint32* dyn_len, FILE* fp, uint64 file_len);

// The region search over content that arrives in pieces of any size. The region runs from the
// first "/*<%" through the end of the first "%>*/" that starts after it; a marker may straddle
// two pieces, and the first NUL byte ends the content.
struct dyn_search {
  uint64 base;    // content offset of the next piece's first byte
  uint8 tail[3];  // last bytes before the next piece, for markers that straddle the seam
  uint32 tail_len;
  bool have_open;
  uint64 open_at;
  bool have_close;
  uint64 close_at;
  bool finished;  // a NUL byte or the closing marker was met: later pieces change nothing
};
void dyn_search_start(dyn_search& s);
// Feeds the next piece; false once the result is settled and no more content is needed.
bool dyn_search_feed(dyn_search& s, const uint8* data, std::size_t len);
// The same for a piece followed by a NUL byte (data[len] == 0), searched without a copy.
bool dyn_search_feed_terminated(dyn_search& s, const uint8* data, std::size_t len);
// The region, or 0 and 0 when the content has none.
void dyn_search_result(const dyn_search& s, uint32* dyn_add, uint32* dyn_len);
// Prints the listing line of the newest record.
void print_file_struct();

// Image writer: assigns file_addr, writes the header chain and the data area.
void generate_bin();

// Checksum trailer.
// Reads the open temporary image back, prints "CRC:%d", appends the trailer through the same
// open file and puts the image in place.
void calc_CRC();

#endif
