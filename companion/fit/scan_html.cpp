// fit: the references of an HTML page, found by fit's own tokenizer, which tells where in the
// page each attribute's value and each element's text stand, so that only their bytes change.
#include "scan_html.h"

#include <string>

#include "ascii.h"

namespace {

constexpr std::string_view url_attributes[] = {"src", "href", "poster", "data", "action"};

void add(std::vector<found_ref>* refs, std::size_t at, std::size_t length, bool base) {
  if (length == 0) return;
  found_ref r;
  r.at = at;
  r.length = length;
  r.kind = ref_kind::html;
  r.in_attribute = true;
  r.base = base;
  refs->push_back(r);
}

// One URL with the spaces around it left out.
void add_trimmed(std::vector<found_ref>* refs, std::size_t at, std::string_view value, bool base) {
  std::size_t start = 0;
  std::size_t end = value.size();
  while (start < end && markup_space(value[start]))
    ++start;
  while (end > start && markup_space(value[end - 1]))
    --end;
  add(refs, at + start, end - start, base);
}

// "a.png 1x, b.png 2x": each candidate's URL.
void add_srcset(std::vector<found_ref>* refs, std::size_t at, std::string_view value) {
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (markup_space(value[i]) || value[i] == ','))
      ++i;
    const std::size_t start = i;
    while (i < value.size() && !markup_space(value[i]))
      ++i;
    std::size_t end = i;
    while (end > start && value[end - 1] == ',')
      --end;
    add(refs, at + start, end - start, false);
    if (end < i) continue;  // the URL ended the candidate
    while (i < value.size() && value[i] != ',')
      ++i;
  }
}

// "5; url=next.html": the URL after "url=".
void add_refresh(std::vector<found_ref>* refs, std::size_t at, std::string_view value) {
  for (std::size_t i = 0; i + 3 < value.size(); ++i) {
    if (!same_ascii_nocase("url", value.substr(i, 3))) continue;
    std::size_t j = i + 3;
    while (j < value.size() && markup_space(value[j]))
      ++j;
    if (j >= value.size() || value[j] != '=') continue;
    ++j;
    while (j < value.size() && markup_space(value[j]))
      ++j;
    std::size_t end = value.size();
    if (j < value.size() && (value[j] == '\'' || value[j] == '"')) {
      const std::size_t close = value.find(value[j], j + 1);
      ++j;
      end = close == std::string_view::npos ? value.size() : close;
    }
    add_trimmed(refs, at + j, value.substr(j, end - j), false);
    return;
  }
}

const html_attribute* attribute(const html_token& tag, std::string_view name) {
  for (const html_attribute& a : tag.attributes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

std::string_view value_of(std::string_view page, const html_attribute& a) {
  return page.substr(a.value.at, a.value.length);
}

}  // namespace

void scan_start_tag(std::string_view page, const html_token& tag, std::vector<found_ref>* refs) {
  const bool is_base = tag.name == "base" && !tag.foreign;
  for (const html_attribute& a : tag.attributes) {
    if (a.value.length == 0) continue;
    const std::string_view value = value_of(page, a);
    if (a.name == "srcset") {
      add_srcset(refs, a.value.at, value);
    } else if (a.name == "style") {
      scan_css(value, a.value.at, true, refs);
    } else if (a.name.size() > 2 && a.name.compare(0, 2, "on") == 0) {
      // An event handler is a script; the browser reads it after the attribute's references.
      const std::size_t first = refs->size();
      scan_js(value, a.value.at, refs);
      for (std::size_t k = first; k < refs->size(); ++k)
        (*refs)[k].in_attribute = true;
    } else {
      // svg's older name for href.
      std::string_view name = a.name;
      if (tag.foreign && name == "xlink:href") name = "href";
      for (const std::string_view url : url_attributes) {
        if (name == url) add_trimmed(refs, a.value.at, value, is_base);
      }
    }
  }
  if (tag.name == "meta") {
    const html_attribute* equiv = attribute(tag, "http-equiv");
    const html_attribute* content = attribute(tag, "content");
    if (equiv != nullptr && content != nullptr && content->value.length > 0 &&
        same_ascii_nocase("refresh", decode_entities(value_of(page, *equiv)))) {
      add_refresh(refs, content->value.at, value_of(page, *content));
    }
  }
}

void scan_element_text(std::string_view page, std::string_view element, html_span text,
                       std::vector<found_ref>* refs) {
  const std::string_view body = page.substr(text.at, text.length);
  if (element == "style") {
    scan_css(body, text.at, false, refs);
  } else if (element == "script") {
    scan_js(body, text.at, refs);
  }
}

bool scan_html(const std::string& page, std::vector<found_ref>* refs) {
  // A browser that runs scripts reads a <noscript>'s content as text, one that does not as
  // markup: that text is read once more as markup, so that the references of both are found.
  html_tokenizer page_tokens;
  html_tokenizer noscript_tokens;
  html_tokenizer_start(page_tokens, page, true);
  bool in_noscript = false;
  html_token token;
  for (;;) {
    if (!html_next(in_noscript ? noscript_tokens : page_tokens, &token)) {
      if (!in_noscript) break;
      in_noscript = false;
      continue;
    }
    if (token.kind == html_token_kind::start_tag) {
      scan_start_tag(page, token, refs);
    } else if (token.kind != html_token_kind::text) {
      continue;
    } else if (!in_noscript && token.text_kind == html_text_kind::rawtext &&
               token.element == "noscript") {
      html_tokenizer_start(noscript_tokens,
                           std::string_view(page).substr(0, token.span.at + token.span.length),
                           false);
      noscript_tokens.at = token.span.at;
      in_noscript = true;
    } else {
      scan_element_text(page, token.element, token.span, refs);
    }
  }
  return true;
}
