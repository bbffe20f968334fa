// The tests' oracle for fit's HTML scanner: gumbo parses the page into a tree, and every
// element's attributes and every style's and script's text are handed to the same rules fit
// uses, at the places in the page that gumbo gives for them.
#include "gumbo_oracle.h"

#include <gumbo.h>

#include <algorithm>
#include <string_view>

#include "scan_html.h"

namespace {

struct oracle_scan {
  std::string_view page;
  std::vector<found_ref>* refs;
};

// Where a piece of gumbo's output stands in the page; false when gumbo made it up.
bool in_page(const oracle_scan& s, const char* data, std::size_t n, html_span* span) {
  if (data == nullptr || data < s.page.data() || n > s.page.size() ||
      data - s.page.data() > static_cast<std::ptrdiff_t>(s.page.size() - n)) {
    return false;
  }
  *span = {static_cast<std::size_t>(data - s.page.data()), n};
  return true;
}

// The element's start tag as the tokenizer would give it, from gumbo's element.
html_token start_tag_of(const oracle_scan& s, const GumboElement& e) {
  html_token tag;
  tag.kind = html_token_kind::start_tag;
  tag.name = gumbo_normalized_tagname(e.tag);
  tag.foreign = e.tag_namespace != GUMBO_NAMESPACE_HTML;
  for (unsigned k = 0; k < e.attributes.length; ++k) {
    const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[k]);
    html_attribute attribute;
    // gumbo names xlink:href in svg "href", in the xlink namespace.
    attribute.name = a->attr_namespace == GUMBO_ATTR_NAMESPACE_XLINK
                         ? "xlink:" + std::string(a->name)
                         : std::string(a->name);
    std::transform(attribute.name.begin(), attribute.name.end(), attribute.name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    html_span name;
    html_span value;
    if (!in_page(s, a->original_name.data, a->original_name.length, &name) ||
        !in_page(s, a->original_value.data, a->original_value.length, &value)) {
      continue;
    }
    // A missing value ("src=>") is given the name's place by gumbo: there is none.
    if (value.at < name.at + name.length) continue;
    const std::string_view v = s.page.substr(value.at, value.length);
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) {
      value = {value.at + 1, value.length - 2};
    }
    attribute.value = value;
    attribute.has_value = true;
    tag.attributes.push_back(attribute);
  }
  return tag;
}

void visit(const oracle_scan& s, const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
  const GumboElement& e = node->v.element;
  scan_start_tag(s.page, start_tag_of(s, e), s.refs);
  const char* name = gumbo_normalized_tagname(e.tag);
  for (unsigned k = 0; k < e.children.length; ++k) {
    const auto* child = static_cast<const GumboNode*>(e.children.data[k]);
    const bool text = child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE ||
                      child->type == GUMBO_NODE_CDATA;
    html_span span;
    if (text &&
        in_page(s, child->v.text.original_text.data, child->v.text.original_text.length, &span)) {
      scan_element_text(s.page, name, span, s.refs);
    }
    visit(s, child);
  }
}

}  // namespace

bool gumbo_scan_html(const std::string& page, std::vector<found_ref>* refs) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
  if (output == nullptr) return false;
  std::vector<found_ref> found;
  visit(oracle_scan{page, &found}, output->root);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  // gumbo copies elements to mend misnested markup ("<a href=x><p>..."), and the copies keep
  // the attributes' places in the page: each place counts once.
  std::stable_sort(found.begin(), found.end(),
                   [](const found_ref& a, const found_ref& b) { return a.at < b.at; });
  std::size_t end = 0;
  for (const found_ref& r : found) {
    if (r.at < end) continue;
    refs->push_back(r);
    end = r.at + r.length;
  }
  return true;
}
