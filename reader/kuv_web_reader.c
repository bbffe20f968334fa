/* kuv_web_reader: checks an untrusted kuv_web image and hands out its files, in memory or
   through a read callback, with one implementation of every check for both. */
#include "kuv_web_reader.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* The layout's numbers are in the header, with its description. */
enum {
  /* The marker's two bytes read as a little-endian uint16. */
  TRAILER_MARK = KWR_TRAILER_MARK_2 << 8 | KWR_TRAILER_MARK_1
};

static int host_is_little_endian(void) {
  const uint32_t one = 1;
  uint8_t first;
  memcpy(&first, &one, 1);
  return first == 1;
}

/* The little-endian uint32 at p, at any alignment: one load where the host is little-endian. */
static uint32_t get_u32(const uint8_t* p) {
  uint32_t w;
  memcpy(&w, p, 4);
  if (!host_is_little_endian()) w = w >> 24 | (w >> 8 & 0xFF00u) | (w << 8 & 0xFF0000u) | w << 24;
  return w;
}

static int is_open(const kwr_image* img) {
  return img != NULL && img->is_open;
}

/* Hands `r` back, and where the caller asked for it the image offset of its fault. Every
   public call returns through here, so that the offset is always set: 0 without a fault. */
static kwr_result report(kwr_result r, uint64_t offset, uint64_t* fault_offset) {
  if (fault_offset != NULL) *fault_offset = offset;
  return r;
}

/* The `length` bytes at image offset `offset`: a pointer into the image in memory, or `into`
   after one read. The caller keeps the range inside the image and, for a callback image,
   within `into`. NULL when the read fails. */
static const uint8_t* fetch(const kwr_image* img, uint32_t offset, uint32_t length, uint8_t* into) {
  if (img->data != NULL) return img->data + offset;
  if (img->read(img->ctx, offset, into, length) != 0) return NULL;
  return into;
}

/* The open fetches headers in runs: all at once in memory, and as many as fit the caller's
   buffer through a callback. (A lookup reads one header at a time, through a callback into its
   own stack, so that lookups never write into anything the image shares.) */
typedef struct header_run {
  uint8_t* buffer;     /* where a callback reads the run */
  uint32_t capacity;   /* bytes of buffer */
  const uint8_t* next; /* the next header of the run */
  uint32_t left;       /* headers of the run not yet taken */
} header_run;

/* Copies the header at `at`, the one after the last taken from `run`, into h, fetching a new
   run of at most the headers that fit before `limit` when the last one is used up. One copy,
   so that every check of the header and every value handed back come from the same bytes.
   0 when a read fails. */
static int take_from_run(const kwr_image* img, header_run* run, uint32_t at, uint32_t limit,
                         uint8_t* h) {
  const uint8_t* p;
  if (run->left == 0) {
    const uint32_t most = run->capacity;
    run->left = (limit - at < most ? limit - at : most) / KWR_HEADER_SIZE;
    run->next = fetch(img, at, run->left * KWR_HEADER_SIZE, run->buffer);
    if (run->next == NULL) return 0;
  }
  p = run->next;
  run->next = p + KWR_HEADER_SIZE;
  --run->left;
  memcpy(h, p, KWR_HEADER_SIZE);
  return 1;
}

/* Offset of the first non-zero byte of h[from .. to - 1], or `to` when they are all zero. */
static uint32_t first_nonzero(const uint8_t* h, uint32_t from, uint32_t to) {
  while (from < to && h[from] == 0)
    ++from;
  return from;
}

/* One header's own fields, in the order of their bytes (the name, the zeros after its
   terminator and in the gap, the type code, the reserved bytes), and then where its file lies:
   file_addr from `lowest` to `highest`, the contents inside the data area that ends at `body`
   and the dynamic region inside the file. The links are the caller's. On a fault, *where is
   its offset in the header; the faults of where the file lies are the last codes, from
   KWR_BAD_FILE_ADDR on, so that a caller can hold them back. */
