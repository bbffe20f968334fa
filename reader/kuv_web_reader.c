/* kuv_web_reader: checks an untrusted kuv_web image and hands out its files, in memory or
   through a read callback, with one implementation of every check for both. */
#include "kuv_web_reader.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* Image layout, all integers little-endian:

     offset 0          header chain: n headers of 56 bytes, header i at 56 * i
     offset 56 * n     data area: the files' contents back to back, no filler
     after the data    trailer: AA 88, checksum (uint32), AA 88

   One header, byte offsets:
      0  next         (index + 1) * 56; 0 in the last header
      4  file_name    at most 29 bytes, NUL-terminated, zero after the terminator
     34  (gap)        two zero bytes
     36  file_addr    image offset of the file's first byte
     40  file_length
     44  dyn_addr     start of the dynamic region, from the file's first byte; 0 when none
     48  dyn_length   length of the region, both markers included; 0 when none
     52  type         1 html, 2 css, 3 js, 4 jpg, 5 png, 6 gif
     53  res          three zero bytes

   The checksum is the wrap-around sum of every byte before the trailer read as consecutive
   little-endian 32-bit words, the last partial word zero-padded at its high end. */
enum {
  HEADER_SIZE = 56,
  TRAILER_SIZE = 8,
  NAME_SIZE = 30,
  AT_NEXT = 0,
  AT_NAME = 4,
  AT_GAP = 34,
  AT_FILE_ADDR = 36,
  AT_FILE_LENGTH = 40,
  AT_DYN_ADDR = 44,
  AT_DYN_LENGTH = 48,
  AT_TYPE = 52,
  AT_RES = 53,
  TYPE_MIN = 1,
  TYPE_MAX = 6,
  MARK_1 = 0xAA,
  MARK_2 = 0x88
};

static uint32_t get_u32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int is_open(const kwr_image* img) {
  return img != NULL && (img->data != NULL || img->read != NULL);
}

/* The `length` bytes at image offset `offset`: a pointer into the image in memory, or the
   buffer after one read. The caller keeps the range inside the image and, for a callback
   image, within the buffer. NULL when the read fails. */
static const uint8_t* fetch(const kwr_image* img, uint32_t offset, uint32_t length) {
  if (img->data != NULL) return img->data + offset;
  if (img->read(img->ctx, offset, img->buffer, length) != 0) return NULL;
  return img->buffer;
}

/* Headers are fetched in runs: all at once in memory, as many as the buffer holds through a
   callback. */
typedef struct header_run {
  const uint8_t* next; /* the next header of the run */
  uint32_t left;       /* headers of the run not yet taken */
} header_run;

/* The header at `at`, the one after the last taken from `run`, fetching a new run of at most
   the headers that fit before `limit` when the last one is used up. NULL when a read fails. */
static const uint8_t* take_from_run(const kwr_image* img, header_run* run, uint32_t at,
                                    uint32_t limit) {
  const uint8_t* h;
  if (run->left == 0) {
    const uint32_t most = img->data != NULL ? limit : img->buffer_size;
    run->left = (limit - at) / HEADER_SIZE;
    if (run->left > most / HEADER_SIZE) run->left = most / HEADER_SIZE;
    run->next = fetch(img, at, run->left * HEADER_SIZE);
    if (run->next == NULL) {
      run->left = 0;
      return NULL;
    }
  }
  h = run->next;
  run->next += HEADER_SIZE;
  --run->left;
  return h;
}

/* Offset of the first non-zero byte of h[from .. to - 1], or `to` when they are all zero. */
static uint32_t first_nonzero(const uint8_t* h, uint32_t from, uint32_t to) {
  while (from < to && h[from] == 0)
    ++from;
  return from;
}

/* The fields of one header that need no context: the name, its padding, the gap, the type
   code and the reserved bytes. On a fault, *where is its offset in the header. */
