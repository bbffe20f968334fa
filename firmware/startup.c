/* Startup code for the MPS2-AN385 (Cortex-M3): the vector table at address 0, and the reset
   handler that lays out RAM as C expects it before main runs. */
#include "board.h"

#include <stddef.h>

int main(void);

/* Placed by the linker script (mps2_an385.ld). */
extern uint32_t __data_load[], __data_start[], __data_end[];
extern uint32_t __bss_start[], __bss_end[];
extern uint32_t __stack_bottom[], __stack_top[];

/* What the stack is filled with before main, so that board_stack_used can see how deep it went. */
static const uint32_t STACK_PATTERN = 0x5afe57acu;

typedef void (*handler)(void);

/* Not static: the linker script names it as the entry point. */
void reset_handler(void);
static void fault_handler(void);
/* A firmware that counts time defines its own; without one a SysTick is a fault like the rest. */
void systick_handler(void) __attribute__((weak, alias("fault_handler")));

/* The core reads the initial stack pointer and the reset handler from the first two words; the
   faults follow. No external interrupt is ever enabled, so the table ends with SysTick. */
typedef struct vector_table {
  uint32_t* initial_sp;
  handler entries[15];
} vector_table;

__attribute__((section(".vectors"), used)) static const vector_table vectors = {
    __stack_top,
    {
        reset_handler,   /* reset */
        fault_handler,   /* NMI */
        fault_handler,   /* HardFault */
        fault_handler,   /* MemManage */
        fault_handler,   /* BusFault */
        fault_handler,   /* UsageFault */
        NULL,            /* reserved */
        NULL,            /* reserved */
        NULL,            /* reserved */
        NULL,            /* reserved */
        fault_handler,   /* SVCall */
        fault_handler,   /* DebugMonitor */
        NULL,            /* reserved */
        fault_handler,   /* PendSV */
        systick_handler, /* SysTick */
    }};

void reset_handler(void) {
  const uint32_t* from = __data_load;
  uint32_t* to = __data_start;
  while (to < __data_end)
    *to++ = *from++;
  for (to = __bss_start; to < __bss_end; ++to)
    *to = 0;

  /* Paint the stack below this handler's own frame, leaving it a margin. */
  uint32_t* sp;
  __asm__ volatile("mov %0, sp" : "=r"(sp));
  for (to = __stack_bottom; to < sp - 16; ++to)
    *to = STACK_PATTERN;

  board_exit(main());
}

uint32_t board_stack_used(void) {
  const uint32_t* p = __stack_bottom;
  while (p < __stack_top && *p == STACK_PATTERN)
    ++p;
  return (uint32_t)((uintptr_t)__stack_top - (uintptr_t)p);
}

/* Any fault ends the run with its own status, so a test sees it at once instead of a hang. */
static void fault_handler(void) {
  board_print("fault: the core took an exception\n");
  board_exit(2);
}
