/* A polled driver for the SMSC LAN9118 Ethernet controller of the MPS2-AN385 board, as an lwIP
   network interface: frames go out as they are handed over and come in when lan9118_poll
   is called from the main loop. No interrupt is used. */
#ifndef KUV_WEB_NET_LAN9118_H
#define KUV_WEB_NET_LAN9118_H

#include "lwip/err.h"
#include "lwip/netif.h"

/* The controller's registers on the board's bus. */
#define LAN9118_BASE 0x40200000u

/* netif_add's init function: checks that the controller answers, resets it, takes its MAC
   address and turns the transmitter and the receiver on. ERR_IF when the controller is not
   there or does not come out of reset. */
err_t lan9118_init(struct netif* netif);

/* Hands every frame waiting in the receive FIFO to netif->input; the number handed over. */
int lan9118_poll(struct netif* netif);

#endif
