// ASCII case and white space, for names, extensions and markup: letters A-Z only, whatever the
// locale, so that the same bytes compare the same everywhere.
#ifndef KUV_WEB_RULES_ASCII_H
#define KUV_WEB_RULES_ASCII_H

#include <algorithm>
#include <string>
#include <string_view>

// A-Z in lower case (a-z in upper case), every other byte as it is.
constexpr char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char upper_ascii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The same for every byte of s.
inline std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return lower_ascii(c); });
  return out;
}
inline std::string upper_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return upper_ascii(c); });
  return out;
}

// Whether a and b are the same bytes where A-Z and a-z count as one.
constexpr bool same_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char c, char d) {
           return lower_ascii(c) == lower_ascii(d);
         });
}

// The white space of HTML and CSS: space, tab, line feed, carriage return (HTML's input stream
// turns CR into LF before it is tokenized), form feed.
constexpr bool markup_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

#endif
