// Fuzz target: fit's HTML tokenizer and the page scanner on it. Every token and attribute lies
// inside the input, tokens come in order without overlapping, each attribute inside its tag,
// names in lower case; and every reference the scanner finds lies inside the page.
//
// Input: byte 0's lowest bit says whether scripts run (a <noscript> then holds text); the rest
// is the page.
#include <cstdlib>
#include <string>
#include <vector>

#include "fit_parts.h"
#include "html_tokenizer.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool inside(html_span s, std::size_t from, std::size_t to) {
  return s.at >= from && s.at <= to && s.length <= to - s.at;
}

bool lower_case(const std::string& name) {
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string page(reinterpret_cast<const char*>(data + 1), size - 1);
  html_tokenizer t;
  html_tokenizer_start(t, page, (data[0] & 1) != 0);
  html_token token;
  std::size_t end = 0;
  while (html_next(t, &token)) {
    check(inside(token.span, end, page.size()));
    check(token.kind != html_token_kind::text || token.span.length > 0);
    check(lower_case(token.name));
    const std::size_t tag_end = token.span.at + token.span.length;
    for (const html_attribute& a : token.attributes) {
      check(token.kind == html_token_kind::start_tag);
      check(inside(a.name_span, token.span.at, tag_end) && a.name_span.length > 0);
      check(!a.has_value || inside(a.value, a.name_span.at + a.name_span.length, tag_end));
      check(lower_case(a.name) && a.name.size() == a.name_span.length);
    }
    end = tag_end;
    check(t.at >= end);
  }
  check(t.at == page.size());

  std::vector<found_ref> refs;
  check(scan_html(page, &refs));
  for (const found_ref& r : refs)
    check(r.length > 0 && r.at < page.size() && r.length <= page.size() - r.at);
  return 0;
}
