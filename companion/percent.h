// Percent escapes as URLs and request targets hold them ("%20"): the value of one hex digit.
#ifndef KUV_WEB_COMPANION_PERCENT_H
#define KUV_WEB_COMPANION_PERCENT_H

// 0 to 15 for a hex digit in either case, -1 for anything else.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

#endif