static kwr_result check_header(const uint8_t* h, uint32_t lowest, uint32_t highest, uint32_t body,
                               uint32_t* where) {
  const uint8_t* end = (const uint8_t*)memchr(h + KWR_AT_NAME, 0, KWR_NAME_SIZE);
  const uint32_t addr = get_u32(h + KWR_AT_FILE_ADDR);
  const uint32_t length = get_u32(h + KWR_AT_FILE_LENGTH);
  const uint32_t dyn_addr = get_u32(h + KWR_AT_DYN_ADDR);
  const uint32_t dyn_length = get_u32(h + KWR_AT_DYN_LENGTH);
  *where = KWR_AT_NAME;
  if (end == NULL) return KWR_NAME_UNTERMINATED;
  /* The padding and the gap are one run of zeros; where it breaks names the field. */
  *where = first_nonzero(h, (uint32_t)(end - h), KWR_AT_FILE_ADDR);
  if (*where < KWR_AT_GAP) return KWR_NAME_NOT_PADDED;
  if (*where < KWR_AT_FILE_ADDR) return KWR_GAP_NOT_ZERO;
  *where = KWR_AT_TYPE;
  if (h[KWR_AT_TYPE] < KWR_TYPE_FIRST || h[KWR_AT_TYPE] > KWR_TYPE_LAST) return KWR_BAD_TYPE;
  *where = first_nonzero(h, KWR_AT_RES, KWR_HEADER_SIZE);
  if (*where < KWR_HEADER_SIZE) return KWR_RESERVED_NOT_ZERO;

  *where = KWR_AT_FILE_ADDR;
  if (addr < lowest || addr > highest) return KWR_BAD_FILE_ADDR;
  *where = KWR_AT_FILE_LENGTH;
  if (length > body - addr) return KWR_FILE_PAST_END;
  *where = KWR_AT_DYN_ADDR;
  if (dyn_length == 0) return dyn_addr != 0 ? KWR_DYN_ADDR_NOT_ZERO : KWR_OK;
  if (dyn_addr > length || dyn_length > length - dyn_addr) return KWR_REGION_OUTSIDE;
  return KWR_OK;
}

/* Whether `r` from check_header is a fault in the header's own fields, not in where its file
   lies. */
static int is_field_fault(kwr_result r) {
  return r != KWR_OK && r < KWR_BAD_FILE_ADDR;
}

/* A non-zero `next` of the header at `at`: it must name the header right after it. */
static kwr_result check_next(uint32_t next, uint32_t at, uint32_t body) {
  if (next == at) return KWR_NEXT_TO_ITSELF;
  if (next < at) return KWR_NEXT_BACKWARDS;
  if (next >= body) return KWR_NEXT_PAST_END;
  if (next - at != KWR_HEADER_SIZE) return KWR_NEXT_NOT_ADJACENT;
  return KWR_OK;
}

/* Checks the trailer and walks the chain once; on success sets body, checksum and count.
   Faults in the headers' own fields and links are reported in chain order; faults in where
   the files lie are held back until the chain has been walked, so that the fault reported is
   the chain's first, or else the data's first. On a fault, *fault is its image offset. */
