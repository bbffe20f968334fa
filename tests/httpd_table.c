/* lwIP httpd's own table of extensions and their headers (httpd_structs.h), for the adapter's
   host test: its header is C, with string pastes that C++ reads as literal suffixes. */
#include <stddef.h>
#include <string.h>
#include <strings.h>

#include "lwip/init.h" /* the version httpd_structs.h names in its Server header */
/* After lwip/init.h: */
#include "httpd_structs.h"

const char* httpd_table_header(const char* extension);

/* The "Content-Type: ...\r\n\r\n" httpd sends for an extension, or NULL when it has none. */
const char* httpd_table_header(const char* extension) {
  size_t k;
  for (k = 0; k < sizeof g_psHTTPHeaders / sizeof g_psHTTPHeaders[0]; ++k) {
    if (strcasecmp(g_psHTTPHeaders[k].extension, extension) == 0) {
      return g_psHTTPHeaders[k].content_type;
    }
  }
  return NULL;
}
