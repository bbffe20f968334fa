/* The serving firmware: lwIP's web server on the MPS2-AN385's Ethernet controller, serving the
   example site from two kuv_web images at once: the one linked into flash, in place, at the
   root, and a second copy in another flash area, read through a callback in 256-byte pieces as
   an SPI flash driver would, under /spi. The region of index.html gets live values. */
#include "board.h"
#include "kuv_web_reader.h"
#include "kwr_httpd_fs.h"
#include "lan9118.h"

#include "lwip/apps/httpd.h"
#include "lwip/init.h"
#include "lwip/ip4_addr.h"
#include "lwip/netif.h"
#include "lwip/timeouts.h"
#include "netif/ethernet.h"

#include <stdint.h>
#include <string.h>

/* From image.S: the example image in flash, served in place. */
extern const uint8_t web_image[];
extern const uint32_t web_image_size;
/* From spi_image.S: the same image in the flash area that stands for an SPI flash chip. */
extern const uint8_t spi_flash[];
extern const uint32_t spi_flash_size;

#ifndef NET_BUILD
#define NET_BUILD "kuv_web net firmware"
#endif

/* QEMU's user network: the guest's address, its network and the gateway QEMU answers for. */
#define NET_ADDRESS "10.0.2.15"
#define NET_MASK "255.255.255.0"
#define NET_GATEWAY "10.0.2.2"

/* SysTick counts the processor clock (25 MHz on this board): one tick per millisecond. */
enum { CPU_HZ = 25000000, TICK_HZ = 1000, SPI_PIECE = 256, SPI_BUFFER = 256, REGION_TEXT = 192 };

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

/* Appends text to the buffer at *at, as far as it fits with its terminator. */
static void append(char* out, uint32_t size, uint32_t* at, const char* text) {
  while (*text != '\0' && *at + 1 < size)
    out[(*at)++] = *text++;
  out[*at] = '\0';
}

static void append_u32(char* out, uint32_t size, uint32_t* at, uint32_t v) {
  char digits[11];
  char* p = digits + sizeof digits - 1;
  *p = '\0';
  do {
    *--p = (char)('0' + v % 10u);
    v /= 10u;
  } while (v != 0);
  append(out, size, at, p);
}

static void print_u32(const char* before, uint32_t v, const char* after) {
  char line[64];
  uint32_t at = 0;
  append(line, sizeof line, &at, before);
  append_u32(line, sizeof line, &at, v);
  append(line, sizeof line, &at, after);
  board_print(line);
}

/* The flash area standing for an SPI flash chip: reached only through this read function,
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
  append(text, sizeof text, &at,
         "<tr><td>Firmware</td><td>" NET_BUILD "</td></tr><tr><td>Uptime</td><td>");
  append_u32(text, sizeof text, &at, sys_now());
  append(text, sizeof text, &at,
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

/* Checks an opened image's checksum (a callback image is read through `buffer`); 0 when it is
   good, after saying so, or 1 after saying why not. */
static int check_image(const char* what, kwr_result r, const kwr_image* img, void* buffer,
                       uint32_t buffer_size) {
  if (r == KWR_OK) r = kwr_verify(img, buffer, buffer_size, NULL);
  if (r != KWR_OK) {
    board_print("FAILED: ");
    board_print(what);
    board_print(": ");
    board_print(kwr_result_text(r));
    board_print("\n");
    return 1;
  }
  board_print(what);
  print_u32(": ", kwr_count(img), " files, checksum matches\n");
  return 0;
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

int main(void) {
  start_tick();
  board_print(NET_BUILD "\n");

  static kwr_image root;
  static kwr_image spi;
  static spi_chip chip;
  static uint8_t spi_buffer[SPI_BUFFER];
  chip.base = spi_flash;
  chip.size = spi_flash_size;
  if (check_image("root image in flash", kwr_open_memory(&root, web_image, web_image_size, NULL),
                  &root, NULL, 0))
    return 1;
  if (check_image("/spi image through the read callback",
                  kwr_open_callback(&spi, spi_read, &chip, spi_flash_size, spi_buffer,
                                    sizeof spi_buffer, NULL),
                  &spi, spi_buffer, sizeof spi_buffer))
    return 1;

  kwr_httpd_fs_init(&root);
  if (kwr_httpd_fs_mount("/spi", &spi) != 0) {
    board_print("FAILED: mount /spi\n");
    return 1;
  }
  kwr_httpd_fs_set_region_handler(fill_region, NULL);

  lwip_init();
  static struct netif netif;
  ip4_addr_t address;
  ip4_addr_t mask;
  ip4_addr_t gateway;
  ip4addr_aton(NET_ADDRESS, &address);
  ip4addr_aton(NET_MASK, &mask);
  ip4addr_aton(NET_GATEWAY, &gateway);
  if (netif_add(&netif, &address, &mask, &gateway, NULL, lan9118_init, ethernet_input) == NULL) {
    board_print("FAILED: the Ethernet controller does not answer\n");
    return 1;
  }
  netif_set_default(&netif);
  netif_set_up(&netif);
  httpd_init();
  print_u32("ready: serving http://" NET_ADDRESS "/ and /spi/ after ", sys_now(), " ticks\n");
  report(&chip);

  /* Frames are polled at every tick at least: the core sleeps until SysTick wakes it. */
  uint32_t reported = sys_now();
  for (;;) {
    while (lan9118_poll(&netif) > 0)
      sys_check_timeouts();
    sys_check_timeouts();
    if (sys_now() - reported >= TICK_HZ) {
      reported = sys_now();
      report(&chip);
    }
    __asm__ volatile("wfi");
  }
}
