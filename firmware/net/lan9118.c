/* A polled driver for the SMSC LAN9118 Ethernet controller of the MPS2-AN385 board: register
   access, reset, the MAC's control and address registers, and frames through the transmit and
   receive FIFOs, one 32-bit word at a time. */
#include "lan9118.h"

#include "lwip/etharp.h"
#include "lwip/pbuf.h"
#include "netif/ethernet.h"

#include <stdint.h>
#include <string.h>

/* Register offsets from the controller's base (32-bit accesses only). */
enum {
  RX_DATA_FIFO = 0x00,
  TX_DATA_FIFO = 0x20,
  RX_STATUS_FIFO = 0x40,
  TX_STATUS_FIFO = 0x48,
  ID_REV = 0x50,
  INT_STS = 0x58,
  INT_EN = 0x5c,
  BYTE_TEST = 0x64,
  TX_CFG = 0x70,
  HW_CFG = 0x74,
  RX_FIFO_INF = 0x7c,
  TX_FIFO_INF = 0x80,
  PMT_CTRL = 0x84,
  MAC_CSR_CMD = 0xa4,
  MAC_CSR_DATA = 0xa8
};

/* What BYTE_TEST reads when the bus and the byte order work, and MAC_CSR_CMD's go bit (both
   outside an enum's int range). */
static const uint32_t BYTE_TEST_VALUE = 0x87654321u;
static const uint32_t MAC_CSR_BUSY = 1u << 31;

/* MAC registers, reached through MAC_CSR_CMD and MAC_CSR_DATA. */
enum { MAC_CR = 1, ADDRH = 2, ADDRL = 3 };

enum {
  HW_CFG_SRST = 1u << 0,
  PMT_CTRL_READY = 1u << 0,
  TX_CFG_TX_ON = 1u << 1,
  MAC_CSR_READ = 1u << 30,
  MAC_CR_TXEN = 1u << 3,
  MAC_CR_RXEN = 1u << 2,
  TX_CMD_A_FIRST = 1u << 13,
  TX_CMD_A_LAST = 1u << 12,
  RX_STATUS_ERROR = 1u << 15,
  /* The longest frame without its CRC, and the CRC the receive FIFO keeps at a frame's end. */
  FRAME_MAX = 1518,
  CRC_BYTES = 4,
  /* How often a register is read while waiting for the controller before giving up. */
  WAIT_TRIES = 100000
};

static volatile uint32_t* reg(uint32_t offset) {
  return (volatile uint32_t*)(uintptr_t)(LAN9118_BASE + offset);
}

static uint32_t read_reg(uint32_t offset) {
  return *reg(offset);
}

static void write_reg(uint32_t offset, uint32_t value) {
  *reg(offset) = value;
}

/* Waits until (register & mask) == want; 0 when it never comes. */
static int wait_for(uint32_t offset, uint32_t mask, uint32_t want) {
  for (int i = 0; i < WAIT_TRIES; ++i) {
    if ((read_reg(offset) & mask) == want) return 1;
  }
  return 0;
}

static uint32_t read_mac(uint32_t index) {
  write_reg(MAC_CSR_CMD, MAC_CSR_BUSY | MAC_CSR_READ | index);
  wait_for(MAC_CSR_CMD, MAC_CSR_BUSY, 0);
  return read_reg(MAC_CSR_DATA);
}

static void write_mac(uint32_t index, uint32_t value) {
  write_reg(MAC_CSR_DATA, value);
  write_reg(MAC_CSR_CMD, MAC_CSR_BUSY | index);
  wait_for(MAC_CSR_CMD, MAC_CSR_BUSY, 0);
}

/* Pops the status words of frames already sent, so the status FIFO never fills up. */
static void drop_tx_status(void) {
  uint32_t waiting = (read_reg(TX_FIFO_INF) >> 16) & 0xffu;
  while (waiting-- > 0)
    (void)read_reg(TX_STATUS_FIFO);
}

/* netif->linkoutput: the frame as one buffer (first and last segment at once), its bytes packed
   into little-endian words across the pbuf chain, the last word padded. */
