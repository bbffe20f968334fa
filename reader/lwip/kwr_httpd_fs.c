/* kwr_httpd_fs: lwIP httpd's custom file hooks on top of the kuv_web reader, in place for an
   image in memory and piece by piece for one reached through a read callback. */
#include "kwr_httpd_fs.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "kuv_web_reader.h"
#include "lwip/apps/fs.h"

#if !LWIP_HTTPD_CUSTOM_FILES || !LWIP_HTTPD_DYNAMIC_FILE_READ
#error "kwr_httpd_fs needs LWIP_HTTPD_CUSTOM_FILES 1 and LWIP_HTTPD_DYNAMIC_FILE_READ 1"
#endif
#if LWIP_HTTPD_FS_ASYNC_READ || LWIP_HTTPD_SSI
#error "kwr_httpd_fs needs LWIP_HTTPD_FS_ASYNC_READ 0 and LWIP_HTTPD_SSI 0"
#endif
/* httpd looks for the end of an HTTP/0.9 answer's headers in the file's first bytes at the open,
   before any is read, which a file sent through reads does not have yet. */
#if LWIP_HTTPD_SUPPORT_V09
#error "kwr_httpd_fs needs LWIP_HTTPD_SUPPORT_V09 0"
#endif

/* fs.c calls these; it declares them itself, as here. */
int fs_open_custom(struct fs_file* file, const char* name);
void fs_close_custom(struct fs_file* file);
int fs_read_custom(struct fs_file* file, char* buffer, int count);

enum {
  /* "HTTP/1.0 200 OK", Content-Type and Content-Length of any file, and the blank line. */
  HEAD_MAX = 96,
  /* The longest request path looked up, decoded, with its terminating NUL: a mount's prefix of
     up to 50 bytes and a stored name (29 bytes at most, a folder's "index.html" included). A
     longer path names nothing. It is on the stack of fs_open_custom. */
  NAME_MAX_BYTES = 80
};

/* An image served under a prefix of the URL; the root's prefix is empty. */
typedef struct mount {
  const char* prefix;
  size_t prefix_length;
  const kwr_image* image;
#if KWR_HTTPD_FS_INDEX_FILES > 0
  kwr_index index; /* built when the image is mounted; a walk where it could not be */
#endif
} mount;

/* A file sent through reads: in order, the headers the adapter writes itself (when httpd's
   would name another type; none otherwise), the file up to its region, the region handler's
   text, and the rest of the file. Without a filled region `before` is the whole file. The
   headers are written again for each read that needs them, so that no slot holds them. */
typedef struct slot {
  const kwr_image* image; /* NULL while the slot is free */
  kwr_span before;
  kwr_span after;
  uint32_t text_length;
  uint8_t type;
  uint8_t own_head;
  char text[KWR_HTTPD_FS_REGION_MAX > 0 ? KWR_HTTPD_FS_REGION_MAX : 1];
} slot;

/* All of the adapter's state: what is served, the region handler, the open-file slots. */
static mount mounts[KWR_HTTPD_FS_IMAGES];
static kwr_httpd_region_fn region_fn;
static void* region_ctx;
static slot slots[KWR_HTTPD_FS_FILES];
#if KWR_HTTPD_FS_INDEX_FILES > 0
static uint16_t index_memory[KWR_HTTPD_FS_IMAGES][KWR_HTTPD_FS_INDEX_FILES];
#endif

/* Serves `image` from mounts[at]: indexed, where the index has room for its files. */
static void set_mount(size_t at, const char* prefix, size_t prefix_length, const kwr_image* image) {
  mounts[at].prefix = prefix;
  mounts[at].prefix_length = prefix_length;
  mounts[at].image = image;
#if KWR_HTTPD_FS_INDEX_FILES > 0
  (void)kwr_index_init(&mounts[at].index, image, index_memory[at], sizeof index_memory[at], NULL);
#endif
}

/* The first file of `m`'s image named `name`, through its index when it has one. */
static kwr_result find_in(const mount* m, const char* name, kwr_file* f) {
#if KWR_HTTPD_FS_INDEX_FILES > 0
  return kwr_find_indexed(m->image, &m->index, name, strlen(name), f, NULL);
#else
  return kwr_find(m->image, name, strlen(name), f, NULL);
#endif
}

/* httpd's answers to a request it cannot parse and to a method other than GET, for images that
   have no pages of those names; httpd takes the status from the number in the name. */
