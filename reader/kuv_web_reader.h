/* kuv_web_reader: reads a kuv_web image in place, on a device or on a host.

   Plain C99, no heap, no stdio, no global state: everything it needs is passed in. Copy this
   header and kuv_web_reader.c into a firmware project and compile them with its own flags.

   Usage, for an image linked into flash (lookups hand back pointers into it):

     extern const uint8_t web_image[];
     extern const uint32_t web_image_size;
     static kwr_image img;
     if (kwr_open_memory(&img, web_image, web_image_size, NULL) != KWR_OK) return;  // at boot
     if (kwr_verify(&img, NULL, 0, NULL) != KWR_OK) return;                       // optional

     // On any task, at the same time as any other:
     kwr_file f;
     if (kwr_find(&img, "/index.html", 11, &f, NULL) == KWR_OK) {
       kwr_parts p;
       kwr_split(&f, &p);
       send(p.before.data, p.before.length);   // the page up to its dynamic region
       send_live_values();                     // instead of p.region
       send(p.after.data, p.after.length);
     }

   For an image on storage that is not memory-mapped (SPI flash), open it with
   kwr_open_callback and a buffer of your own (KWR_MIN_BUFFER bytes or more) that the open reads
   many headers at a time into; lookups then hand back image offsets (data is NULL) to be read
   with the same callback.

   After the open, every call takes a const kwr_image and writes only into what its caller
   passes (a lookup reads headers one at a time into its own stack), so one image may be used by
   any number of tasks at once without a lock, as long as the read callback may be. Each call
   that can find a fault returns it with, in *fault_offset (when that is not NULL), the image
   offset of the first fault found; 0 when there is none.

   An image is untrusted input. Both opens check the trailer's markers and the whole header
   chain, every offset and length against the image's size, and every byte the builder always
   writes as zero; it never reads outside the image, never loops, and takes time linear in the
   number of files. Nothing is kept per file: kwr_file_at and kwr_find read the header again
   and check it again, and what they hand back is the checked copy, to be used instead of
   reading the header once more.

   Limits: images up to 4 GiB + 8 bytes (every offset is 32-bit), names of at most 29 bytes. */
#ifndef KUV_WEB_READER_H
#define KUV_WEB_READER_H

#include <stddef.h>
#include <stdint.h>

/* The library's version. 2: every call after the open takes a const image and reports its own
   fault offset; kwr_verify takes the buffer for a callback image. 2.1: the index by name. */
#define KWR_VERSION_MAJOR 2
#define KWR_VERSION_MINOR 1
#define KWR_VERSION "2.1"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. A fault in the image (KWR_TOO_SHORT to KWR_BAD_CHECKSUM) comes with the image
   offset of the first fault found; every other result with offset 0. */
typedef enum kwr_result {
  KWR_OK = 0,
  KWR_TOO_SHORT,         /* shorter than the 8-byte trailer */
  KWR_TOO_LARGE,         /* more than 32-bit offsets reach */
  KWR_READ_FAILED,       /* the read callback reported a failure */
  KWR_BAD_TRAILER,       /* the trailer's markers are not AA 88 ... AA 88 */
  KWR_CHAIN_INTO_DATA,   /* a header would lie in the data area */
  KWR_HEADER_PAST_END,   /* a header runs past the bytes before the trailer */
  KWR_NAME_UNTERMINATED, /* no NUL in the 30 name bytes */
  KWR_NAME_NOT_PADDED,   /* a name byte after the terminator is not zero */
  KWR_GAP_NOT_ZERO,      /* header bytes 34 and 35 are not zero */
  KWR_RESERVED_NOT_ZERO, /* header bytes 53 to 55 are not zero */
  KWR_BAD_TYPE,          /* type code outside 1..6 */
  KWR_NEXT_TO_ITSELF,    /* next points at its own header */
  KWR_NEXT_BACKWARDS,    /* next points at an earlier header */
  KWR_NEXT_PAST_END,     /* next points past the image */
  KWR_NEXT_NOT_ADJACENT, /* next is not the header right after it */
  KWR_BAD_FILE_ADDR,     /* file_addr is not where the previous file's data ends */
  KWR_FILE_PAST_END,     /* file data runs past the data area */
  KWR_REGION_OUTSIDE,    /* the dynamic region lies outside its file */
  KWR_DYN_ADDR_NOT_ZERO, /* dyn_addr is not zero while dyn_length is */
  KWR_TRAILING_BYTES,    /* bytes between the last file's data and the trailer */
  KWR_BAD_CHECKSUM,      /* the trailer's checksum does not match the image */
  KWR_NOT_FOUND,         /* no file of that name, or index past the last file */
  KWR_BAD_ARGUMENT       /* a null pointer, a buffer shorter than KWR_MIN_BUFFER, or an
                            image that is not open */
} kwr_result;

