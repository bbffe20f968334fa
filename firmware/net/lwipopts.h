/* lwIP's settings for the serving firmware: no operating system (NO_SYS, one polled loop), IPv4
   and TCP over Ethernet with a static address, and its web server serving kuv_web images through
   our own file hooks. Sized for a handful of connections at once. */
#ifndef KUV_WEB_NET_LWIPOPTS_H
#define KUV_WEB_NET_LWIPOPTS_H

/* One loop, no threads: the raw API only, and no protection needed around lwIP's calls. */
#define NO_SYS 1
#define SYS_LIGHTWEIGHT_PROT 0
#define LWIP_SOCKET 0
#define LWIP_NETCONN 0

/* Memory: lwIP's own heap and pools, all in .bss. */
#define MEM_ALIGNMENT 4
#define MEM_SIZE (24 * 1024)
#define MEMP_NUM_PBUF 16
/* Three times the connections the web server serves at once (MEMP_NUM_PARALLEL_HTTPD_CONNS
   below): a burst of new clients is taken in whole, and the server drops its oldest connection
   for each one past its own limit. */
#define MEMP_NUM_TCP_PCB 24
#define MEMP_NUM_TCP_PCB_LISTEN 2
#define MEMP_NUM_TCP_SEG 32
#define PBUF_POOL_SIZE 16
#define PBUF_POOL_BUFSIZE 1536

/* IPv4 over Ethernet, static address: no DHCP, no UDP, no IPv6. */
#define LWIP_IPV4 1
#define LWIP_IPV6 0
#define LWIP_ARP 1
#define LWIP_ETHERNET 1
#define LWIP_ICMP 1
#define LWIP_DHCP 0
#define LWIP_AUTOIP 0
#define LWIP_UDP 0
#define LWIP_DNS 0
#define LWIP_IGMP 0
#define IP_REASSEMBLY 0
#define IP_FRAG 0

#define LWIP_TCP 1
#define TCP_MSS 1460
#define TCP_WND (4 * TCP_MSS)
#define TCP_SND_BUF (4 * TCP_MSS)
#define TCP_SND_QUEUELEN 16
/* Every request is a fresh connection that the server closes first: its TIME_WAIT slots are
   taken back when new connections need them. */
#define LWIP_NETIF_STATUS_CALLBACK 0
#define LWIP_NETIF_LINK_CALLBACK 0
#define LWIP_STATS 0
#define LWIP_DEBUG 0

/* The web server: files come from our hooks (the kuv_web images), read piece by piece, and the
   server writes each response's headers itself. */
#define LWIP_HTTPD_CUSTOM_FILES 1
#define LWIP_HTTPD_DYNAMIC_FILE_READ 1
#define LWIP_HTTPD_DYNAMIC_HEADERS 1
#define LWIP_HTTPD_CGI 0
#define LWIP_HTTPD_SSI 0
#define LWIP_HTTPD_SUPPORT_POST 0
/* Methods other than GET get "501 Not Implemented" (from the hooks' 501 page) instead of a
   connection closed without an answer. */
#define LWIP_HTTPD_SUPPORT_EXTSTATUS 1
/* HTTP/1.0 and later only: the adapter's files are read after the open, where httpd would look
   for an HTTP/0.9 answer's headers in them. */
#define LWIP_HTTPD_SUPPORT_V09 0
/* lwIP's fs.c takes its built-in files from this header; ours has none. */
#define HTTPD_FSDATA_FILE "kwr_httpd_fsdata.h"
/* Reachable while clients hold connections open: the server's connection states come from a
   pool of their own, and when a new client finds it empty, the oldest connection is closed
   (with a reset) to make room. */
#define HTTPD_USE_MEM_POOL 1
#define MEMP_NUM_PARALLEL_HTTPD_CONNS 8
#define LWIP_HTTPD_KILL_OLD_ON_CONNECTIONS_EXCEEDED 1
/* A connection is looked at every second (the poll counts lwIP's 500 ms timer) and closed at
   the third look that finds no byte of a response taken since the last one: a request not whole
   within about three seconds of the connection, or a client that stops taking its response. */
#define HTTPD_POLL_INTERVAL 2
#define HTTPD_MAX_RETRIES 3

#endif
