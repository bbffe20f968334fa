// What the programs print about packed files: names made safe for a terminal (the one place
// that decides which bytes of a name are shown as escapes) and the listing line.
#ifndef KUV_WEB_PRINTABLE_H
#define KUV_WEB_PRINTABLE_H

#include <cstdint>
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

// The code point of the well-formed UTF-8 sequence at s[*at], with *at moved past it; -1, with
// *at left where it was, where none starts there (a stray continuation byte, a truncated or
// overlong sequence, an encoded surrogate, anything past U+10FFFF). The one UTF-8 decoder of
// the programs: what printable_name keeps as text is what extraction accepts as UTF-8.
long next_code_point(std::string_view s, std::size_t* at);

// The listing line of one file, "type,name,file_addr,file_length,dyn_addr,dyn_length" and a
// line break ("%d,%s,%u,%u,%u,%u\n"), with the stored name shown by printable_name. The builder
// prints it for every file it packs, the companion for every file of an image it lists.
std::string listing_line(int type, std::string_view stored_name, std::uint32_t file_addr,
                         std::uint32_t file_length, std::uint32_t dyn_addr,
                         std::uint32_t dyn_length);

#endif
