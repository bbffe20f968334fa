/* Firmware example: opens the web image linked into flash, checks it the way a web server would
   use it, prints what it found through semihosting, and exits 0, or 1 at the first failure. */
#include "board.h"
#include "kuv_web_reader.h"

#include <stdint.h>
#include <string.h>

/* From image.S: the builder's image of the example site, byte for byte. */
extern const uint8_t web_image[];
extern const uint32_t web_image_size;

static const char MISSING_NAME[] = "/missing.html";

/* The index by name, for up to this many files. */
#define INDEX_FILES 64
static uint16_t index_memory[INDEX_FILES];
static kwr_index by_name;
static const char REGION_OPEN[] = "/*<%";
static const char REGION_CLOSE[] = "%>*/";

static void print_u32(uint32_t v) {
  char text[11];
  char* p = text + sizeof text - 1;
  *p = '\0';
  do {
    *--p = (char)('0' + v % 10u);
    v /= 10u;
  } while (v != 0);
  board_print(p);
}

static void print_hex32(uint32_t v) {
  char text[11] = "0x";
  for (int i = 0; i < 8; ++i)
    text[2 + i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 0xfu];
  text[10] = '\0';
  board_print(text);
}

/* Prints the failed step, and the library's result with its fault offset when it has one. */
static int fail(const char* step, uint64_t fault_offset, kwr_result r) {
  board_print("FAILED: ");
  board_print(step);
  if (r != KWR_OK) {
    board_print(": ");
    board_print(kwr_result_text(r));
    board_print(" at offset ");
    print_u32((uint32_t)fault_offset);
  }
  board_print("\n");
  return 1;
}

/* The three parts must cover the file in order, and the region must be exactly its markers and
   what lies between them, at the place in flash the header gives. */
static int check_split(const kwr_file* f) {
  kwr_parts p;
  kwr_split(f, &p);
  const size_t marker = sizeof REGION_OPEN - 1;
  if (p.before.offset != f->offset || p.before.data != f->data) return 0;
  if (p.region.offset != f->offset + f->dyn_offset || p.region.data != f->data + f->dyn_offset)
    return 0;
  if (p.after.offset != p.region.offset + p.region.length ||
      p.after.data != p.region.data + p.region.length)
    return 0;
  if (p.before.length != f->dyn_offset || p.region.length != f->dyn_length) return 0;
  if (p.before.length + p.region.length + p.after.length != f->length) return 0;
  if (p.region.length < 2 * marker) return 0;
  if (memcmp(p.region.data, REGION_OPEN, marker) != 0) return 0;
  if (memcmp(p.region.data + p.region.length - marker, REGION_CLOSE, marker) != 0) return 0;

  board_print("  split: ");
  print_u32(p.before.length);
  board_print(" before + ");
  print_u32(p.region.length);
  board_print(" region + ");
  print_u32(p.after.length);
  board_print(" after = ");
  print_u32(f->length);
  board_print(" bytes\n");
  return 1;
}