static kwr_result walk_chain(kwr_image* img, uint8_t* buffer, uint32_t buffer_size, uint32_t* fault,
                             uint32_t body) {
  header_run run = {NULL, 0, NULL, 0};
  uint8_t h[KWR_HEADER_SIZE];
  const uint8_t* p;
  uint32_t checksum, at = 0, next, where, data_start, expect = 0, late_at = 0;
  kwr_result r, late = KWR_OK;

  run.buffer = buffer;
  run.capacity = buffer_size;
  *fault = body;
  p = fetch(img, body, KWR_TRAILER_SIZE, buffer);
  if (p == NULL) return KWR_READ_FAILED;
  /* The first marker is the low half of the trailer's first word, the second the high half of
     its last. */
  if ((get_u32(p) & 0xFFFFu) != TRAILER_MARK ||
      get_u32(p + KWR_TRAILER_SIZE - 4) >> 16 != TRAILER_MARK) {
    return KWR_BAD_TRAILER;
  }
  checksum = get_u32(p + KWR_TRAILER_AT_CHECKSUM);

  /* Until the first header says where the data begins, the chain may run up to the trailer. */
  data_start = body;
  for (; body != 0; at = next) {
    *fault = at;
    if (at >= data_start) return KWR_CHAIN_INTO_DATA;
    if (body - at < KWR_HEADER_SIZE) return KWR_HEADER_PAST_END;
    if (!take_from_run(img, &run, at, data_start, h)) return KWR_READ_FAILED;

    /* The first header says where the data begins, and so where the chain must end; a
       first file_addr that cannot be is refused below, before its file's place counts. */
    if (at == 0) expect = data_start = get_u32(h + KWR_AT_FILE_ADDR);
    /* Each file begins where the one before ends. */
    r = check_header(h, expect, expect, body, &where);
    *fault = at + where;
    if (is_field_fault(r)) return r;
    *fault = KWR_AT_FILE_ADDR;
    if (at == 0 &&
        (data_start < KWR_HEADER_SIZE || data_start % KWR_HEADER_SIZE != 0 || data_start > body)) {
      return KWR_BAD_FILE_ADDR;
    }
    if (late == KWR_OK) {
      late = r;
      late_at = at + where;
      expect += get_u32(h + KWR_AT_FILE_LENGTH);
    }

    next = get_u32(h + KWR_AT_NEXT);
    if (next == 0) {
      /* A chain that ends early leaves the first file_addr short of the data it names. */
      *fault = KWR_AT_FILE_ADDR;
      if (at + KWR_HEADER_SIZE != data_start) return KWR_BAD_FILE_ADDR;
      *fault = late_at;
      if (late != KWR_OK) return late;
      break;
    }
    *fault = at;
    r = check_next(next, at, body);
    if (r != KWR_OK) return r;
  }
  *fault = expect;
  if (expect != body) return KWR_TRAILING_BYTES;
  img->body = body;
  img->checksum = checksum;
  img->count = data_start / KWR_HEADER_SIZE;
  return KWR_OK;
}

/* Both opens. Every field is set, so that a failed open leaves no pointer of an earlier image
   behind, and a failure leaves the image not open, so that every later call refuses it. */
static kwr_result open_image(kwr_image* img, const void* data, kwr_read_fn read, void* ctx,
                             uint64_t size, void* buffer, uint32_t buffer_size,
                             uint64_t* fault_offset) {
  uint32_t fault = 0;
  kwr_result r = KWR_BAD_ARGUMENT;
  if (img != NULL) {
    memset(img, 0, sizeof *img);
    if (data != NULL || (read != NULL && buffer != NULL && buffer_size >= KWR_MIN_BUFFER)) {
      img->data = (const uint8_t*)data;
      img->read = read;
      img->ctx = ctx;
      r = KWR_TOO_SHORT;
      if (size >= KWR_TRAILER_SIZE) {
        r = size - KWR_TRAILER_SIZE > 0xFFFFFFFFu
                ? KWR_TOO_LARGE
                : walk_chain(img, (uint8_t*)buffer, buffer_size, &fault,
                             (uint32_t)(size - KWR_TRAILER_SIZE));
      }
      img->is_open = r == KWR_OK;
    }
  }
  return report(r, fault, fault_offset);
}

kwr_result kwr_open_memory(kwr_image* img, const void* data, uint64_t size,
                           uint64_t* fault_offset) {
  /* The whole image is at hand, as if in a buffer that holds all of it. */
  return open_image(img, data, NULL, NULL, size, NULL, 0xFFFFFFFFu, fault_offset);
}

kwr_result kwr_open_callback(kwr_image* img, kwr_read_fn read, void* ctx, uint64_t size,
                             void* buffer, uint32_t buffer_size, uint64_t* fault_offset) {
  return open_image(img, NULL, read, ctx, size, buffer, buffer_size, fault_offset);
}

/* Adds the n bytes at p, which start at an image offset that is a multiple of 4, to `sum`.
   Whole words, which compilers turn into plain (and vector) loads. */
