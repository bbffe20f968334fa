/* lwIP's settings for the adapter's host test: only the web server's file layer (fs.c) and the
   adapter are built, with the options a firmware that serves kuv_web images sets. */
#ifndef KUV_WEB_HOST_LWIPOPTS_H
#define KUV_WEB_HOST_LWIPOPTS_H

#define NO_SYS 1
#define SYS_LIGHTWEIGHT_PROT 0
#define LWIP_SOCKET 0
#define LWIP_NETCONN 0

#define LWIP_HTTPD_CUSTOM_FILES 1
#define LWIP_HTTPD_DYNAMIC_FILE_READ 1
#define LWIP_HTTPD_DYNAMIC_HEADERS 1
#define LWIP_HTTPD_SUPPORT_V09 0
#define HTTPD_FSDATA_FILE "kwr_httpd_fsdata.h"

/* Two images, as the serving firmware has; a small pool, so that running out is reached. */
#define KWR_HTTPD_FS_IMAGES 2
#define KWR_HTTPD_FS_FILES 3
/* Room for the index of a few hundred files, not for the largest site of the tests. */
#define KWR_HTTPD_FS_INDEX_FILES 512

#endif