/* The file at `index`, and the same file found again by its stored name. */
static int check_file(const kwr_image* img, uint32_t index, uint32_t* split) {
  uint64_t fault = 0;
  kwr_file f;
  kwr_result r = kwr_file_at(img, index, &f, &fault);
  if (r != KWR_OK) return fail("file at index", fault, r);
  if (f.index != index) return fail("file at index: wrong index", 0, KWR_OK);
  if (f.data != web_image + f.offset) return fail("file at index: not in place", 0, KWR_OK);
  if (f.name_length != strlen(f.name)) return fail("file at index: name length", 0, KWR_OK);

  kwr_file found;
  r = kwr_find(img, f.name, f.name_length, &found, &fault);
  if (r != KWR_OK) return fail("find by name", fault, r);
  if (found.index != index || found.offset != f.offset || found.length != f.length)
    return fail("find by name: another file", 0, KWR_OK);
  r = kwr_find_indexed(img, &by_name, f.name, f.name_length, &found, &fault);
  if (r != KWR_OK) return fail("find through the index", fault, r);
  if (found.index != index || found.offset != f.offset || found.length != f.length)
    return fail("find through the index: another file", 0, KWR_OK);
  /* One byte more or less is another name: a miss, or a file of that name. */
  for (uint32_t cut = 0; cut < 2; ++cut) {
    const uint32_t length = f.name_length - cut;
    kwr_file walked, indexed;
    char longer[KWR_NAME_SIZE + 1];
    const char* asked = f.name;
    if (cut == 0) {
      if (f.name_length + 1 >= KWR_NAME_SIZE) continue;
      memcpy(longer, f.name, f.name_length);
      longer[f.name_length] = '~';
      asked = longer;
    }
    const uint32_t n = cut == 0 ? f.name_length + 1 : length;
    const kwr_result a = kwr_find(img, asked, n, &walked, &fault);
    const kwr_result b = kwr_find_indexed(img, &by_name, asked, n, &indexed, &fault);
    if (a != b || (a == KWR_OK && walked.index != indexed.index))
      return fail("find through the index: not what the walk finds", 0, KWR_OK);
  }

  board_print("file ");
  print_u32(index);
  board_print(": ");
  board_print(f.name);
  board_print(", ");
  board_print(kwr_mime_type(f.type));
  board_print(", ");
  print_u32(f.length);
  board_print(" bytes at ");
  print_u32(f.offset);
  board_print(", found by name and through the index\n");

  if (f.dyn_length != 0) {
    if (!check_split(&f)) return fail("split at the dynamic region", 0, KWR_OK);
    ++*split;
  }
  return 0;
}

int main(void) {
  board_print("kuv_web reader on a Cortex-M3\n");
  board_print("image: ");
  print_u32(web_image_size);
  board_print(" bytes in flash at ");
  print_hex32((uint32_t)(uintptr_t)web_image);
  board_print("\n");

  kwr_image img;
  uint64_t fault = 0;
  kwr_result r = kwr_open_memory(&img, web_image, web_image_size, &fault);
  if (r != KWR_OK) return fail("open", fault, r);
  const uint32_t count = kwr_count(&img);
  board_print("open: ");
  print_u32(count);
  board_print(" files, ");
  print_u32(kwr_data_bytes(&img));
  board_print(" bytes of data\n");
  if (count == 0) return fail("open: no files", 0, KWR_OK);

  r = kwr_verify(&img, NULL, 0, &fault);
  if (r != KWR_OK) return fail("verify", fault, r);
  board_print("verify: checksum ");
  print_u32(kwr_checksum(&img));
  board_print(" matches\n");

  r = kwr_index_init(&by_name, &img, index_memory, sizeof index_memory, &fault);
  if (r != KWR_OK) return fail("index by name", fault, r);
  board_print("index: ");
  print_u32(KWR_INDEX_SIZE(count));
  board_print(" bytes for ");
  print_u32(count);
  board_print(" names\n");

  uint32_t split = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (check_file(&img, i, &split) != 0) return 1;
  }
  if (split == 0) return fail("no page with a dynamic region", 0, KWR_OK);

  kwr_file f;
  r = kwr_file_at(&img, count, &f, &fault);
  if (r != KWR_NOT_FOUND) return fail("file past the last: not refused", fault, r);
  r = kwr_find(&img, MISSING_NAME, sizeof MISSING_NAME - 1, &f, &fault);
  if (r != KWR_NOT_FOUND) return fail("find /missing.html: not refused", fault, r);
  r = kwr_find_indexed(&img, &by_name, MISSING_NAME, sizeof MISSING_NAME - 1, &f, &fault);
  if (r != KWR_NOT_FOUND)
    return fail("find /missing.html through the index: not refused", fault, r);
  board_print("find ");
  board_print(MISSING_NAME);
  board_print(": ");
  board_print(kwr_result_text(r));
  board_print("\n");

  board_print("stack: ");
  print_u32(board_stack_used());
  board_print(" bytes at most\n");
  board_print("all checks passed\n");
  return 0;
}