static uint32_t sum_words(const uint8_t* p, uint32_t n, uint32_t sum) {
  const uint8_t* end = p + (n & ~3u);
  uint32_t k;
  for (; p != end; p += 4)
    sum += get_u32(p);
  for (k = 0; k < 8 * (n & 3u); k += 8)
    sum += (uint32_t)*p++ << k;
  return sum;
}

kwr_result kwr_verify(const kwr_image* img, void* buffer, uint32_t buffer_size,
                      uint64_t* fault_offset) {
  uint32_t sum = 0, at = 0, n;
  kwr_result r = KWR_BAD_ARGUMENT;
  if (is_open(img)) {
    /* Through a callback, blocks of a multiple of 4 bytes, so that each starts on a word; no
       buffer holds no block. */
    const uint32_t held = img->data != NULL ? 0xFFFFFFFFu : buffer != NULL ? buffer_size : 0;
    const uint32_t most = held & ~3u;
    if (most >= KWR_MIN_BUFFER) r = KWR_OK;
    for (; r == KWR_OK && at < img->body; at += n) {
      const uint8_t* p;
      n = img->body - at < most ? img->body - at : most;
      p = fetch(img, at, n, (uint8_t*)buffer);
      if (p == NULL) return report(KWR_READ_FAILED, at, fault_offset);
      sum = sum_words(p, n, sum);
    }
    /* The one fault offset that may pass 32 bits: the checksum of an image of 4 GiB. */
    if (r == KWR_OK && sum != img->checksum) {
      return report(KWR_BAD_CHECKSUM, (uint64_t)img->body + KWR_TRAILER_AT_CHECKSUM, fault_offset);
    }
  }
  return report(r, 0, fault_offset);
}

/* A failed open leaves these zero. */
uint32_t kwr_count(const kwr_image* img) {
  return img != NULL ? img->count : 0;
}

uint32_t kwr_checksum(const kwr_image* img) {
  return img != NULL ? img->checksum : 0;
}

uint32_t kwr_data_bytes(const kwr_image* img) {
  return img != NULL ? img->body - img->count * KWR_HEADER_SIZE : 0;
}

/* Header `index` (copied to h) checked again on its own: its fields, its link, its file inside
   the data area and its region inside the file; then handed back in *out. */
static kwr_result take_header(const kwr_image* img, const uint8_t* h, uint32_t index, kwr_file* out,
                              uint32_t* fault) {
  const uint32_t at = index * KWR_HEADER_SIZE;
  const uint32_t next = get_u32(h + KWR_AT_NEXT);
  uint32_t where;
  kwr_result r = check_header(h, img->count * KWR_HEADER_SIZE, img->body, img->body, &where);
  if (!is_field_fault(r)) {
    /* The last header ends the chain; any other names the header right after it. */
    const int last = index + 1 == img->count;
    if (next != (last ? 0 : at + KWR_HEADER_SIZE)) {
      r = last ? KWR_CHAIN_INTO_DATA : KWR_NEXT_NOT_ADJACENT;
      where = 0;
    }
  }
  *fault = at + where;
  if (r != KWR_OK) return r;
  *fault = 0;
  out->index = index;
  memcpy(out->name, h + KWR_AT_NAME, KWR_NAME_SIZE);
  out->name_length = (uint32_t)strlen(out->name);
  out->type = h[KWR_AT_TYPE];
  out->offset = get_u32(h + KWR_AT_FILE_ADDR);
  out->length = get_u32(h + KWR_AT_FILE_LENGTH);
  out->dyn_offset = get_u32(h + KWR_AT_DYN_ADDR);
  out->dyn_length = get_u32(h + KWR_AT_DYN_LENGTH);
  out->data = img->data != NULL ? img->data + out->offset : NULL;
  return KWR_OK;
}

/* Whether header h holds this name: name_length bytes (fewer than 30, with no NUL among them)
   and then the terminator. */
static int name_is(const uint8_t* h, const char* name, size_t name_length) {
  return h[KWR_AT_NAME + name_length] == 0 && memcmp(h + KWR_AT_NAME, name, name_length) == 0;
}

/* Whether a name of n bytes can be stored: under 30 bytes, with no NUL. */
static int is_name(const char* name, size_t n) {
  return n < KWR_NAME_SIZE && memchr(name, 0, n) == NULL;
}