static const char PAGE_400[] = "<html><body><h2>400: Bad Request</h2></body></html>\r\n";
static const char PAGE_501[] = "<html><body><h2>501: Not Implemented</h2></body></html>\r\n";
/* The answer to a path whose %XX is not one: the whole response, headers included. */
static const char BAD_PATH[] =
    "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 11\r\n\r\nnot a path\n";

void kwr_httpd_fs_init(const kwr_image* image) {
  set_mount(0, "", 0, image);
}

int kwr_httpd_fs_mount(const char* prefix, const kwr_image* image) {
  size_t n, k, at = 0;
  if (prefix == NULL || prefix[0] != '/') return -1;
  n = strlen(prefix);
  if (n < 2 || prefix[n - 1] == '/') return -1;
  for (k = 1; k < KWR_HTTPD_FS_IMAGES; ++k) {
    const mount* m = &mounts[k];
    if (m->image != NULL && m->prefix_length == n && memcmp(m->prefix, prefix, n) == 0) {
      at = k;
      break;
    }
    if (m->image == NULL && at == 0) at = k;
  }
  if (at == 0) return -1;
  set_mount(at, prefix, n, image);
  return 0;
}

void kwr_httpd_fs_set_region_handler(kwr_httpd_region_fn fn, void* ctx) {
  region_fn = fn;
  region_ctx = ctx;
}

/* Whether httpd, which takes Content-Type from the extension after the last "." of the name it
   opened (in any case), would send the type code's own: its table agrees with ours on our six
   extensions, so it does when the name ends in the type code's extension. */
static int extension_names_type(const char* name, uint8_t type) {
  /* By type code, five bytes each. */
  static const char extensions[] = "html\0css\0\0js\0\0\0jpg\0\0png\0\0gif";
  const char* ext = strrchr(name, '.');
  const char* want;
  if (ext == NULL || type < KWR_TYPE_HTML || type > KWR_TYPE_GIF) return 0;
  want = extensions + 5 * (size_t)(type - KWR_TYPE_HTML);
  for (++ext; *want != '\0'; ++ext, ++want) {
    /* Our extensions are lower-case letters: | 0x20 takes an upper-case one to its own. */
    if ((*ext | 0x20) != *want) return 0;
  }
  return *ext == '\0';
}

/* The mount that serves `name`, and the name to look up in its image ("/spi/app.js" in the
   image mounted at "/spi" is "/app.js"). */
static const mount* mount_for(const char* name, const char** rest) {
  size_t k;
  for (k = 1; k < KWR_HTTPD_FS_IMAGES; ++k) {
    const mount* m = &mounts[k];
    /* The prefix first: the name may be shorter than it. */
    if (m->image != NULL && strncmp(name, m->prefix, m->prefix_length) == 0 &&
        (name[m->prefix_length] == '/' || name[m->prefix_length] == '\0')) {
      *rest = name + m->prefix_length;
      return m;
    }
  }
  *rest = name;
  return &mounts[0];
}

/* Appends the `length` bytes at `from` to out at n, where there is an out; the new length. */
static uint32_t put(char* out, uint32_t n, const char* from, size_t length) {
  if (out != NULL) memcpy(out + n, from, length);
  return n + (uint32_t)length;
}

/* Writes the headers httpd would, with the type code's Content-Type, into out (HEAD_MAX bytes;
   NULL only counts them); returns their length. */
static uint32_t write_head(char* out, uint8_t type, uint32_t body_length) {
  static const char status[] = "HTTP/1.0 200 OK\r\nContent-Type: ";
  static const char length[] = "\r\nContent-Length: ";
  const char* mime = kwr_mime_type(type);
  char digits[10];
  uint32_t n, k = sizeof digits;
  do {
    digits[--k] = (char)('0' + body_length % 10u);
    body_length /= 10u;
  } while (body_length != 0);
  n = put(out, 0, status, sizeof status - 1);
  n = put(out, n, mime, strlen(mime));
  n = put(out, n, length, sizeof length - 1);
  n = put(out, n, digits + k, sizeof digits - k);
  return put(out, n, "\r\n\r\n", 4);
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Whether the n bytes at s are whole UTF-8 sequences, none of them overlong, a surrogate or past
   U+10FFFF. */
static int valid_utf8(const unsigned char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    size_t more, k;
    uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      code = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      code = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      code = c & 0x07u;
    } else {
      return 0;
    }
    if (n - i <= more) return 0;
    for (k = 1; k <= more; ++k) {
      if ((s[i + k] & 0xC0u) != 0x80u) return 0;
      code = (code << 6) | (s[i + k] & 0x3Fu);
    }
    if ((more == 2 && code < 0x800u) || (more == 3 && code < 0x10000u) || code > 0x10FFFFu ||
        (code >= 0xD800u && code <= 0xDFFFu))
      return 0;
    i += more + 1;
  }
  return 1;
}