/* A short text for a result code, for logs and messages ("next points backwards"). The texts
   take about 1.1 KiB of constants; a firmware linked with --gc-sections that never calls this
   carries none of them. */
const char* kwr_result_text(kwr_result r);

/* The type codes of the files, by the extension they were packed from. */
typedef enum kwr_type {
  KWR_TYPE_HTML = 1,
  KWR_TYPE_CSS = 2,
  KWR_TYPE_JS = 3,
  KWR_TYPE_JPG = 4,
  KWR_TYPE_PNG = 5,
  KWR_TYPE_GIF = 6
} kwr_type;

/* The image's layout, all integers little-endian:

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
     52  type         a kwr_type: 1 html, 2 css, 3 js, 4 jpg, 5 png, 6 gif
     53  res          three zero bytes

   The checksum is the wrap-around sum of every byte before the trailer read as consecutive
   little-endian 32-bit words, the last partial word zero-padded at its high end.

   These numbers are the format's only description: the host programs take them from here. */
enum {
  KWR_HEADER_SIZE = 56,
  /* Bytes of a stored name, its NUL and the zeros after it included: names have at most 29. */
  KWR_NAME_SIZE = 30,
  /* Offsets of the fields in a header. */
  KWR_AT_NEXT = 0,
  KWR_AT_NAME = 4,
  KWR_AT_GAP = 34,
  KWR_AT_FILE_ADDR = 36,
  KWR_AT_FILE_LENGTH = 40,
  KWR_AT_DYN_ADDR = 44,
  KWR_AT_DYN_LENGTH = 48,
  KWR_AT_TYPE = 52,
  KWR_AT_RES = 53,
  /* The trailer: a marker of two bytes, the checksum at offset 2, the marker again at 6. */
  KWR_TRAILER_SIZE = 8,
  KWR_TRAILER_MARK_1 = 0xAA,
  KWR_TRAILER_MARK_2 = 0x88,
  KWR_TRAILER_AT_CHECKSUM = 2,
  KWR_TRAILER_AT_MARK_AGAIN = 6,
  /* Smallest buffer kwr_open_callback and kwr_verify accept; larger ones read more per call. */
  KWR_MIN_BUFFER = 64
};

/* Reads `length` bytes at image offset `offset` into `buffer`; 0 on success, anything else on
   failure. It is only ever asked for 1 to buffer_size bytes inside the image. */
typedef int (*kwr_read_fn)(void* ctx, uint32_t offset, void* buffer, uint32_t length);

/* An opened image. Filled by kwr_open_*, never written afterwards; its fields are the
   library's own. */
typedef struct kwr_image {
  const uint8_t* data; /* the image in memory, or NULL for a callback image */
  kwr_read_fn read;
  void* ctx;
  uint32_t body;     /* bytes before the trailer */
  uint32_t count;    /* headers in the chain */
  uint32_t checksum; /* as the trailer holds it */
  int is_open;
} kwr_image;

/* One file, as its checked header describes it. */
typedef struct kwr_file {
  uint32_t index;
  char name[KWR_NAME_SIZE]; /* the stored name, NUL-terminated ("/img/logo.png") */
  uint32_t name_length;
  uint8_t type;    /* a kwr_type: 1 html, 2 css, 3 js, 4 jpg, 5 png, 6 gif */
  uint32_t offset; /* image offset of the first byte of the contents */
  uint32_t length;
  uint32_t dyn_offset; /* the dynamic region, from the first byte of the contents */
  uint32_t dyn_length; /* 0 when the file has none */
  const uint8_t* data; /* the contents in memory, or NULL for a callback image */
} kwr_file;

/* One part of a file: `length` bytes at image offset `offset` (and at `data` in memory). */
typedef struct kwr_span {
  uint32_t offset;
  uint32_t length;
  const uint8_t* data;
} kwr_span;

typedef struct kwr_parts {
  kwr_span before; /* from the file's start to its region (the whole file if none) */
  kwr_span region; /* the region, both markers included; length 0 if none */
  kwr_span after;  /* from the end of the region to the end of the file */
} kwr_parts;

/* Opens the `size` bytes at `data` as an image and checks its trailer and header chain: one
   pass over the headers, each read once. On a failure the image is not open (every later call
   refuses it with KWR_BAD_ARGUMENT or returns 0) and *fault_offset tells where the fault lies.
   The checksum is left to kwr_verify. */
kwr_result kwr_open_memory(kwr_image* img, const void* data, uint64_t size, uint64_t* fault_offset);

/* Opens an image of `size` bytes reached through `read`, with a caller-owned buffer of
   `buffer_size` bytes (at least KWR_MIN_BUFFER) that the open reads as many headers into at a
   time as it holds; the image does not keep it. Otherwise as kwr_open_memory. */
kwr_result kwr_open_callback(kwr_image* img, kwr_read_fn read, void* ctx, uint64_t size,
                             void* buffer, uint32_t buffer_size, uint64_t* fault_offset);