static kwr_result check_fields(const uint8_t* h, uint32_t* where) {
  uint32_t end = AT_NAME;
  while (end < AT_NAME + NAME_SIZE && h[end] != 0)
    ++end;
  *where = AT_NAME;
  if (end == AT_NAME + NAME_SIZE) return KWR_NAME_UNTERMINATED;
  *where = first_nonzero(h, end, AT_NAME + NAME_SIZE);
  if (*where != AT_NAME + NAME_SIZE) return KWR_NAME_NOT_PADDED;
  *where = first_nonzero(h, AT_GAP, AT_FILE_ADDR);
  if (*where != AT_FILE_ADDR) return KWR_GAP_NOT_ZERO;
  *where = AT_TYPE;
  if (h[AT_TYPE] < TYPE_MIN || h[AT_TYPE] > TYPE_MAX) return KWR_BAD_TYPE;
  *where = first_nonzero(h, AT_RES, HEADER_SIZE);
  if (*where != HEADER_SIZE) return KWR_RESERVED_NOT_ZERO;
  return KWR_OK;
}

/* The file's contents against the end of the data area `body`, with file_addr already known
   to be at most `body`, and its dynamic region against the file. */
static kwr_result check_place(const uint8_t* h, uint32_t body, uint32_t* where) {
  const uint32_t addr = get_u32(h + AT_FILE_ADDR);
  const uint32_t length = get_u32(h + AT_FILE_LENGTH);
  const uint32_t dyn_addr = get_u32(h + AT_DYN_ADDR);
  const uint32_t dyn_length = get_u32(h + AT_DYN_LENGTH);
  *where = AT_FILE_LENGTH;
  if (length > body - addr) return KWR_FILE_PAST_END;
  *where = AT_DYN_ADDR;
  if (dyn_length != 0 && (dyn_addr > length || dyn_length > length - dyn_addr)) {
    return KWR_REGION_OUTSIDE;
  }
  if (dyn_length == 0 && dyn_addr != 0) return KWR_DYN_ADDR_NOT_ZERO;
  return KWR_OK;
}

/* A non-zero `next` of the header at `at`: it must name the header right after it. */
static kwr_result check_next(uint32_t next, uint32_t at, uint32_t body) {
  if (next == at) return KWR_NEXT_TO_ITSELF;
  if (next < at) return KWR_NEXT_BACKWARDS;
  if (next >= body) return KWR_NEXT_PAST_END;
  if (next - at != HEADER_SIZE) return KWR_NEXT_NOT_ADJACENT;
  return KWR_OK;
}

/* Checks the trailer and walks the chain once, setting body, checksum and count. Faults in
   the headers' own fields and links are reported in chain order; faults in where the files
   lie are held back until the chain has been walked, so that the fault reported is the
   chain's first, or else the data's first. On a fault, *fault is its image offset. */
static kwr_result walk_chain(kwr_image* img, uint64_t size, uint32_t* fault) {
  header_run run = {NULL, 0};
  uint8_t h[HEADER_SIZE];
  const uint8_t* p;
  uint32_t body, at = 0, count = 0, where = 0, data_start, expect = 0, late_at = 0;
  kwr_result r, late = KWR_OK;

  *fault = 0;
  if (size < TRAILER_SIZE) return KWR_TOO_SHORT;
  if (size - TRAILER_SIZE > 0xFFFFFFFFu) return KWR_TOO_LARGE;
  body = (uint32_t)(size - TRAILER_SIZE);
  *fault = body;
  p = fetch(img, body, TRAILER_SIZE);
  if (p == NULL) return KWR_READ_FAILED;
  if (p[0] != MARK_1 || p[1] != MARK_2 || p[6] != MARK_1 || p[7] != MARK_2) {
    return KWR_BAD_TRAILER;
  }
  img->checksum = get_u32(p + 2);
  img->body = body;
  if (body == 0) return KWR_OK;

  /* Until the first header says where the data begins, the chain may run up to the trailer. */
  data_start = body;
  for (;;) {
    uint32_t next;
    *fault = at;
    if (at >= data_start) return KWR_CHAIN_INTO_DATA;
    if (body - at < HEADER_SIZE) return KWR_HEADER_PAST_END;
    p = take_from_run(img, &run, at, data_start);
    if (p == NULL) return KWR_READ_FAILED;
    /* One copy, so that every check of this header sees the same bytes. */
    memcpy(h, p, HEADER_SIZE);

    r = check_fields(h, &where);
    *fault = at + where;
    if (r != KWR_OK) return r;
    if (count == 0) {
      data_start = get_u32(h + AT_FILE_ADDR);
      *fault = at + AT_FILE_ADDR;
      if (data_start < HEADER_SIZE || data_start % HEADER_SIZE != 0 || data_start > body) {
        return KWR_BAD_FILE_ADDR;
      }
      expect = data_start;
    }
    if (late == KWR_OK) {
      late = KWR_BAD_FILE_ADDR;
      where = AT_FILE_ADDR;
      if (get_u32(h + AT_FILE_ADDR) == expect) late = check_place(h, body, &where);
      late_at = at + where;
      if (late == KWR_OK) expect += get_u32(h + AT_FILE_LENGTH);
    }
    ++count;

    next = get_u32(h + AT_NEXT);
    if (next == 0) break;
    *fault = at;
    r = check_next(next, at, body);
    if (r != KWR_OK) return r;
    at = next;
  }

  /* A chain that ends early leaves the first file_addr short of the data it names. */
  *fault = AT_FILE_ADDR;
  if (count * HEADER_SIZE != data_start) return KWR_BAD_FILE_ADDR;
  *fault = late_at;
  if (late != KWR_OK) return late;
  *fault = expect;
  if (expect != body) return KWR_TRAILING_BYTES;
  img->count = count;
  return KWR_OK;
}