/* What decoding a request path gives. */
enum decoded { DECODED, NOT_A_PATH, NO_SUCH_NAME };

/* Decodes the %XX of `name` into out (NAME_MAX_BYTES), as browsers send spaces and non-ASCII
   bytes, and adds "index.html" to a folder's name ("/" is "/index.html"). A name that decodes
   to a NUL, holds a "." or ".." segment or bytes that are not UTF-8 is no stored name, nor is
   one too long for out. */
static enum decoded decode_path(const char* name, char* out) {
  static const char index_page[] = "index.html";
  size_t n = 0, i, start;
  for (i = 0; name[i] != '\0'; ++i) {
    char c = name[i];
    if (c == '%') {
      const int high = hex_value(name[i + 1]);
      const int low = high >= 0 ? hex_value(name[i + 2]) : -1;
      if (low < 0) return NOT_A_PATH;
      c = (char)(high * 16 + low);
      if (c == '\0') return NO_SUCH_NAME;
      i += 2;
    }
    if (n + 1 >= NAME_MAX_BYTES) return NO_SUCH_NAME;
    out[n++] = c;
  }
  if (n == 0 || out[n - 1] == '/') {
    if (n + sizeof index_page > NAME_MAX_BYTES) return NO_SUCH_NAME;
    if (n == 0) out[n++] = '/';
    memcpy(out + n, index_page, sizeof index_page);
    n += sizeof index_page - 1;
  }
  out[n] = '\0';
  /* Each segment, from just after its "/" to the next one. */
  for (start = 0; start < n; start = i + 1) {
    for (i = start; i < n && out[i] != '/'; ++i) {
    }
    if ((i - start == 1 && out[start] == '.') ||
        (i - start == 2 && out[start] == '.' && out[start + 1] == '.'))
      return NO_SUCH_NAME;
  }
  return valid_utf8((const unsigned char*)out, n) ? DECODED : NO_SUCH_NAME;
}

/* Whether httpd would take its status from the name, which it does for any name holding one
   of the numbers of its own error pages when it writes the headers. */
static int name_gives_status(const char* name) {
  return strstr(name, "404") != NULL || strstr(name, "400") != NULL || strstr(name, "501") != NULL;
}

/* httpd's own error pages, which it opens by these names: the status is meant to come from the
   name, so an image's page of that name is its error page and answers with that status. */
static int error_page_name(const char* name) {
  return strcmp(name, "/404.html") == 0 || strcmp(name, "/400.html") == 0 ||
         strcmp(name, "/501.html") == 0;
}

/* Hands httpd `length` bytes at `data` to send as they are. */
static int open_in_place(struct fs_file* file, const void* data, uint32_t length) {
  file->data = (const char*)data;
  file->len = (int)length;
  file->index = (int)length;
  file->pextension = NULL;
  file->flags = FS_FILE_FLAGS_HEADER_PERSISTENT;
  return 1;
}