/* Both lookups: with `name`, the first header whose name is these `n` bytes; without, header
   `n`. An image in memory is compared where it lies and only the header found is copied; a
   callback image is read one header at a time into the stack. Either way what is checked and
   handed back is the copy, its name compared again. */
static kwr_result look_up(const kwr_image* img, const char* name, size_t n, kwr_file* out,
                          uint64_t* fault_offset) {
  uint8_t h[KWR_HEADER_SIZE];
  uint32_t index = 0, end = 0, fault = 0;
  kwr_result r = KWR_BAD_ARGUMENT;
  if (is_open(img) && out != NULL) {
    r = KWR_NOT_FOUND;
    if (name == NULL) {
      index = (uint32_t)n;
      if (n < img->count) end = index + 1;
    } else if (is_name(name, n)) {
      end = img->count;
    }
  }
  for (; index < end; ++index) {
    const uint32_t at = index * KWR_HEADER_SIZE;
    const uint8_t* p = h;
    if (img->data != NULL) {
      p = img->data + at;
    } else if (img->read(img->ctx, at, h, KWR_HEADER_SIZE) != 0) {
      r = KWR_READ_FAILED;
      fault = at;
      break;
    }
    if (name == NULL || name_is(p, name, n)) {
      if (p != h) memcpy(h, p, KWR_HEADER_SIZE);
      if (name == NULL || name_is(h, name, n)) r = take_header(img, h, index, out, &fault);
      break;
    }
  }
  return report(r, fault, fault_offset);
}

kwr_result kwr_file_at(const kwr_image* img, uint32_t index, kwr_file* out,
                       uint64_t* fault_offset) {
  return look_up(img, NULL, index, out, fault_offset);
}

kwr_result kwr_find(const kwr_image* img, const char* name, size_t name_length, kwr_file* out,
                    uint64_t* fault_offset) {
  /* No name at all is the empty name; a length without a name is refused as no image is. */
  return look_up(name == NULL && name_length != 0 ? NULL : img, name != NULL ? name : "",
                 name_length, out, fault_offset);
}

/* The index. Its functions are only reached from kwr_index_init and kwr_find_indexed, so that
   with one section per function a firmware that calls neither links none of them. */

/* Entry i of the index: the index of a header. */
static uint32_t index_get(const kwr_index* x, uint32_t i) {
  if (x->width == 2) return ((const uint16_t*)x->entries)[i];
  return ((const uint32_t*)x->entries)[i];
}

static void index_set(const kwr_index* x, uint32_t i, uint32_t v) {
  if (x->width == 2) {
    ((uint16_t*)x->entries)[i] = (uint16_t)v;
  } else {
    ((uint32_t*)x->entries)[i] = v;
  }
}

/* The 30 name bytes of header k, in place or read into `into`; NULL when the read fails. */
static const uint8_t* index_name(const kwr_image* img, uint32_t k, uint8_t* into) {
  return fetch(img, k * KWR_HEADER_SIZE + KWR_AT_NAME, KWR_NAME_SIZE, into);
}

/* The sort's state: a read that fails is noted, and the sort runs on to its bounded end. */
typedef struct index_sort {
  const kwr_image* img;
  const kwr_index* x;
  int failed;
} index_sort;

/* Whether entry i sorts before entry j: by name, bytes unsigned, a name before the longer names
   it begins; equal names by header index, so that the first in the chain comes first. Names
   are bounded by their 30 bytes, so that one changed since its check still ends. */
static int index_less(index_sort* s, uint32_t i, uint32_t j) {
  uint8_t a_bytes[KWR_NAME_SIZE], b_bytes[KWR_NAME_SIZE];
  const uint32_t ka = index_get(s->x, i), kb = index_get(s->x, j);
  const uint8_t* a = index_name(s->img, ka, a_bytes);
  const uint8_t* b = index_name(s->img, kb, b_bytes);
  uint32_t k;
  if (a == NULL || b == NULL) {
    s->failed = 1;
    return 0;
  }
  for (k = 0; k < KWR_NAME_SIZE; ++k) {
    if (a[k] != b[k]) return a[k] < b[k];
    if (a[k] == 0) break;
  }
  return ka < kb;
}

