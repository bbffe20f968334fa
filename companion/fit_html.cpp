// fit: the references of an HTML page, found by an HTML5 parser (gumbo) that tells where in the
// page each attribute's value and each element's text stand, so that only their bytes change.
#include <gumbo.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fit_parts.h"

namespace {

// Collects the references of an HTML page as byte offsets and lengths in that page. scan_html has
// gumbo build the tree, visit walks it, and each attribute or text goes to a helper that knows its
// syntax, with its offset in the page so that the results need no later shift. The offsets come
// from subtracting pointers, so the page's buffer must stay unchanged while the tree is in use.
// The walk fills a list of its own, which is sorted and cleared of repeats before anything reaches
// the caller.
constexpr const char* url_attributes[] = {"src", "href", "poster", "data", "action"};

// Folds only ASCII letters, whatever the locale. `a` must end in a NUL, while `b` need not.
bool same_nocase(const char* a, std::string_view b) {
  if (std::strlen(a) != b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    char c = a[i];
    char d = b[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
    if (c != d) return false;
  }
  return true;
}

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// `page` must be the very string given to the parser, not a copy, because the parser's pointers
// are compared with its buffer.
struct html_scan {
  const std::string& page;
  std::vector<found_ref>* refs;
};

// The value of an attribute as written, without its quotes, and where it stands in the page;
// false when the parser made it up (it is not in the page's bytes).
bool value_in_page(const html_scan& s, const GumboAttribute* a, std::size_t* at,
                   std::string_view* value) {
  const char* data = a->original_value.data;
  std::size_t n = a->original_value.length;
  if (data == nullptr || n == 0 || data < s.page.data() ||
      data + n > s.page.data() + s.page.size()) {
    return false;
  }
  // For a quoted value of 7 bytes at offset 10 this gives offset 11 and length 5. The test for n
  // >= 2 keeps a lone quote from serving as both the opening and the closing one.
  if (n >= 2 && (data[0] == '"' || data[0] == '\'') && data[n - 1] == data[0]) {
    ++data;
    n -= 2;
  }
  *at = static_cast<std::size_t>(data - s.page.data());
  *value = std::string_view(data, n);
  return true;
}

void add(const html_scan& s, std::size_t at, std::size_t length, bool base) {
  // Empty values end here, so the callers need not check for an attribute that is blank or holds
  // only spaces.
  if (length == 0) return;
  found_ref r;
  r.at = at;
  r.length = length;
  r.kind = ref_kind::html;
  r.in_attribute = true;
  r.base = base;
  s.refs->push_back(r);
}

// One URL with the spaces around it left out.
void add_trimmed(const html_scan& s, std::size_t at, std::string_view value, bool base) {
  std::size_t start = 0;
  std::size_t end = value.size();
  while (start < end && space(value[start]))
    ++start;
  while (end > start && space(value[end - 1]))
    --end;
  add(s, at + start, end - start, base);
}

// "a.png 1x, b.png 2x": each candidate's URL.
void add_srcset(const html_scan& s, std::size_t at, std::string_view value) {
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (space(value[i]) || value[i] == ','))
      ++i;
    const std::size_t start = i;
    while (i < value.size() && !space(value[i]))
      ++i;
    std::size_t end = i;
    // Commas are cut only from the end of the URL, so those inside it, as in a data: URL, remain
    // part of it.
    while (end > start && value[end - 1] == ',')
      --end;
    add(s, at + start, end - start, false);
    // In "a.png, b.png 2x" the first URL is read as "a.png," and the cut comma already closed its
    // candidate; skipping on to another comma would lose b.png. In "a.png 1x, b.png 2x" nothing
    // was cut, so the loop below passes over "1x", which would otherwise be taken for a URL.
    if (end < i) continue;  // the URL ended the candidate
    while (i < value.size() && value[i] != ',')
      ++i;
  }
}