int fs_open_custom(struct fs_file* file, const char* name) {
  const char* rest;
  const mount* served;
  const kwr_image* image;
  char path[NAME_MAX_BYTES];
  kwr_file f;
  kwr_parts p;
  slot* s = NULL;
  size_t k;
  int fill, own_head;
  uint32_t body, head_length = 0;

  switch (decode_path(name, path)) {
    case NOT_A_PATH:
      /* httpd sends it as it is, headers and all. */
      open_in_place(file, BAD_PATH, sizeof BAD_PATH - 1);
      file->flags = FS_FILE_FLAGS_HEADER_INCLUDED | FS_FILE_FLAGS_HEADER_PERSISTENT;
      return 1;
    case NO_SUCH_NAME:
      return 0;
    case DECODED:
      break;
  }
  served = mount_for(path, &rest);
  image = served->image;
  /* A mount's prefix itself, "/spi", is its index page; "/spi/" was made "/spi/index.html". */
  if (rest[0] == '\0') rest = "/index.html";
  if (image == NULL || find_in(served, rest, &f) != KWR_OK) {
    if (strcmp(name, "/400.html") == 0) return open_in_place(file, PAGE_400, sizeof PAGE_400 - 1);
    if (strcmp(name, "/501.html") == 0) return open_in_place(file, PAGE_501, sizeof PAGE_501 - 1);
    return 0;
  }
  /* httpd counts in int; the headers and the region's text must fit beside the file. */
  if (f.length > 0x7FFFFFFFu - HEAD_MAX - KWR_HTTPD_FS_REGION_MAX) return 0;
  kwr_split(&f, &p);
  fill = region_fn != NULL && p.region.length != 0;
  /* httpd writes the headers from the name it was asked for: the adapter writes them itself
     where httpd would send another type, or a status other than 200. */
  own_head =
      !extension_names_type(name, f.type) || (name_gives_status(name) && !error_page_name(name));
  if (!fill && !own_head && f.data != NULL) return open_in_place(file, f.data, f.length);

  for (k = 0; k < KWR_HTTPD_FS_FILES && s == NULL; ++k) {
    if (slots[k].image == NULL) s = &slots[k];
  }
  if (s == NULL) return 0;
  s->image = image;
  s->text_length = 0;
  s->type = f.type;
  s->own_head = (uint8_t)own_head;
  if (fill) {
    const uint32_t n = region_fn(region_ctx, &f, s->text, KWR_HTTPD_FS_REGION_MAX);
    s->text_length = n < KWR_HTTPD_FS_REGION_MAX ? n : KWR_HTTPD_FS_REGION_MAX;
    s->before = p.before;
    s->after = p.after;
  } else {
    s->before.offset = f.offset;
    s->before.length = f.length;
    s->before.data = f.data;
    memset(&s->after, 0, sizeof s->after);
  }
  body = s->before.length + s->text_length + s->after.length;
  if (own_head) head_length = write_head(NULL, f.type, body);

  file->data = NULL;
  file->len = (int)(head_length + body);
  file->index = 0;
  file->pextension = s;
  file->flags = own_head ? FS_FILE_FLAGS_HEADER_INCLUDED : FS_FILE_FLAGS_HEADER_PERSISTENT;
  return 1;
}

void fs_close_custom(struct fs_file* file) {
  slot* s = (slot*)file->pextension;
  if (s != NULL) s->image = NULL;
  file->pextension = NULL;
}

/* Copies n bytes of `span`, from its byte `from` on, into out: from memory, or through the
   image's read callback in pieces of at most KWR_HTTPD_FS_BUFFER bytes. 0 when a read fails.
   The callback is the one the image was opened with (kwr_image's own fields). */
static int copy_span(const kwr_image* image, const kwr_span* span, uint32_t from, char* out,
                     uint32_t n) {
  if (span->data != NULL) {
    memcpy(out, span->data + from, n);
    return 1;
  }
  while (n != 0) {
    const uint32_t piece = n < KWR_HTTPD_FS_BUFFER ? n : KWR_HTTPD_FS_BUFFER;
    if (image->read(image->ctx, span->offset + from, out, piece) != 0) return 0;
    from += piece;
    out += piece;
    n -= piece;
  }
  return 1;
}

int fs_read_custom(struct fs_file* file, char* buffer, int count) {
  slot* s = (slot*)file->pextension;
  uint32_t at, done = 0, start = 0, part, head_length = 0;
  char head[HEAD_MAX];
  if (s == NULL || count <= 0 || file->index < 0 || file->index >= file->len) return FS_READ_EOF;
  at = (uint32_t)file->index;
  if (s->own_head) {
    head_length = write_head(head, s->type, s->before.length + s->text_length + s->after.length);
  }
  /* The four parts in order; each copies what of it lies from `at` on and fits. */
  for (part = 0; part < 4 && done < (uint32_t)count; ++part) {
    const kwr_span* span = part == 1 ? &s->before : &s->after;
    const char* ram = part == 0 ? head : s->text;
    const uint32_t length = part == 0 ? head_length : part == 2 ? s->text_length : span->length;
    if (at < start + length) {
      const uint32_t from = at - start;
      uint32_t n = length - from;
      if (n > (uint32_t)count - done) n = (uint32_t)count - done;
      if (part == 0 || part == 2) {
        memcpy(buffer + done, ram + from, n);
      } else if (!copy_span(s->image, span, from, buffer + done, n)) {
        /* httpd drops this block and closes: nothing of it goes out. */
        return FS_READ_EOF;
      }
      done += n;
      at += n;
    }
    start += length;
  }
  file->index = (int)at;
  return (int)done;
}