/* Sums every byte before the trailer and compares with the checksum the trailer held at open
   (KWR_BAD_CHECKSUM at the trailer's offset + 2). A callback image is read in blocks of
   buffer_size (at least KWR_MIN_BUFFER, rounded down to a multiple of 4) into the caller's
   `buffer`; an image in memory needs none (NULL, 0). */
kwr_result kwr_verify(const kwr_image* img, void* buffer, uint32_t buffer_size,
                      uint64_t* fault_offset);

/* The number of files, the stored checksum, the bytes of the data area; 0 for an image that
   is not open. */
uint32_t kwr_count(const kwr_image* img);
uint32_t kwr_checksum(const kwr_image* img);
uint32_t kwr_data_bytes(const kwr_image* img);

/* The file at `index` (0 .. count - 1; KWR_NOT_FOUND past it). Its header is read again and
   checked again on its own: every field the open checks, file_addr and file_length inside the
   data area, the region inside the file, and next as its index makes it. An image that has
   changed since it was opened fails here instead of handing back what it now holds. */
kwr_result kwr_file_at(const kwr_image* img, uint32_t index, kwr_file* out, uint64_t* fault_offset);

/* The first file whose stored name is exactly these `name_length` bytes ("/index.html"; no
   terminator counted), checked as kwr_file_at checks it. A name of 30 bytes or more, or one
   holding a NUL, is never found. Through a callback, each header looked at is one read of its
   56 bytes. */
kwr_result kwr_find(const kwr_image* img, const char* name, size_t name_length, kwr_file* out,
                    uint64_t* fault_offset);

/* An index by name, in memory the caller gives, makes kwr_find_indexed take O(log n) name
   comparisons instead of walking the chain: for an image in memory, log2(n) names compared
   where they lie; through a callback, one read of a name's 30 bytes for each of them and one of
   the header found. It is built once after the open, and holds the files' indexes sorted by
   their names: 2 bytes a file for up to 65,535 files, 4 beyond (sorted indexes rather than
   hashes: no collisions to settle, the same worst case for every name, the first of two equal
   names found as the walk finds it, and half the memory of a hash kept beside each index).
   Nothing of it is linked into a firmware that does not call it.

   Usage, for a site of at most 200 files:

     static uint16_t index_memory[200];  // KWR_INDEX_SIZE(files) bytes
     static kwr_index index;
     kwr_index_init(&index, &img, index_memory, sizeof index_memory, NULL);  // after the open
     kwr_find_indexed(&img, &index, "/index.html", 11, &f, NULL);           // on any task

   The index, like the image, is only read after it is built. A lookup checks every index it
   takes against the image's count and the header it finds as kwr_find does, so memory that
   was overwritten or an image that changed since can make a lookup miss, but never read
   outside the image or hand back a file of another name. */
typedef struct kwr_index {
  void* entries;     /* the caller's memory, 2 or 4 bytes a file */
  uint32_t count;    /* files of the image it was built for */
  uint32_t width;    /* bytes an entry: 2 or 4 */
  uint32_t body;     /* bytes before the trailer of that image */
  uint32_t checksum; /* and its checksum, to tell it from another image */
  int is_built;
} kwr_index;

/* Bytes of memory an index of `files` files takes. */
#define KWR_INDEX_SIZE(files) ((files) <= 0xFFFFu ? (files)*2u : (files)*4u)

/* Builds the index of an open image in the `size` bytes at `memory` (aligned for its entries:
   2 bytes, or 4 for more than 65,535 files), sorting the names the open checked; a lookup
   checks again the header it takes. Through a callback the names are read again for each
   comparison of the sort, about 2 n log2(n) reads of 30 bytes, each into the stack.
   KWR_BAD_ARGUMENT for memory too small or misaligned, or an image not open; KWR_READ_FAILED
   when a read fails. On any failure the index is not built and kwr_find_indexed walks the
   chain. */
kwr_result kwr_index_init(kwr_index* index, const kwr_image* img, void* memory, size_t size,
                          uint64_t* fault_offset);

/* kwr_find through an index built for this image; with NULL, or an index not built or built for
   another image, it walks the chain as kwr_find does. Same results and same file found. A miss
   of an image changed since the build may leave another file's header in *out. */
kwr_result kwr_find_indexed(const kwr_image* img, const kwr_index* index, const char* name,
                            size_t name_length, kwr_file* out, uint64_t* fault_offset);

/* The MIME type of a type code ("text/html"), or "application/octet-stream" outside 1..6. */
const char* kwr_mime_type(uint8_t type);

/* Splits a file at its dynamic region, so a server can send the region's replacement. A file
   whose region does not lie inside it counts as one without a region. */
void kwr_split(const kwr_file* f, kwr_parts* out);

#ifdef __cplusplus
}
#endif

#endif
