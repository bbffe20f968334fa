/* What the serving firmware does with an image it refused: answers every request on port 80
   with 503 and the reason, through lwIP's TCP API, so that a browser shows why nothing is served
   instead of waiting for a device that never answers. */
#ifndef KUV_WEB_FIRMWARE_REFUSAL_H
#define KUV_WEB_FIRMWARE_REFUSAL_H

/* Listens on port 80 and answers each request, once its head has arrived, with
   "503 Service Unavailable" and `reason` (one line, kept by pointer) as plain text; 0 when
   listening, -1 when lwIP has no room for it. */
int refusal_start(const char* reason);

#endif
