/* The serving firmware: lwIP's web server on the MPS2-AN385's Ethernet controller, serving the
   kuv_web image that QEMU's generic loader placed in the board's PSRAM (loaded_image.h), twice:
   in place at the root, and under /spi through a read callback in 256-byte pieces, as an SPI
   flash driver would read it. The image is checked at boot; one it refuses is never served, and
   every request is answered 503 with the reason instead. The region of index.html gets live
   values. */
#include "append.h"
#include "board.h"
#include "kuv_web_reader.h"
#include "kwr_httpd_fs.h"
#include "lan9118.h"
#include "loaded_image.h"
#include "refusal.h"

#include "lwip/apps/httpd.h"
#include "lwip/init.h"
#include "lwip/ip4_addr.h"
#include "lwip/netif.h"
#include "lwip/timeouts.h"
#include "netif/ethernet.h"

#include <stdint.h>
#include <string.h>

#ifndef NET_BUILD
#define NET_BUILD "kuv_web net firmware"
#endif

/* QEMU's user network: the guest's address, its network and the gateway QEMU answers for. */
#define NET_ADDRESS "10.0.2.15"
#define NET_MASK "255.255.255.0"
#define NET_GATEWAY "10.0.2.2"

/* SysTick counts the processor clock (25 MHz on this board): one tick per millisecond. */
enum {
  CPU_HZ = 25000000,
  TICK_HZ = 1000,
  SPI_PIECE = 256,
  SPI_BUFFER = 256,
  REGION_TEXT = 192,
  /* "image refused: ", the longest result text and its offset. */
  REFUSAL_TEXT = 160
};

static volatile uint32_t* const SYST_CSR = (volatile uint32_t*)0xe000e010u;
static volatile uint32_t* const SYST_RVR = (volatile uint32_t*)0xe000e014u;
static volatile uint32_t* const SYST_CVR = (volatile uint32_t*)0xe000e018u;

static volatile uint32_t ticks;

void systick_handler(void) {
  ++ticks;
}

/* lwIP's clock, in milliseconds. */
uint32_t sys_now(void) {
  return ticks;
}

uint32_t net_random(void) {
  static uint32_t state = 0x2545f491u;
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state ^ ticks;
}

void net_assert_failed(const char* message) {
  board_print("lwIP assertion failed: ");
  board_print(message);
  board_print("\n");
  board_exit(3);
}

static void print_u32(const char* before, uint32_t v, const char* after) {
  char line[64];
  uint32_t at = 0;
  text_append(line, sizeof line, &at, before);
  text_append_u32(line, sizeof line, &at, v);
  text_append(line, sizeof line, &at, after);
  board_print(line);
}

/* The memory standing for an SPI flash chip: reached only through this read function,
   which moves at most SPI_PIECE bytes per transfer as the chip's driver would. */
typedef struct spi_chip {
  const uint8_t* base;
  uint32_t size;
  uint32_t transfers;
  uint32_t bytes;
} spi_chip;

static int spi_read(void* ctx, uint32_t offset, void* buffer, uint32_t length) {
  spi_chip* chip = ctx;
  if (offset > chip->size || length > chip->size - offset) return 1;
  uint8_t* to = buffer;
  while (length > 0) {
    const uint32_t piece = length < SPI_PIECE ? length : SPI_PIECE;
    memcpy(to, chip->base + offset, piece);
    ++chip->transfers;
    chip->bytes += piece;
    to += piece;
    offset += piece;
    length -= piece;
  }
  return 0;
}

/* The live values of index.html's region, on one line. The adapter asks for them when the page
   is opened, before any of it is sent; they are printed then, so that what a client got can be
   checked against what the firmware wrote. */
static uint32_t fill_region(void* ctx, const kwr_file* file, char* out, uint32_t out_size) {
  (void)ctx;
  char text[REGION_TEXT];
  uint32_t at = 0;
  text_append(text, sizeof text, &at,
              "<tr><td>Firmware</td><td>" NET_BUILD "</td></tr><tr><td>Uptime</td><td>");
  text_append_u32(text, sizeof text, &at, sys_now());
  text_append(text, sizeof text, &at,
              " ticks</td></tr><tr><td>IP address</td><td>" NET_ADDRESS "</td></tr>");
  if (at > out_size) at = out_size;
  memcpy(out, text, at);
  text[at] = '\0';
  board_print("region ");
  board_print(file->name);
  board_print(": ");
  board_print(text);
  board_print("\n");
  return at;
}

/* Why the loaded image cannot be served, or NULL when it can: the descriptor first, then the
   open and the checksum, of the image in place and through the callback. The text is the one
   kuv_web prints for the same fault: the reader's result text and the image offset. */
