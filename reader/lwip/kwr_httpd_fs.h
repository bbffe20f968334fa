/* kwr_httpd_fs: lwIP's web server (httpd, lwIP 2.1) serves kuv_web images through its custom
   file hooks, with one call at start-up.

   Plain C99 like the reader: no heap, no stdio. Its only state is the table of images, the
   region handler and a fixed pool of open-file slots. Add kwr_httpd_fs.c to the firmware, with
   this folder and the reader's on the include path, and set in lwipopts.h:

     #define LWIP_HTTPD_CUSTOM_FILES 1       the files come from these hooks
     #define LWIP_HTTPD_DYNAMIC_FILE_READ 1  read piece by piece (callback images, regions)
     #define LWIP_HTTPD_DYNAMIC_HEADERS 1    httpd writes the status line and Content-Length
     #define LWIP_HTTPD_SUPPORT_V09 0        no HTTP/0.9 (httpd would search the headers the
                                             adapter writes itself before they are read)
     #define HTTPD_FSDATA_FILE "kwr_httpd_fsdata.h"  no built-in files of lwIP's

   and leave LWIP_HTTPD_FS_ASYNC_READ and LWIP_HTTPD_SSI at 0 (the adapter stops the build
   otherwise). Then, once the images are open:

     kwr_httpd_fs_init(&site);                          "/" and every name of the image
     kwr_httpd_fs_mount("/spi", &spi_site);             "/spi/..." from a second image
     kwr_httpd_fs_set_region_handler(fill_region, NULL); optional: live values in the pages
     httpd_init();

   How each file goes out:
   - A file of an image in memory (kwr_open_memory) whose whole contents are sent is handed to
     httpd in place: zero copy, no slot.
   - A file of a callback image (kwr_open_callback), and a page whose dynamic region the handler
     fills, take one slot while they are sent; their bytes are read into httpd's own send buffer,
     at most KWR_HTTPD_FS_BUFFER bytes per call of the read callback. The file is never held
     whole in RAM, and the adapter keeps no copy of its own.
   - The region's text is asked for once, when the page is opened, so that Content-Length (the
     file's length less the region's plus the text's) is known before the first byte is sent.
   - Content-Type is the type code's (kwr_mime_type). httpd derives it from the name's extension
     with its own table, which gives the same types for our six extensions; for a name whose
     extension does not say its type code, the adapter writes the response's headers itself.
   - The request path is decoded before it is looked up, as browsers send spaces and non-ASCII
     bytes as %XX ("/a%20b.css" is "/a b.css"); a %XX that is not one is answered 400 "not a
     path", and a path that decodes to a NUL, holds a "." or ".." segment or bytes that are not
     UTF-8, or is longer than a mount's prefix of 50 bytes and a stored name, is no name.
   - "/" (and PREFIX or PREFIX "/") is "/index.html" of that image, and a folder's name with
     its trailing "/" is its index.html. A name that is in no image is not opened, and httpd
     answers 404.
   - Every file is answered 200: httpd would take the status from a "404", "400" or "501" in the
     name, so for such a name the adapter writes the headers itself. Only "/404.html",
     "/400.html" and "/501.html" keep the status of their name: httpd opens them as its error
     pages (an image's /404.html is sent for every missing name). A read that fails ends the
   response early: the connection closes short of its Content-Length, and no byte that was not read
   is sent.

   The settings below may be set on the compiler's command line or in lwipopts.h. */
#ifndef KWR_HTTPD_FS_H
#define KWR_HTTPD_FS_H

#include <stdint.h>

#include "kuv_web_reader.h"
/* lwipopts.h first, so that the settings below may come from there. */
#include "lwip/opt.h"

/* Images served at once, the root one included. */
#ifndef KWR_HTTPD_FS_IMAGES
#define KWR_HTTPD_FS_IMAGES 1
#endif
/* Files sent at once from a callback image or with a filled region (one slot each); size it to
   the connections httpd serves at once (MEMP_NUM_TCP_PCB). When all are taken, another such
   file is not opened and httpd answers 404. */
#ifndef KWR_HTTPD_FS_FILES
#define KWR_HTTPD_FS_FILES 4
#endif
/* Files of each image looked up through an index by name (2 bytes of RAM a file an image, in a
   static buffer): O(log n) name comparisons a request, through a callback a few reads of 30
   bytes, instead of a walk of the chain. An image with more files is walked; 0 leaves the index
   out of the firmware. */
#ifndef KWR_HTTPD_FS_INDEX_FILES
#define KWR_HTTPD_FS_INDEX_FILES 256
#endif
/* The most bytes one call of a callback image's read function is asked for. */
#ifndef KWR_HTTPD_FS_BUFFER
#define KWR_HTTPD_FS_BUFFER 512
#endif
/* The most bytes of text the region handler may write. */
#ifndef KWR_HTTPD_FS_REGION_MAX
#define KWR_HTTPD_FS_REGION_MAX 128
#endif

#if KWR_HTTPD_FS_INDEX_FILES < 0 || KWR_HTTPD_FS_INDEX_FILES > 65535
#error "KWR_HTTPD_FS_INDEX_FILES must be 0 to 65535"
#endif
#if KWR_HTTPD_FS_BUFFER < 1 || KWR_HTTPD_FS_BUFFER > 512
#error "KWR_HTTPD_FS_BUFFER must be 1 to 512"
#endif
#if KWR_HTTPD_FS_IMAGES < 1 || KWR_HTTPD_FS_FILES < 1 || KWR_HTTPD_FS_REGION_MAX < 0
#error "KWR_HTTPD_FS_IMAGES and KWR_HTTPD_FS_FILES must be 1 or more"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the text that replaces a page's dynamic region (both markers included) into out
   (out_size bytes at most), returns the bytes written. Called when the page is opened, so
   Content-Length is right. */
typedef uint32_t (*kwr_httpd_region_fn)(void* ctx, const kwr_file* file, char* out,
                                        uint32_t out_size);

/* Serve `image` at the root: "/" maps to "/index.html". The image must stay open (and its
   kwr_image in place) while httpd runs; it is indexed here, once, so it must be open by now. */
void kwr_httpd_fs_init(const kwr_image* image);

/* Serve a second image under a URL prefix ("/spi": "/spi/app.js" is "/app.js" of that image,
   "/spi/" maps to "/spi/index.html"). The table holds KWR_HTTPD_FS_IMAGES images, the root
   included. The prefix starts with "/", does not end with one and is kept by pointer. Mounting
   a prefix again replaces its image. Returns 0 on success, -1 when the prefix is not such a
   name or the table is full. */
int kwr_httpd_fs_mount(const char* prefix, const kwr_image* image);

/* Fill every page's dynamic region with what `fn` writes; NULL sends the regions as stored. */
void kwr_httpd_fs_set_region_handler(kwr_httpd_region_fn fn, void* ctx);

#ifdef __cplusplus
}
#endif

#endif