static kwr_result open_image(kwr_image* img, uint64_t size) {
  uint32_t fault;
  const kwr_result r = walk_chain(img, size, &fault);
  if (r != KWR_OK) {
    /* Not open: every later call refuses it. */
    img->data = NULL;
    img->read = NULL;
    img->body = 0;
    img->checksum = 0;
    img->fault_offset = fault;
  }
  return r;
}

/* Sets every field, so that a failed open leaves no pointer of an earlier image behind. */
static void start_open(kwr_image* img, const uint8_t* data, kwr_read_fn read, void* ctx,
                       void* buffer, uint32_t buffer_size) {
  img->data = data;
  img->read = read;
  img->ctx = ctx;
  img->buffer = (uint8_t*)buffer;
  img->buffer_size = buffer_size;
  img->body = 0;
  img->count = 0;
  img->checksum = 0;
  img->fault_offset = 0;
}

kwr_result kwr_open_memory(kwr_image* img, const void* data, uint64_t size) {
  if (img == NULL) return KWR_BAD_ARGUMENT;
  start_open(img, (const uint8_t*)data, NULL, NULL, NULL, 0);
  if (data == NULL) return KWR_BAD_ARGUMENT;
  return open_image(img, size);
}

kwr_result kwr_open_callback(kwr_image* img, kwr_read_fn read, void* ctx, uint64_t size,
                             void* buffer, uint32_t buffer_size) {
  if (img == NULL) return KWR_BAD_ARGUMENT;
  start_open(img, NULL, read, ctx, buffer, buffer_size);
  if (read == NULL || buffer == NULL || buffer_size < KWR_MIN_BUFFER) {
    img->read = NULL;
    return KWR_BAD_ARGUMENT;
  }
  return open_image(img, size);
}

static int host_is_little_endian(void) {
  const uint32_t one = 1;
  uint8_t first;
  memcpy(&first, &one, 1);
  return first == 1;
}

/* Adds the n bytes at p, which start at an image offset that is a multiple of 4, to `sum`.
   Whole words through memcpy, which compilers turn into plain (and vector) loads. */
static uint32_t sum_words(const uint8_t* p, uint32_t n, uint32_t sum) {
  const int little = host_is_little_endian();
  const uint8_t* end = p + (n & ~3u);
  uint32_t k;
  for (; p != end; p += 4) {
    uint32_t w;
    memcpy(&w, p, 4);
    if (!little) w = w >> 24 | (w >> 8 & 0xFF00u) | (w << 8 & 0xFF0000u) | w << 24;
    sum += w;
  }
  for (k = 0; k < 8 * (n & 3u); k += 8)
    sum += (uint32_t)*p++ << k;
  return sum;
}

kwr_result kwr_verify(kwr_image* img) {
  uint32_t sum = 0, at = 0;
  if (!is_open(img)) return KWR_BAD_ARGUMENT;
  while (at < img->body) {
    /* Through a callback, blocks of a multiple of 4 bytes, so that each starts on a word. */
    const uint32_t most = img->data != NULL ? img->body : img->buffer_size & ~3u;
    const uint32_t n = img->body - at < most ? img->body - at : most;
    const uint8_t* p = fetch(img, at, n);
    if (p == NULL) {
      img->fault_offset = at;
      return KWR_READ_FAILED;
    }
    sum = sum_words(p, n, sum);
    at += n;
  }
  if (sum != img->checksum) {
    img->fault_offset = (uint64_t)img->body + 2;
    return KWR_BAD_CHECKSUM;
  }
  return KWR_OK;
}