static const char* refuse(kwr_image* root, kwr_image* spi, spi_chip* chip, uint8_t* buffer,
                          uint32_t buffer_size) {
  static char reason[REFUSAL_TEXT];
  uint32_t at = 0;
  const volatile uint32_t* descriptor = (const volatile uint32_t*)LOADED_DESCRIPTOR_AT;
  text_append(reason, sizeof reason, &at, "image refused: ");
  if (descriptor[0] != (uint32_t)LOADED_DESCRIPTOR_MAGIC) {
    text_append(reason, sizeof reason, &at,
                "no image descriptor in block RAM (QEMU's loader puts it there)");
    return reason;
  }
  const uint32_t size = descriptor[1];
  if (size > (uint32_t)LOADED_IMAGE_LIMIT) {
    text_append(reason, sizeof reason, &at, "the descriptor's length ");
    text_append_u32(reason, sizeof reason, &at, size);
    text_append(reason, sizeof reason, &at, " is over the ");
    text_append_u32(reason, sizeof reason, &at, (uint32_t)LOADED_IMAGE_LIMIT);
    text_append(reason, sizeof reason, &at, " bytes of PSRAM");
    return reason;
  }
  chip->base = (const uint8_t*)LOADED_IMAGE_AT;
  chip->size = size;
  uint64_t fault = 0;
  kwr_result r = kwr_open_memory(root, chip->base, size, &fault);
  if (r == KWR_OK) r = kwr_verify(root, NULL, 0, &fault);
  if (r == KWR_OK) r = kwr_open_callback(spi, spi_read, chip, size, buffer, buffer_size, &fault);
  if (r == KWR_OK) r = kwr_verify(spi, buffer, buffer_size, &fault);
  if (r == KWR_OK && kwr_count(root) == 0) {
    text_append(reason, sizeof reason, &at, "holds no files");
    return reason;
  }
  if (r == KWR_OK) return NULL;
  text_append(reason, sizeof reason, &at, kwr_result_text(r));
  text_append(reason, sizeof reason, &at, " at offset ");
  text_append_u32(reason, sizeof reason, &at, (uint32_t)fault);
  return reason;
}

/* Once a second, what has grown since it was last told: the deepest stack so far, so that a
   run shows how much of the stack serving takes, and the SPI flash's traffic, so that a run
   shows the /spi image coming through the read callback. */
static void report(const spi_chip* chip) {
  static uint32_t stack_told;
  static uint32_t bytes_told;
  const uint32_t used = board_stack_used();
  if (used > stack_told) print_u32("stack: ", used, " bytes at most\n");
  stack_told = used;
  if (chip->bytes != bytes_told) {
    print_u32("spi flash: ", chip->transfers, " transfers, ");
    print_u32("", chip->bytes, " bytes read\n");
  }
  bytes_told = chip->bytes;
}

static void start_tick(void) {
  *SYST_RVR = CPU_HZ / TICK_HZ - 1u;
  *SYST_CVR = 0;
  /* Processor clock, interrupt on, counter on. */
  *SYST_CSR = 7u;
  __asm__ volatile("cpsie i" ::: "memory");
}

/* Brings the Ethernet controller up at the guest's address; 0 when it answers. */
static int start_network(struct netif* netif) {
  ip4_addr_t address;
  ip4_addr_t mask;
  ip4_addr_t gateway;
  lwip_init();
  ip4addr_aton(NET_ADDRESS, &address);
  ip4addr_aton(NET_MASK, &mask);
  ip4addr_aton(NET_GATEWAY, &gateway);
  if (netif_add(netif, &address, &mask, &gateway, NULL, lan9118_init, ethernet_input) == NULL)
    return -1;
  netif_set_default(netif);
  netif_set_up(netif);
  return 0;
}

int main(void) {
  start_tick();
  board_print(NET_BUILD "\n");

  static kwr_image root;
  static kwr_image spi;
  static spi_chip chip;
  static uint8_t spi_buffer[SPI_BUFFER];
  static struct netif netif;
  const char* refused = refuse(&root, &spi, &chip, spi_buffer, sizeof spi_buffer);
  if (start_network(&netif) != 0) {
    board_print("FAILED: the Ethernet controller does not answer\n");
    return 1;
  }
  if (refused != NULL) {
    board_print(refused);
    board_print("\n");
    if (refusal_start(refused) != 0) {
      board_print("FAILED: no room to listen on port 80\n");
      return 1;
    }
  } else {
    kwr_httpd_fs_init(&root);
    if (kwr_httpd_fs_mount("/spi", &spi) != 0) {
      board_print("FAILED: mount /spi\n");
      return 1;
    }
    kwr_httpd_fs_set_region_handler(fill_region, NULL);
    httpd_init();
    print_u32("ready: serving ", kwr_count(&root), " files at http://" NET_ADDRESS "/");
    print_u32(" (and at /spi/ through the read callback) after ", sys_now(), " ticks\n");
    report(&chip);
  }

  /* Frames are polled at every tick at least: the core sleeps until SysTick wakes it. */
  uint32_t reported = sys_now();
  for (;;) {
    while (lan9118_poll(&netif) > 0)
      sys_check_timeouts();
    sys_check_timeouts();
    if (refused == NULL && sys_now() - reported >= TICK_HZ) {
      reported = sys_now();
      report(&chip);
    }
    __asm__ volatile("wfi");
  }
}
