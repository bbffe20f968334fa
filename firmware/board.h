/* Board layer of the firmware example: what the startup code and the semihosting calls offer
   main on the MPS2-AN385 (Cortex-M3) as QEMU emulates it. */
#ifndef KUV_WEB_FIRMWARE_BOARD_H
#define KUV_WEB_FIRMWARE_BOARD_H

#include <stdint.h>

/* Prints a NUL-terminated text on the host's console (semihosting SYS_WRITE0). */
void board_print(const char* text);

/* Ends the run and hands `status` to the host as QEMU's exit status (SYS_EXIT_EXTENDED). */
void board_exit(int status) __attribute__((noreturn));

/* The deepest the stack has reached so far, in bytes: the startup code fills the stack with a
   pattern before main, and this finds the lowest word that no longer holds it. */
uint32_t board_stack_used(void);

#endif