// "5; url=next.html": the URL after "url=".
void add_refresh(const html_scan& s, std::size_t at, std::string_view value) {
  // In "5; url=next.html" the match is at i = 3, the "=" at 6, and the URL starts at 7. A "url"
  // without "=" after it does not end the search.
  for (std::size_t i = 0; i + 3 < value.size(); ++i) {
    if (!same_nocase("url", value.substr(i, 3))) continue;
    std::size_t j = i + 3;
    while (j < value.size() && space(value[j]))
      ++j;
    if (j >= value.size() || value[j] != '=') continue;
    ++j;
    while (j < value.size() && space(value[j]))
      ++j;
    std::size_t end = value.size();
    if (j < value.size() && (value[j] == '\'' || value[j] == '"')) {
      // The search starts behind the opening quote and wants the same kind of quote. If there is
      // none, the URL runs to the end of the value.
      const std::size_t close = value.find(value[j], j + 1);
      ++j;
      end = close == std::string_view::npos ? value.size() : close;
    }
    add_trimmed(s, at + j, value.substr(j, end - j), false);
    return;
  }
}

const GumboAttribute* attribute(const GumboElement& e, const char* name) {
  return gumbo_get_attribute(&e.attributes, name);
}

void visit(const html_scan& s, const GumboNode* node) {
  // A template node keeps its data in the same v.element member as an ordinary element, so both
  // are read alike below.
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
  const GumboElement& e = node->v.element;
  const bool is_base = e.tag == GUMBO_TAG_BASE;
  for (unsigned k = 0; k < e.attributes.length; ++k) {
    const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[k]);
    std::size_t at = 0;
    std::string_view value;
    if (!value_in_page(s, a, &at, &value)) continue;
    if (same_nocase(a->name, "srcset")) {
      add_srcset(s, at, value);
    } else if (same_nocase(a->name, "style")) {
      scan_css(value, at, true, s.refs);
    } else {
      for (const char* name : url_attributes) {
        // The element's tag does not matter for the match, so href counts on a link and an anchor
        // alike. Only <base> is marked, as its href is what other URLs are resolved against.
        if (same_nocase(a->name, name)) add_trimmed(s, at, value, is_base);
      }
    }
  }
  // Done after the loop, because whether content holds a URL depends on a second attribute that
  // may stand before or after it.
  if (e.tag == GUMBO_TAG_META) {
    const GumboAttribute* equiv = attribute(e, "http-equiv");
    const GumboAttribute* content = attribute(e, "content");
    std::size_t at = 0;
    std::string_view value;
    if (equiv != nullptr && content != nullptr && same_nocase("refresh", equiv->value) &&
        value_in_page(s, content, &at, &value)) {
      add_refresh(s, at, value);
    }
  }
  for (unsigned k = 0; k < e.children.length; ++k) {
    const auto* child = static_cast<const GumboNode*>(e.children.data[k]);
    const bool text = child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE ||
                      child->type == GUMBO_NODE_CDATA;
    // Text is read from its parent, since the text node itself does not tell whether it is style
    // or script.
    if (text && (e.tag == GUMBO_TAG_STYLE || e.tag == GUMBO_TAG_SCRIPT)) {
      // The original text, not the parser's processed copy, because only the original has a place
      // in the page.
      const GumboStringPiece& t = child->v.text.original_text;
      if (t.data == nullptr || t.data < s.page.data() ||
          t.data + t.length > s.page.data() + s.page.size()) {
        continue;
      }
      const auto at = static_cast<std::size_t>(t.data - s.page.data());
      const std::string_view body(t.data, t.length);
      if (e.tag == GUMBO_TAG_STYLE) {
        scan_css(body, at, false, s.refs);
      } else {
        scan_js(body, at, s.refs);
      }
    }
    visit(s, child);
  }
}

}  // namespace

bool html_parser_available() {
  return true;
}

// Appends to `refs` without clearing it, and leaves it untouched when there is no parse result.
bool scan_html(const std::string& page, std::vector<found_ref>* refs) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
  if (output == nullptr) return false;
  std::vector<found_ref> found;
  visit(html_scan{page, &found}, output->root);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  // The parser clones elements to mend misnested markup ("<a href=x><p>..."), and the clones
  // keep the attributes' places in the page: each place counts once.
  std::sort(found.begin(), found.end(),
            [](const found_ref& a, const found_ref& b) { return a.at < b.at; });
  std::size_t end = 0;
  for (const found_ref& r : found) {
    // With spans at 10 (length 5), 10 again and 20, the first sets `end` to 15, the second is
    // dropped and the third kept. A span that merely overlaps an earlier one is dropped too, so
    // the kept spans can be replaced one by one.
    if (r.at < end) continue;
    refs->push_back(r);
    end = r.at + r.length;
  }
  return true;
}
