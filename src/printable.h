// Names made safe for a terminal: the one place that decides which bytes of a name are shown
// as escapes when it is printed.
#ifndef KUV_WEB_PRINTABLE_H
#define KUV_WEB_PRINTABLE_H

#include <string>
#include <string_view>

// The bytes of a name as they may be printed. Shown as "\xHH" (two lower-case hex digits per
// byte) are: every C0 control byte (0x00 to 0x1F), DEL (0x7F), every byte that is not part of
// a well-formed UTF-8 sequence (stray continuation bytes, truncated or overlong sequences,
// encoded surrogates, anything past U+10FFFF, the bytes 0xC0, 0xC1 and 0xF5 to 0xFF), each byte
// of the UTF-8 encoded C1 controls U+0080 to U+009F (C2 80 to C2 9F), and each byte of the
// bidirectional embeddings, overrides and isolates U+202A to U+202E and U+2066 to U+2069. A
// backslash is shown as "\\", so that every escape can be told from the name's own text.
// Everything else, printable ASCII and every other well-formed UTF-8 character, is kept as it
// is.
std::string printable_name(std::string_view bytes);

#endif
