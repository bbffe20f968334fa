// fit's HTML tokenizer: the states of the HTML standard's tokenizer, folded into one function per
// kind of token, and the tree-construction facts that pick the state of the text after a tag.
#include "html_tokenizer.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "ascii.h"

namespace {

bool alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (const std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// What an open element of svg or math content is to the tree builder.
enum foreign_kind : std::uint8_t {
  svg_element,
  math_element,
  svg_html_point,       // foreignObject, desc, title: their content is HTML
  math_html_point,      // annotation-xml with an HTML encoding
  math_text_point,      // mi, mo, mn, ms, mtext: HTML start tags inside
  math_annotation_xml,  // annotation-xml of another encoding: <svg> inside is svg
};

bool is_svg_kind(std::uint8_t k) {
  return k == svg_element || k == svg_html_point;
}

// Elements that have no content and no end tag.
bool is_void(std::string_view name) {
  return one_of(name,
                {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img",
                 "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

// Start tags that end svg and math content (with <font> when it has color, face or size).
bool breaks_out(const html_token& tag) {
  if (tag.name == "font") {
    for (const html_attribute& a : tag.attributes) {
      if (a.name == "color" || a.name == "face" || a.name == "size") return true;
    }
    return false;
  }
  return one_of(
      tag.name,
      {"b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
       "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
       "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
       "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
       "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"});
}

bool html_encoding(const html_token& tag, std::string_view input) {
  for (const html_attribute& a : tag.attributes) {
    if (a.name != "encoding") continue;
    const std::string_view v = input.substr(a.value.at, a.value.length);
    return same_ascii_nocase(v, "text/html") || same_ascii_nocase(v, "application/xhtml+xml");
  }
  return false;
}

void push_foreign(html_tokenizer& t, const html_token& tag, bool svg) {
  if (tag.self_closing) return;
  if (t.foreign.size() >= MAX_OPEN_ELEMENTS) {
    ++t.deeper;
    return;
  }
  std::uint8_t kind = svg ? svg_element : math_element;
  if (svg && one_of(tag.name, {"foreignobject", "desc", "title"})) {
    kind = svg_html_point;
  } else if (!svg && one_of(tag.name, {"mi", "mo", "mn", "ms", "mtext"})) {
    kind = math_text_point;
  } else if (!svg && tag.name == "annotation-xml") {
    kind = html_encoding(tag, t.input) ? math_html_point : math_annotation_xml;
  }
  t.foreign.push_back(html_open_foreign{tag.name, kind, t.open_html.size()});
}

// Whether the element that tags go into now is one of svg or math content (the adjusted current
// node is not HTML). HTML elements opened inside an integration point are not followed.
bool in_foreign(const html_tokenizer& t) {
  return !t.foreign.empty();
}

// A start tag as the tree builder takes it: into svg or math content, or as HTML, where a few
// elements make the text after them something other than markup.
void after_start_tag(html_tokenizer& t, html_token& tag) {
  if (t.deeper > 0) {
    tag.foreign = true;
    if (!tag.self_closing) ++t.deeper;
    return;
  }
  if (in_foreign(t)) {
    const std::uint8_t top = t.foreign.back().kind;
    bool as_html = top == svg_html_point || top == math_html_point ||
                   (top == math_text_point && tag.name != "mglyph" && tag.name != "malignmark") ||
                   (top == math_annotation_xml && tag.name == "svg");
    if (!as_html && breaks_out(tag)) {
      while (!t.foreign.empty() &&
             (t.foreign.back().kind == svg_element || t.foreign.back().kind == math_element ||
              t.foreign.back().kind == math_annotation_xml)) {
        t.foreign.pop_back();
      }
      as_html = true;
    }
    if (!as_html) {
      tag.foreign = true;
      push_foreign(t, tag, is_svg_kind(top));
      return;
    }
  }
  if (tag.name == "svg" || tag.name == "math") {
    tag.foreign = true;
    push_foreign(t, tag, tag.name == "svg");
    return;
  }
  if (!is_void(tag.name) && t.open_html.size() < MAX_OPEN_ELEMENTS) {
    t.open_html.push_back(tag.name);
  }
  // HTML: the self-closing flag changes nothing here; <script/> still opens a script.
  if (tag.name == "script") {
    t.mode = html_text_kind::script;
  } else if (one_of(tag.name, {"style", "xmp", "iframe", "noembed", "noframes"}) ||
             (tag.name == "noscript" && t.scripting)) {
    t.mode = html_text_kind::rawtext;
  } else if (tag.name == "textarea" || tag.name == "title") {
    t.mode = html_text_kind::rcdata;
  } else if (tag.name == "plaintext") {
    t.mode = html_text_kind::plaintext;
  } else {
    return;
  }
  t.text_element = tag.name;
}

// An end tag in svg or math content closes the nearest open element of its name, and all inside
// it; one that matches none, and any end tag elsewhere, closes the nearest open HTML element of
// its name, with the svg and math content inside it.
void after_end_tag(html_tokenizer& t, const html_token& tag) {
  if (t.deeper > 0) {
    --t.deeper;
    return;
  }
  for (std::size_t k = t.foreign.size(); k > 0; --k) {
    if (t.foreign[k - 1].name == tag.name) {
      t.foreign.resize(k - 1);
      return;
    }
  }
  for (std::size_t k = t.open_html.size(); k > 0; --k) {
    if (t.open_html[k - 1] == tag.name) {
      t.open_html.resize(k - 1);
      while (!t.foreign.empty() && t.foreign.back().html_depth >= k)
        t.foreign.pop_back();
      return;
    }
  }
}

// Whether "</name" followed by a space, "/" or ">" stands at `at`: the end tag that ends
// rcdata, rawtext and script text.
bool end_tag_at(std::string_view in, std::size_t at, std::string_view name) {
  if (in.size() - at < name.size() + 3 || in[at + 1] != '/') return false;
  if (!same_ascii_nocase(in.substr(at + 2, name.size()), name)) return false;
  const char c = in[at + 2 + name.size()];
  return markup_space(c) || c == '/' || c == '>';
}

// The end of rcdata or rawtext text from `from`: the "<" of its end tag, or the end.
std::size_t raw_text_end(std::string_view in, std::size_t from, std::string_view name) {
  for (std::size_t i = from; i < in.size(); ++i) {
    const void* lt = std::memchr(in.data() + i, '<', in.size() - i);
    if (lt == nullptr) return in.size();
    i = static_cast<std::size_t>(static_cast<const char*>(lt) - in.data());
    if (end_tag_at(in, i, name)) return i;
  }
  return in.size();
}

// The states of script text, from "<!--" to the escaped and double-escaped forms, in which
// "</script>" ends the text or (double-escaped) does not.
enum class script_state {
  data,
  data_lt,
  escape_start,
  escape_start_dash,
  escaped,
  escaped_dash,
  escaped_dash_dash,
  escaped_lt,
  double_escape_start,
  double_escaped,
  double_escaped_dash,
  double_escaped_dash_dash,
  double_escaped_lt,
  double_escape_end,
};

// The end of script text from `from`: the "<" of its end tag, or the end.
std::size_t script_text_end(std::string_view in, std::size_t from, std::string_view name) {
  script_state s = script_state::data;
  std::size_t buffer_start = 0;  // the letters after "<" or "</" that may spell "script"
  auto buffer_is_script = [&](std::size_t end) {
    return same_ascii_nocase(in.substr(buffer_start, end - buffer_start), "script");
  };
  std::size_t i = from;
  while (i < in.size()) {
    const char c = in[i];
    switch (s) {
      case script_state::data: {
        const void* lt = std::memchr(in.data() + i, '<', in.size() - i);
        if (lt == nullptr) return in.size();
        i = static_cast<std::size_t>(static_cast<const char*>(lt) - in.data()) + 1;
        s = script_state::data_lt;
        continue;
      }
      case script_state::data_lt:
        if (c == '/') {
          if (end_tag_at(in, i - 1, name)) return i - 1;
          s = script_state::data;
        } else if (c == '!') {
          s = script_state::escape_start;
        } else {
          s = script_state::data;
          continue;  // reconsumed
        }
        break;
      case script_state::escape_start:
        if (c != '-') {
          s = script_state::data;
          continue;
        }
        s = script_state::escape_start_dash;
        break;
      case script_state::escape_start_dash:
        if (c != '-') {
          s = script_state::data;
          continue;
        }
        s = script_state::escaped_dash_dash;
        break;
      case script_state::escaped:
      case script_state::escaped_dash:
      case script_state::escaped_dash_dash:
        if (c == '-') {
          s = s == script_state::escaped ? script_state::escaped_dash
                                         : script_state::escaped_dash_dash;
        } else if (c == '<') {
          s = script_state::escaped_lt;
        } else if (c == '>' && s == script_state::escaped_dash_dash) {
          s = script_state::data;
        } else {
          s = script_state::escaped;
        }
        break;
      case script_state::escaped_lt:
        if (c == '/') {
          if (end_tag_at(in, i - 1, name)) return i - 1;
          s = script_state::escaped;
        } else if (alpha(c)) {
          buffer_start = i;
          s = script_state::double_escape_start;
        } else {
          s = script_state::escaped;
          continue;
        }
        break;
      case script_state::double_escape_start:
      case script_state::double_escape_end:
        if (markup_space(c) || c == '/' || c == '>') {
          const bool to_double = s == script_state::double_escape_start;
          s = buffer_is_script(i) == to_double ? script_state::double_escaped
                                               : script_state::escaped;
        } else if (!alpha(c)) {
          s = s == script_state::double_escape_start ? script_state::escaped
                                                     : script_state::double_escaped;
          continue;
        }
        break;
      case script_state::double_escaped:
      case script_state::double_escaped_dash:
      case script_state::double_escaped_dash_dash:
        if (c == '-') {
          s = s == script_state::double_escaped ? script_state::double_escaped_dash
                                                : script_state::double_escaped_dash_dash;
        } else if (c == '<') {
          s = script_state::double_escaped_lt;
        } else if (c == '>' && s == script_state::double_escaped_dash_dash) {
          s = script_state::data;
        } else {
          s = script_state::double_escaped;
        }
        break;
      case script_state::double_escaped_lt:
        if (c == '/') {
          buffer_start = i + 1;
          s = script_state::double_escape_end;
        } else {
          s = script_state::double_escaped;
          continue;
        }
        break;
    }
    ++i;
  }
  return in.size();
}

// Adds an attribute unless the tag has one of its name already.
void add_attribute(html_token* tag, std::unordered_set<std::string>* names, html_attribute a) {
  // A handful of attributes is compared one by one; a tag with many gets a set.
  constexpr std::size_t FEW = 16;
  if (tag->attributes.size() < FEW) {
    for (const html_attribute& b : tag->attributes) {
      if (b.name == a.name) return;
    }
  } else {
    if (names->empty()) {
      for (const html_attribute& b : tag->attributes)
        names->insert(b.name);
    }
    if (!names->insert(a.name).second) return;
  }
  tag->attributes.push_back(std::move(a));
}

// A start or end tag whose name starts at `i`; false when the input ends inside it. Sets
// t.at past it.
bool read_tag(html_tokenizer& t, std::size_t start, std::size_t i, html_token* tag) {
  const std::string_view in = t.input;
  const std::size_t n = in.size();
  tag->name.clear();
  tag->attributes.clear();
  tag->element.clear();
  tag->self_closing = false;
  tag->foreign = false;
  while (i < n && !markup_space(in[i]) && in[i] != '/' && in[i] != '>')
    tag->name += lower_ascii(in[i++]);
  std::unordered_set<std::string> names;
  const bool keep = tag->kind == html_token_kind::start_tag;
  for (;;) {
    while (i < n && markup_space(in[i]))
      ++i;
    if (i >= n) break;
    if (in[i] == '/') {
      ++i;
      if (i < n && in[i] == '>') {
        tag->self_closing = true;
        t.at = i + 1;
        tag->span = {start, t.at - start};
        return true;
      }
      continue;  // a stray "/" is read again as the start of an attribute's name
    }
    if (in[i] == '>') {
      t.at = i + 1;
      tag->span = {start, t.at - start};
      return true;
    }
    // The attribute's name: its first character may be "=".
    html_attribute a;
    a.name_span.at = i;
    ++i;
    while (i < n && !markup_space(in[i]) && in[i] != '/' && in[i] != '>' && in[i] != '=')
      ++i;
    a.name_span.length = i - a.name_span.at;
    if (keep) {
      a.name.reserve(a.name_span.length);
      for (std::size_t k = a.name_span.at; k < i; ++k)
        a.name += lower_ascii(in[k]);
    }
    std::size_t j = i;
    while (j < n && markup_space(in[j]))
      ++j;
    if (j < n && in[j] == '=') {
      i = j + 1;
      while (i < n && markup_space(in[i]))
        ++i;
      if (i >= n) break;
      a.has_value = true;
      if (in[i] == '"' || in[i] == '\'') {
        // Character references cannot hold a quote: the first one ends the value.
        const void* close = std::memchr(in.data() + i + 1, in[i], n - i - 1);
        if (close == nullptr) break;
        const auto end = static_cast<std::size_t>(static_cast<const char*>(close) - in.data());
        a.value = {i + 1, end - i - 1};
        i = end + 1;
      } else if (in[i] != '>') {
        const std::size_t value_start = i;
        while (i < n && !markup_space(in[i]) && in[i] != '>')
          ++i;
        a.value = {value_start, i - value_start};
      } else {
        a.value = {i, 0};  // "<a href=>": a missing value
      }
    } else {
      i = j;
    }
    if (keep) add_attribute(tag, &names, std::move(a));
  }
  t.at = n;  // the end of the input inside a tag: it is dropped
  return false;
}

// Text in markup from t.at: up to the next "<" that starts a tag, comment or the like.
std::size_t data_end(std::string_view in, std::size_t from) {
  for (std::size_t i = from; i < in.size(); ++i) {
    const void* lt = std::memchr(in.data() + i, '<', in.size() - i);
    if (lt == nullptr) return in.size();
    i = static_cast<std::size_t>(static_cast<const char*>(lt) - in.data());
    if (i + 1 >= in.size()) return in.size();
    const char c = in[i + 1];
    if (alpha(c) || c == '!' || c == '?' || (c == '/' && i + 2 < in.size())) return i;
  }
  return in.size();
}

std::size_t find_or_end(std::string_view in, std::string_view what, std::size_t from) {
  const std::size_t at = in.find(what, from);
  return at == std::string_view::npos ? in.size() : at;
}

// A comment from "<!--" at `start`: it ends at the first "-->" or "--!>", or at once as "<!-->"
// and "<!--->".
std::size_t comment_end(std::string_view in, std::size_t start) {
  const std::size_t body = start + 4;
  if (in.substr(body, 1) == ">") return body + 1;
  if (in.substr(body, 2) == "->") return body + 2;
  for (std::size_t i = body; i < in.size(); ++i) {
    const void* dash = std::memchr(in.data() + i, '-', in.size() - i);
    if (dash == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(dash) - in.data());
    if (in.substr(i, 3) == "-->") return i + 3;
    if (in.substr(i, 4) == "--!>") return i + 4;
  }
  return in.size();
}

void set_text(html_tokenizer& t, html_token* token, html_text_kind kind, std::size_t at,
              std::size_t end) {
  token->kind = html_token_kind::text;
  token->text_kind = kind;
  token->span = {at, end - at};
  token->name.clear();
  token->attributes.clear();
  if (kind != html_text_kind::data && kind != html_text_kind::cdata) {
    token->element = t.text_element;
  } else if (t.deeper == 0 && !t.foreign.empty()) {
    token->element = t.foreign.back().name;
  } else {
    token->element.clear();
  }
}

void set_other(html_token* token, html_token_kind kind, std::size_t at, std::size_t end) {
  token->kind = kind;
  token->span = {at, end - at};
  token->name.clear();
  token->attributes.clear();
  token->element.clear();
}

}  // namespace

void html_tokenizer_start(html_tokenizer& t, std::string_view input, bool scripting) {
  t = html_tokenizer{};
  t.input = input;
  t.scripting = scripting;
}

bool html_next(html_tokenizer& t, html_token* token) {
  const std::string_view in = t.input;
  const std::size_t n = in.size();
  while (t.at < n) {
    const std::size_t at = t.at;
    if (t.mode != html_text_kind::data) {
      const html_text_kind kind = t.mode;
      std::size_t end = n;
      if (kind == html_text_kind::script) {
        end = script_text_end(in, at, t.text_element);
      } else if (kind != html_text_kind::plaintext) {
        end = raw_text_end(in, at, t.text_element);
      }
      t.mode = html_text_kind::data;
      t.at = end;
      if (end > at) {
        set_text(t, token, kind, at, end);
        return true;
      }
      continue;
    }
    const std::size_t text_end = data_end(in, at);
    if (text_end > at) {
      t.at = text_end;
      set_text(t, token, html_text_kind::data, at, text_end);
      return true;
    }
    // A "<" that starts markup.
    const char c = in[at + 1];
    if (alpha(c)) {
      token->kind = html_token_kind::start_tag;
      if (!read_tag(t, at, at + 1, token)) return false;
      after_start_tag(t, *token);
      return true;
    }
    if (c == '/') {
      if (alpha(in[at + 2])) {
        token->kind = html_token_kind::end_tag;
        if (!read_tag(t, at, at + 2, token)) return false;
        after_end_tag(t, *token);
        return true;
      }
      if (in[at + 2] == '>') {  // "</>" is dropped
        t.at = at + 3;
        continue;
      }
      t.at = std::min(find_or_end(in, ">", at + 2) + 1, n);  // a bogus comment
      set_other(token, html_token_kind::comment, at, t.at);
      return true;
    }
    if (c == '?') {
      t.at = std::min(find_or_end(in, ">", at + 2) + 1, n);
      set_other(token, html_token_kind::comment, at, t.at);
      return true;
    }
    // "<!"
    if (in.substr(at + 2, 2) == "--") {
      t.at = comment_end(in, at);
      set_other(token, html_token_kind::comment, at, t.at);
      return true;
    }
    if (in.substr(at + 2, 7) == "[CDATA[" && in_foreign(t)) {
      const std::size_t body = at + 9;
      const std::size_t end = find_or_end(in, "]]>", body);
      t.at = std::min(end + 3, n);
      if (end == body) continue;  // an empty section is no text
      set_text(t, token, html_text_kind::cdata, body, end);
      return true;
    }
    const bool doctype = same_ascii_nocase(in.substr(at + 2, 7), "doctype");
    t.at = std::min(find_or_end(in, ">", at + 2) + 1, n);
    set_other(token, doctype ? html_token_kind::doctype : html_token_kind::comment, at, t.at);
    return true;
  }
  return false;
}
