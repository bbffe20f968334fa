// fit's HTML tokenizer: the tokens of a page with the byte offsets where they stand, following
// the HTML standard's tokenization states and the few tree-construction facts that switch them.
//
//   html_tokenizer t;
//   html_tokenizer_start(t, page);
//   html_token token;
//   while (html_next(t, &token)) {
//     if (token.kind == html_token_kind::start_tag) ...  // token.name, token.attributes
//   }
//
// It keeps no tree and never recurses: any depth of nesting takes linear time, and what it
// holds is one token (a tag's name and attributes) plus two short lists of names: the open
// elements of svg and math content, and the outermost open HTML elements, which an end tag
// that closes svg or math content from outside is looked up in (MAX_OPEN_ELEMENTS each;
// foreign elements deeper than that are only counted, HTML ones not kept).
#ifndef KUV_WEB_COMPANION_FIT_HTML_TOKENIZER_H
#define KUV_WEB_COMPANION_FIT_HTML_TOKENIZER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Bytes [at, at + length) of the input.
struct html_span {
  std::size_t at = 0;
  std::size_t length = 0;
};

struct html_attribute {
  std::string name;  // ASCII lower case
  html_span name_span;
  html_span value;  // as written, without its quotes; empty when it has none
  bool has_value = false;
};

enum class html_token_kind { start_tag, end_tag, text, comment, doctype };

// How a run of text was read: as markup's data, as the text of an element whose content is not
// markup (title and textarea: rcdata; style, xmp, iframe, noembed, noframes and, with
// scripting, noscript: rawtext; script; plaintext), or as a CDATA section in svg or math.
enum class html_text_kind { data, rcdata, rawtext, script, plaintext, cdata };

struct html_token {
  html_token_kind kind = html_token_kind::text;
  html_span span;    // the whole token as written; for text and CDATA, the text alone
  std::string name;  // tags: the tag name in ASCII lower case
  // Start tags: the attributes in the order written, the first of each name only (a browser
  // drops the later ones).
  std::vector<html_attribute> attributes;
  bool self_closing = false;
  bool foreign = false;  // start tags: an element of svg or math content
  html_text_kind text_kind = html_text_kind::data;
  // Text: the element it stands directly in, where the tokenizer knows it (an element whose
  // content is text, or an element of svg or math content), else "".
  std::string element;
};

struct html_open_foreign {
  std::string name;
  std::uint8_t kind = 0;
  std::size_t html_depth = 0;  // how many HTML elements were open around it
};

// The tokenizer's state between tokens.
struct html_tokenizer {
  std::string_view input;
  std::size_t at = 0;
  bool scripting = true;
  html_text_kind mode = html_text_kind::data;  // how the text at `at` is read
  std::string text_element;                    // the element whose end tag ends that text
  std::vector<html_open_foreign> foreign;      // the open elements of svg and math content
  std::size_t deeper = 0;                      // open foreign elements past MAX_OPEN_ELEMENTS
  std::vector<std::string> open_html;          // the outermost open HTML elements
};

constexpr std::size_t MAX_OPEN_ELEMENTS = 256;

// Starts reading `input`, which must outlive the tokenizer's use. With `scripting`, <noscript>
// holds text, as in a browser that runs scripts; without it, markup.
void html_tokenizer_start(html_tokenizer& t, std::string_view input, bool scripting = true);
// The next token; false at the end of the input. A tag cut off by the end is no token.
bool html_next(html_tokenizer& t, html_token* token);

#endif