/* A failed open leaves these zero. */
uint32_t kwr_count(const kwr_image* img) {
  return img != NULL ? img->count : 0;
}

uint32_t kwr_checksum(const kwr_image* img) {
  return img != NULL ? img->checksum : 0;
}

uint32_t kwr_data_bytes(const kwr_image* img) {
  return img != NULL ? img->body - img->count * HEADER_SIZE : 0;
}

uint64_t kwr_fault_offset(const kwr_image* img) {
  return img != NULL ? img->fault_offset : 0;
}

/* Whether the 30 name bytes at `stored` hold exactly these name_length bytes (fewer than 30,
   with no NUL among them) and then the terminator. */
static int name_is(const uint8_t* stored, const char* name, size_t name_length) {
  return stored[name_length] == 0 && (name_length == 0 || memcmp(stored, name, name_length) == 0);
}

/* Header `index` (copied to h) checked again on its own: its fields, its link, its file inside
   the data area and its region inside the file. On a fault, *fault is its image offset. */
static kwr_result check_again(const kwr_image* img, const uint8_t* h, uint32_t index,
                              uint32_t* fault) {
  const uint32_t at = index * HEADER_SIZE;
  const uint32_t next = get_u32(h + AT_NEXT);
  const uint32_t addr = get_u32(h + AT_FILE_ADDR);
  const int last = index + 1 == img->count;
  uint32_t where = 0;
  kwr_result r = check_fields(h, &where);
  *fault = at + where;
  if (r != KWR_OK) return r;
  /* The last header ends the chain; any other names the header right after it. */
  *fault = at;
  if (last && next != 0) return KWR_CHAIN_INTO_DATA;
  if (!last && next != at + HEADER_SIZE) return KWR_NEXT_NOT_ADJACENT;
  *fault = at + AT_FILE_ADDR;
  if (addr < img->count * HEADER_SIZE || addr > img->body) return KWR_BAD_FILE_ADDR;
  r = check_place(h, img->body, &where);
  *fault = at + where;
  return r;
}

/* Header `index`, as fetched at `raw`: copied once, and the copy is what is checked and what
   is handed back in *out. With `name` given, a header of another name is not taken
   (KWR_NOT_FOUND, *out untouched). */
static kwr_result take_header(kwr_image* img, const uint8_t* raw, uint32_t index, const char* name,
                              size_t name_length, kwr_file* out) {
  uint8_t h[HEADER_SIZE];
  uint32_t fault = 0;
  kwr_result r;
  memcpy(h, raw, HEADER_SIZE);
  if (name != NULL && !name_is(h + AT_NAME, name, name_length)) return KWR_NOT_FOUND;
  r = check_again(img, h, index, &fault);
  if (r != KWR_OK) {
    img->fault_offset = fault;
    return r;
  }
  out->index = index;
  memcpy(out->name, h + AT_NAME, NAME_SIZE);
  out->name_length = (uint32_t)strlen(out->name);
  out->type = h[AT_TYPE];
  out->offset = get_u32(h + AT_FILE_ADDR);
  out->length = get_u32(h + AT_FILE_LENGTH);
  out->dyn_offset = get_u32(h + AT_DYN_ADDR);
  out->dyn_length = get_u32(h + AT_DYN_LENGTH);
  out->data = img->data != NULL ? img->data + out->offset : NULL;
  return KWR_OK;
}

kwr_result kwr_file_at(kwr_image* img, uint32_t index, kwr_file* out) {
  const uint8_t* p;
  if (!is_open(img) || out == NULL) return KWR_BAD_ARGUMENT;
  img->fault_offset = 0;
  if (index >= img->count) return KWR_NOT_FOUND;
  p = fetch(img, index * HEADER_SIZE, HEADER_SIZE);
  if (p == NULL) {
    img->fault_offset = (uint64_t)index * HEADER_SIZE;
    return KWR_READ_FAILED;
  }
  return take_header(img, p, index, NULL, 0, out);
}

