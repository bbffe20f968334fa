/* The refused image's answer: 503 and the reason, to every request on port 80 (refusal.h). */
#include "refusal.h"

#include "append.h"
#include "lwip/pbuf.h"
#include "lwip/tcp.h"

#include <stdint.h>
#include <string.h>

enum {
  HTTP_PORT = 80,
  /* The status line and headers, with room for the reason's length; the reason itself is one
     line of the firmware's own (a result text, an offset, a size). */
  RESPONSE_MAX = 384,
  /* How far into the blank line that ends a request head a connection has got: "\r\n\r\n" is
     four steps; a bare "\n\n" is taken too. */
  HEAD_DONE = 4,
  /* A close that lwIP had no memory for is tried again at its poll, every second. */
  CLOSE_RETRY_POLLS = 2
};

static char response[RESPONSE_MAX];
static uint32_t response_length;

static void append(const char* text) {
  text_append(response, sizeof response, &response_length, text);
}

/* The next step of the search for the end of the head, after byte c. */
static uintptr_t next_step(uintptr_t step, uint8_t c) {
  if (c == '\n') return step == 1 || step == 3 ? step + 1 : step == 0 ? 2 : HEAD_DONE;
  if (c == '\r') return step == 2 ? 3 : 1;
  return 0;
}

static err_t close_again(void* arg, struct tcp_pcb* pcb) {
  (void)arg;
  /* Failing again, it is tried at the next poll. */
  (void)tcp_close(pcb);
  return ERR_OK;
}

static void close_connection(struct tcp_pcb* pcb) {
  tcp_recv(pcb, NULL);
  if (tcp_close(pcb) != ERR_OK) tcp_poll(pcb, close_again, CLOSE_RETRY_POLLS);
}

static err_t on_recv(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t err) {
  uintptr_t step = (uintptr_t)arg;
  if (p == NULL || err != ERR_OK) {
    if (p != NULL) pbuf_free(p);
    close_connection(pcb);
    return ERR_OK;
  }
  for (uint16_t i = 0; i < p->tot_len && step < HEAD_DONE; ++i)
    step = next_step(step, pbuf_get_at(p, i));
  tcp_recved(pcb, p->tot_len);
  pbuf_free(p);
  if (step == HEAD_DONE) {
    /* The response lives as long as the firmware: lwIP sends it from where it is. */
    if (tcp_write(pcb, response, (uint16_t)response_length, 0) != ERR_OK) {
      tcp_abort(pcb);
      return ERR_ABRT;
    }
    tcp_output(pcb);
    close_connection(pcb);
    return ERR_OK;
  }
  tcp_arg(pcb, (void*)step);
  return ERR_OK;
}

static err_t on_accept(void* arg, struct tcp_pcb* pcb, err_t err) {
  (void)arg;
  if (err != ERR_OK || pcb == NULL) return ERR_VAL;
  tcp_arg(pcb, (void*)(uintptr_t)0);
  tcp_recv(pcb, on_recv);
  return ERR_OK;
}

int refusal_start(const char* reason) {
  response_length = 0;
  append("HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: ");
  text_append_u32(response, sizeof response, &response_length, (uint32_t)strlen(reason) + 1u);
  append("\r\nConnection: close\r\n\r\n");
  append(reason);
  append("\n");

  struct tcp_pcb* pcb = tcp_new();
  if (pcb == NULL) return -1;
  if (tcp_bind(pcb, IP_ANY_TYPE, HTTP_PORT) != ERR_OK) {
    tcp_abort(pcb);
    return -1;
  }
  struct tcp_pcb* listening = tcp_listen(pcb);
  if (listening == NULL) {
    tcp_abort(pcb);
    return -1;
  }
  tcp_accept(listening, on_accept);
  return 0;
}
