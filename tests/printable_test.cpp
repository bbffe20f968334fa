// The one function that makes names safe to print: exactly which bytes become escapes.
#include "printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Escapes are written per byte as \x and two lower-case hex digits, while well-formed UTF-8 passes
// through unless it encodes a C1 control or a bidirectional control. The ranges are pinned at
// their edges: U+009F is escaped and U+00A0 kept, U+202E escaped and U+202F kept.
TEST(PrintableName, EscapesWhatActsOnATerminalAndNothingElse) {
  struct {
    const char* label;
    // A std::string, since the NUL case carries its length of 4; a plain C string would end after
    // "a".
    std::string name;
    // A backslash comes out doubled, so a name spelled \x41 gives \\x41 and cannot be confused
    // with an escaped byte. After a bad byte, decoding resumes at the very next one: in C3 C3 A9
    // the first C3 is escaped and the pair C3 A9 is kept.
    std::string want;
  } cases[] = {
      {"plain name", "/index.html", "/index.html"},
      {"punctuation and spaces", "/a b 'c' (d)%s;$`.css", "/a b 'c' (d)%s;$`.css"},
      {"two-byte UTF-8", "/caf\xc3\xa9.png", "/caf\xc3\xa9.png"},
      {"three-byte UTF-8", "/\xe6\x97\xa5\xe6\x9c\xac.html", "/\xe6\x97\xa5\xe6\x9c\xac.html"},
      {"four-byte UTF-8, the last code point", "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
       "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
      {"no-break space is no C1 control", "a\xc2\xa0z", "a\xc2\xa0z"},
      {"clear screen and colour", "/\x1b[2J\x1b[31mRED.css", "/\\x1b[2J\\x1b[31mRED.css"},
      {"window title", "/\x1b]0;pwned\x07t.js", "/\\x1b]0;pwned\\x07t.js"},
      {"newline, carriage return, tab", "a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
      {"NUL and the last C0 byte", std::string("a\0b\x1f", 4), "a\\x00b\\x1f"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"backslash", "back\\slash", "back\\\\slash"},
      {"a name that looks like an escape", "\\x41", "\\\\x41"},
      {"C1 controls in UTF-8", "\xc2\x80-\xc2\x9b-\xc2\x9f", "\\xc2\\x80-\\xc2\\x9b-\\xc2\\x9f"},
      {"C1 byte on its own", "a\x9b[2Jb", "a\\x9b[2Jb"},
      {"left-to-right embedding U+202A", "a\xe2\x80\xaa", "a\\xe2\\x80\\xaa"},
      {"right-to-left override U+202E", "gif.\xe2\x80\xaejs", "gif.\\xe2\\x80\\xaejs"},
      {"isolates U+2066 and U+2069", "\xe2\x81\xa6x\xe2\x81\xa9",
       "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9"},
      {"neighbours of the bidirectional ranges stay",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      {"bytes that are never UTF-8", "\xff\xfe\xc0\xc1\xf5", "\\xff\\xfe\\xc0\\xc1\\xf5"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"overlong three-byte form", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"overlong four-byte form", "\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf"},
      {"encoded surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"truncated at the end", "a\xe2\x82", "a\\xe2\\x82"},
      {"truncated before ASCII",
       "\xe2\x82"
       "A",
       "\\xe2\\x82A"},
      {"a lead byte before a whole character", "\xc3\xc3\xa9", "\\xc3\xc3\xa9"},
      {"stray continuation byte", "a\x80z", "a\\x80z"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Comparing std::string objects checks lengths too, so text lost or added after a NUL would
    // show.
    EXPECT_EQ(printable_name(c.name), c.want);
  }
}

}  // namespace
