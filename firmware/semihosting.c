/* Semihosting: the two calls the example needs, made with the Cortex-M breakpoint that a
   debugger or QEMU (-semihosting-config enable=on) answers. */
#include "board.h"

/* Operation numbers and the exit reason of the Arm semihosting interface. */
enum {
  SYS_WRITE0 = 0x04,
  SYS_EXIT = 0x18,
  SYS_EXIT_EXTENDED = 0x20,
  ADP_STOPPED_RUN_TIME_ERROR = 0x20023,
  ADP_STOPPED_APPLICATION_EXIT = 0x20026
};

/* The operation goes in r0, its argument in r1, the result comes back in r0; "bkpt 0xab" is
   the M-profile form of the call. */
static uint32_t semihosting_call(uint32_t op, const void* arg) {
  register uint32_t r0 __asm__("r0") = op;
  register const void* r1 __asm__("r1") = arg;
  __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

void board_print(const char* text) {
  semihosting_call(SYS_WRITE0, text);
}

void board_exit(int status) {
  /* SYS_EXIT on 32-bit Arm carries only the reason; the extended call also carries the status. */
  const uint32_t block[2] = {ADP_STOPPED_APPLICATION_EXIT, (uint32_t)status};
  semihosting_call(SYS_EXIT_EXTENDED, block);
  /* A host without the extended call: plain exit, which reports success or failure only. */
  const uint32_t reason = status == 0 ? ADP_STOPPED_APPLICATION_EXIT : ADP_STOPPED_RUN_TIME_ERROR;
  semihosting_call(SYS_EXIT, (const void*)(uintptr_t)reason);
  for (;;) {
  }
}