/* Heap sort: no recursion, no memory beyond the entries, and a bounded number of steps
   whatever the comparisons answer. */
static void index_sift(index_sort* s, uint32_t root, uint32_t n) {
  for (;;) {
    uint32_t child = 2 * root + 1;
    uint32_t v;
    if (child >= n) return;
    if (child + 1 < n && index_less(s, child, child + 1)) ++child;
    if (!index_less(s, root, child)) return;
    v = index_get(s->x, root);
    index_set(s->x, root, index_get(s->x, child));
    index_set(s->x, child, v);
    root = child;
  }
}

kwr_result kwr_index_init(kwr_index* index, const kwr_image* img, void* memory, size_t size,
                          uint64_t* fault_offset) {
  index_sort s;
  uint32_t i, n;
  kwr_result r = KWR_BAD_ARGUMENT;
  if (index == NULL) return report(r, 0, fault_offset);
  memset(index, 0, sizeof *index);
  if (!is_open(img)) return report(r, 0, fault_offset);
  n = img->count;
  index->entries = memory;
  index->count = n;
  index->width = n <= 0xFFFFu ? 2 : 4;
  index->body = img->body;
  index->checksum = img->checksum;
  if (n != 0 &&
      (memory == NULL || size / index->width < n || (uintptr_t)memory % index->width != 0)) {
    return report(r, 0, fault_offset);
  }
  /* The open checked every header, and a lookup checks again the one it takes: the sort only
     needs names that end, which it bounds itself. */
  for (i = 0; i < n; ++i)
    index_set(index, i, i);
  s.img = img;
  s.x = index;
  s.failed = 0;
  for (i = n / 2; i-- > 0;)
    index_sift(&s, i, n);
  for (i = n; i-- > 1;) {
    const uint32_t v = index_get(index, 0);
    index_set(index, 0, index_get(index, i));
    index_set(index, i, v);
    index_sift(&s, 0, i);
  }
  if (s.failed) return report(KWR_READ_FAILED, 0, fault_offset);
  index->is_built = 1;
  return report(KWR_OK, 0, fault_offset);
}

/* The first name of the index that does not sort before the n bytes at `name`: a binary search,
   one name fetched for each step. Sets *at to its place (index->count when none is) and
   returns KWR_OK, or a read's failure with its offset in *fault. */
static kwr_result index_lower_bound(const kwr_image* img, const kwr_index* x, const char* name,
                                    size_t n, uint32_t* at, uint32_t* fault) {
  uint8_t bytes[KWR_NAME_SIZE];
  uint32_t low = 0, high = x->count;
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    const uint32_t k = index_get(x, mid);
    const uint8_t* p;
    int before = 0;
    size_t c;
    /* An index overwritten since it was built names no header past the chain. */
    if (k >= img->count) return KWR_NOT_FOUND;
    p = index_name(img, k, bytes);
    if (p == NULL) {
      *fault = k * KWR_HEADER_SIZE;
      return KWR_READ_FAILED;
    }
    /* The stored name before this one: its first differing byte is lower, or it ends first. */
    for (c = 0; c < n && p[c] == (uint8_t)name[c]; ++c) {
    }
    if (c < n) before = p[c] < (uint8_t)name[c];
    if (before) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  *at = low;
  return KWR_OK;
}

