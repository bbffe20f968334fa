/* lwIP's port to the serving firmware's compiler and board: GCC for the Cortex-M3, little-endian,
   no C library behind printf, so diagnostics are dropped and a failed assertion ends the run. */
#ifndef KUV_WEB_NET_ARCH_CC_H
#define KUV_WEB_NET_ARCH_CC_H

#include <stdint.h>

#define BYTE_ORDER LITTLE_ENDIAN

/* The firmware links no C library: nothing of lwIP may call printf, abort or rand. */
#define LWIP_NO_UNISTD_H 1
#define LWIP_NO_CTYPE_H 1
#define LWIP_PLATFORM_DIAG(x) \
  do {                        \
  } while (0)
void net_assert_failed(const char* message) __attribute__((noreturn));
#define LWIP_PLATFORM_ASSERT(x) net_assert_failed(x)

/* Initial sequence numbers and local ports; nothing here needs to be unpredictable, since the
   emulated device is only ever reached from this machine. */
uint32_t net_random(void);
#define LWIP_RAND() net_random()

#endif