kwr_result kwr_find(kwr_image* img, const char* name, size_t name_length, kwr_file* out) {
  header_run run = {NULL, 0};
  uint32_t index;
  if (!is_open(img) || out == NULL || (name == NULL && name_length != 0)) {
    return KWR_BAD_ARGUMENT;
  }
  img->fault_offset = 0;
  /* A stored name is under 30 bytes and holds no NUL. */
  if (name_length >= NAME_SIZE || (name_length != 0 && memchr(name, 0, name_length) != NULL)) {
    return KWR_NOT_FOUND;
  }
  for (index = 0; index < img->count; ++index) {
    const uint32_t at = index * HEADER_SIZE;
    const uint8_t* p = take_from_run(img, &run, at, img->count * HEADER_SIZE);
    kwr_result r;
    if (p == NULL) {
      img->fault_offset = at;
      return KWR_READ_FAILED;
    }
    /* A first look in place; take_header compares again on the copy it checks. */
    if (!name_is(p + AT_NAME, name, name_length)) continue;
    r = take_header(img, p, index, name != NULL ? name : "", name_length, out);
    if (r != KWR_NOT_FOUND) return r;
  }
  return KWR_NOT_FOUND;
}

const char* kwr_mime_type(uint8_t type) {
  switch (type) {
    case 1:
      return "text/html";
    case 2:
      return "text/css";
    case 3:
      return "application/javascript";
    case 4:
      return "image/jpeg";
    case 5:
      return "image/png";
    case 6:
      return "image/gif";
    default:
      return "application/octet-stream";
  }
}

void kwr_split(const kwr_file* f, kwr_parts* out) {
  uint32_t start, region;
  if (f == NULL || out == NULL) return;
  /* A file that did not come from kwr_file_at or kwr_find may hold any region: one outside
     the file counts as none. */
  start = f->length;
  region = 0;
  if (f->dyn_length != 0 && f->dyn_offset <= f->length &&
      f->dyn_length <= f->length - f->dyn_offset) {
    start = f->dyn_offset;
    region = f->dyn_length;
  }
  out->before.offset = f->offset;
  out->before.length = start;
  out->before.data = f->data;
  out->region.offset = f->offset + start;
  out->region.length = region;
  out->region.data = f->data != NULL ? f->data + start : NULL;
  out->after.offset = f->offset + start + region;
  out->after.length = f->length - start - region;
  out->after.data = f->data != NULL ? f->data + start + region : NULL;
}

const char* kwr_result_text(kwr_result r) {
  switch (r) {
    case KWR_OK:
      return "ok";
    case KWR_TOO_SHORT:
      return "image is shorter than its 8-byte trailer";
    case KWR_TOO_LARGE:
      return "image is larger than 32-bit offsets reach";
    case KWR_READ_FAILED:
      return "cannot read the image";
    case KWR_BAD_TRAILER:
      return "trailer missing: the last 8 bytes are not AA 88 <checksum> AA 88";
    case KWR_CHAIN_INTO_DATA:
      return "header chain runs into the data area";
    case KWR_HEADER_PAST_END:
      return "header runs past the end of the data";
    case KWR_NAME_UNTERMINATED:
      return "name has no terminator in its 30 bytes";
    case KWR_NAME_NOT_PADDED:
      return "name bytes after the terminator are not zero";
    case KWR_GAP_NOT_ZERO:
      return "gap bytes 34-35 are not zero";
    case KWR_RESERVED_NOT_ZERO:
      return "res bytes 53-55 are not zero";
    case KWR_BAD_TYPE:
      return "type code is not 1 to 6";
    case KWR_NEXT_TO_ITSELF:
      return "next points to its own header";
    case KWR_NEXT_BACKWARDS:
      return "next points backwards";
    case KWR_NEXT_PAST_END:
      return "next points past the end of the image";
    case KWR_NEXT_NOT_ADJACENT:
      return "next does not point at the header right after it";
    case KWR_BAD_FILE_ADDR:
      return "file_addr is not where the previous file's data ends";
    case KWR_FILE_PAST_END:
      return "file data runs past the data area";
    case KWR_REGION_OUTSIDE:
      return "dynamic region lies outside its file";
    case KWR_DYN_ADDR_NOT_ZERO:
      return "dyn_addr is not zero while dyn_length is 0";
    case KWR_TRAILING_BYTES:
      return "bytes between the last file and the trailer";
    case KWR_BAD_CHECKSUM:
      return "trailer checksum does not match the image";
    case KWR_NOT_FOUND:
      return "no such file";
    case KWR_BAD_ARGUMENT:
      return "bad argument: a null pointer, a short buffer or an image not open";
  }
  return "unknown result";
}