static err_t lan9118_output(struct netif* netif, struct pbuf* p) {
  (void)netif;
  const uint32_t length = p->tot_len;
  if (length > FRAME_MAX) return ERR_BUF;
  drop_tx_status();
  /* Room for both commands and the words of the frame. */
  const uint32_t needed = 8u + ((length + 3u) & ~3u);
  int tries = WAIT_TRIES;
  while ((read_reg(TX_FIFO_INF) & 0xffffu) < needed) {
    if (--tries == 0) return ERR_MEM;
  }
  write_reg(TX_DATA_FIFO, TX_CMD_A_FIRST | TX_CMD_A_LAST | length);
  write_reg(TX_DATA_FIFO, length << 16 | length);

  uint32_t word = 0;
  unsigned filled = 0;
  for (const struct pbuf* q = p; q != NULL; q = q->next) {
    const uint8_t* bytes = q->payload;
    for (uint16_t i = 0; i < q->len; ++i) {
      word |= (uint32_t)bytes[i] << (8u * filled);
      if (++filled == 4) {
        write_reg(TX_DATA_FIFO, word);
        word = 0;
        filled = 0;
      }
    }
  }
  if (filled != 0) write_reg(TX_DATA_FIFO, word);
  return ERR_OK;
}

err_t lan9118_init(struct netif* netif) {
  if (read_reg(BYTE_TEST) != BYTE_TEST_VALUE) return ERR_IF;
  write_reg(HW_CFG, HW_CFG_SRST);
  if (!wait_for(HW_CFG, HW_CFG_SRST, 0) || !wait_for(PMT_CTRL, PMT_CTRL_READY, PMT_CTRL_READY))
    return ERR_IF;
  (void)read_reg(ID_REV);
  write_reg(INT_EN, 0);
  write_reg(INT_STS, 0xffffffffu);

  /* The address the controller came up with (QEMU's -nic mac=, or its default). */
  const uint32_t low = read_mac(ADDRL);
  const uint32_t high = read_mac(ADDRH);
  for (unsigned i = 0; i < 4; ++i)
    netif->hwaddr[i] = (uint8_t)(low >> (8u * i));
  netif->hwaddr[4] = (uint8_t)high;
  netif->hwaddr[5] = (uint8_t)(high >> 8);
  netif->hwaddr_len = ETH_HWADDR_LEN;

  /* After reset the MAC receives every frame (broadcasts included, which ARP needs). */
  write_mac(MAC_CR, read_mac(MAC_CR) | MAC_CR_TXEN | MAC_CR_RXEN);
  write_reg(TX_CFG, TX_CFG_TX_ON);

  netif->name[0] = 'e';
  netif->name[1] = 'n';
  netif->mtu = 1500;
  netif->flags =
      NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET | NETIF_FLAG_LINK_UP;
  netif->output = etharp_output;
  netif->linkoutput = lan9118_output;
  return ERR_OK;
}

/* Reads `words` words of the current frame into p (bytes past its end are dropped: the CRC and
   the padding), or throws them away when p is NULL. */
static void read_frame(struct pbuf* p, uint32_t words) {
  struct pbuf* q = p;
  uint16_t at = 0;
  while (words-- > 0) {
    uint32_t word = read_reg(RX_DATA_FIFO);
    for (unsigned k = 0; k < 4 && q != NULL; ++k) {
      ((uint8_t*)q->payload)[at] = (uint8_t)word;
      word >>= 8;
      if (++at == q->len) {
        q = q->next;
        at = 0;
      }
    }
  }
}

int lan9118_poll(struct netif* netif) {
  int handed = 0;
  while (((read_reg(RX_FIFO_INF) >> 16) & 0xffu) != 0) {
    const uint32_t status = read_reg(RX_STATUS_FIFO);
    const uint32_t length = (status >> 16) & 0x3fffu;
    const uint32_t words = (length + 3u) / 4u;
    struct pbuf* p = NULL;
    if ((status & RX_STATUS_ERROR) == 0 && length > CRC_BYTES && length <= FRAME_MAX + CRC_BYTES)
      p = pbuf_alloc(PBUF_RAW, (uint16_t)(length - CRC_BYTES), PBUF_POOL);
    read_frame(p, words);
    if (p == NULL) continue;
    if (netif->input(p, netif) != ERR_OK) {
      pbuf_free(p);
    } else {
      ++handed;
    }
  }
  return handed;
}
