/* kwr_httpd_fsdata: an empty list of built-in files for lwIP's fs.c, so that the web server takes
   every file from the kuv_web images through kwr_httpd_fs's hooks.

   Set it in lwipopts.h, with this folder on the include path:

     #define HTTPD_FSDATA_FILE "kwr_httpd_fsdata.h"

   fs.c includes the file named there for the head of its list of files (FS_ROOT) and their
   number (FS_NUMFILES); without it, fs.c would look for a generated list of its own. */
#ifndef KWR_HTTPD_FSDATA_H
#define KWR_HTTPD_FSDATA_H

#include <stddef.h>

#define FS_ROOT NULL
#define FS_NUMFILES 0

#endif