kwr_result kwr_find_indexed(const kwr_image* img, const kwr_index* index, const char* name,
                            size_t name_length, kwr_file* out, uint64_t* fault_offset) {
  uint32_t at = 0, fault = 0;
  kwr_result r;
  if (index == NULL || !index->is_built || !is_open(img) || index->count != img->count ||
      index->body != img->body || index->checksum != img->checksum || name == NULL || out == NULL ||
      !is_name(name, name_length)) {
    return kwr_find(img, name, name_length, out, fault_offset);
  }
  r = index_lower_bound(img, index, name, name_length, &at, &fault);
  if (r == KWR_OK && at == index->count) r = KWR_NOT_FOUND;
  if (r != KWR_OK) return report(r, fault, fault_offset);
  /* The one header found, read and checked as the walk takes it; its name, in the checked copy,
     decides. */
  at = index_get(index, at);
  /* In memory a name that is not there is told where it lies, without checking the header. */
  if (img->data != NULL &&
      (at >= img->count || !name_is(img->data + (size_t)at * KWR_HEADER_SIZE, name, name_length))) {
    return report(KWR_NOT_FOUND, 0, fault_offset);
  }
  r = kwr_file_at(img, at, out, fault_offset);
  if (r == KWR_OK &&
      (out->name_length != name_length || memcmp(out->name, name, name_length) != 0)) {
    return report(KWR_NOT_FOUND, 0, fault_offset);
  }
  return r;
}

const kwr_type_info kwr_types[KWR_TYPE_LAST + 1] = {
    {"application/octet-stream", "", 0, 0},  {"text/html", ".html", KWR_TYPE_HTML, 1},
    {"text/css", ".css", KWR_TYPE_CSS, 1},   {"application/javascript", ".js", KWR_TYPE_JS, 1},
    {"image/jpeg", ".jpg", KWR_TYPE_JPG, 0}, {"image/png", ".png", KWR_TYPE_PNG, 0},
    {"image/gif", ".gif", KWR_TYPE_GIF, 0},
};

const char* kwr_mime_type(uint8_t type) {
  return kwr_types[type <= KWR_TYPE_LAST ? type : 0].media_type;
}

/* The part of `f` from `from` to `to`, offsets in the file. */
static void set_span(kwr_span* s, const kwr_file* f, uint32_t from, uint32_t to) {
  s->offset = f->offset + from;
  s->length = to - from;
  s->data = f->data != NULL ? f->data + from : NULL;
}

void kwr_split(const kwr_file* f, kwr_parts* out) {
  uint32_t start, end;
  if (f == NULL || out == NULL) return;
  /* A file that did not come from kwr_file_at or kwr_find may hold any region: one outside
     the file counts as none. */
  start = end = f->length;
  if (f->dyn_length != 0 && f->dyn_offset <= f->length &&
      f->dyn_length <= f->length - f->dyn_offset) {
    start = f->dyn_offset;
    end = start + f->dyn_length;
  }
  set_span(&out->before, f, 0, start);
  set_span(&out->region, f, start, end);
  set_span(&out->after, f, end, f->length);
}

/* The texts are one array of characters, not an array of string literals: literals would share
   one merged section with every other string of this file, which the linker keeps whole, while
   this array has a section of its own (-fdata-sections) that --gc-sections drops with the
   function when a firmware never calls it. In the order of the codes, each ended by a NUL. */
const char* kwr_result_text(kwr_result r) {
  static const char texts[] =
      "ok\0"
      "image is shorter than its 8-byte trailer\0"
      "image is larger than 32-bit offsets reach\0"
      "cannot read the image\0"
      "trailer missing: the last 8 bytes are not AA 88 <checksum> AA 88\0"
      "header chain runs into the data area\0"
      "header runs past the end of the data\0"
      "name has no terminator in its 30 bytes\0"
      "name bytes after the terminator are not zero\0"
      "gap bytes 34-35 are not zero\0"
      "res bytes 53-55 are not zero\0"
      "type code is not 1 to 6\0"
      "next points to its own header\0"
      "next points backwards\0"
      "next points past the end of the image\0"
      "next does not point at the header right after it\0"
      "file_addr is not where the previous file's data ends\0"
      "file data runs past the data area\0"
      "dynamic region lies outside its file\0"
      "dyn_addr is not zero while dyn_length is 0\0"
      "bytes between the last file and the trailer\0"
      "trailer checksum does not match the image\0"
      "no such file\0"
      "bad argument: a null pointer, a short buffer or an image not open\0"
      "unknown result";
  const char* p = texts;
  unsigned n = (unsigned)r <= KWR_BAD_ARGUMENT ? (unsigned)r : KWR_BAD_ARGUMENT + 1u;
  while (n != 0)
    n -= *p++ == '\0';
  return p;
}
