/* lwIP's platform header for the adapter's host test: the C library's types, and failed lwIP
   assertions stop the test. */
#ifndef KUV_WEB_HOST_ARCH_CC_H
#define KUV_WEB_HOST_ARCH_CC_H

#include <stdlib.h>

#define LWIP_PLATFORM_DIAG(x) \
  do {                        \
  } while (0)
#define LWIP_PLATFORM_ASSERT(x) abort()

#endif
