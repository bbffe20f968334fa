// fit: the references in style sheets (url() in every quoting, @import) and the string literals
// of scripts, found by a small scanner of each language's tokens: comments, strings, regular
// expressions and templates are told apart, nothing else is looked at.
#include <string_view>

#include "fit_parts.h"

namespace {

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    char c = text[at + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[k]) return false;
  }
  return true;
}

// The end of a quoted string that starts at `at` (its quote), just past the closing quote;
// *escaped when it holds a backslash. Strings end at a line break too.
std::size_t string_end(std::string_view text, std::size_t at, bool* escaped) {
  const char quote = text[at];
  *escaped = false;
  std::size_t i = at + 1;
  while (i < text.size() && text[i] != quote && text[i] != '\n') {
    if (text[i] == '\\') {
      *escaped = true;
      ++i;
    }
    ++i;
  }
  return i < text.size() ? i + 1 : text.size();
}

// The character reference that stands for a quote at `at` ("&quot;", "&#39;", ...), or "".
std::string_view entity_quote(std::string_view text, std::size_t at) {
  constexpr std::string_view quotes[] = {"&quot;", "&#34;", "&#x22;", "&apos;", "&#39;", "&#x27;"};
  for (const std::string_view q : quotes) {
    if (text.substr(at, q.size()) == q) return q;
  }
  return {};
}

void add(std::vector<found_ref>* refs, std::size_t at, std::size_t length, ref_kind kind,
         bool in_attribute) {
  if (length == 0) return;
  found_ref r;
  r.at = at;
  r.length = length;
  r.kind = kind;
  r.in_attribute = in_attribute;
  refs->push_back(r);
}

// Words after which a "/" starts a regular expression, not a division.
bool regex_after(std::string_view word) {
  constexpr std::string_view words[] = {"return", "typeof", "case",  "do",        "else",
                                        "in",     "of",     "new",   "delete",    "void",
                                        "throw",  "yield",  "await", "instanceof"};
  for (const std::string_view w : words) {
    if (w == word) return true;
  }
  return false;
}

// Whether the code at `at` adds to the string just before it: "'img/' + name".
bool followed_by_plus(std::string_view t, std::size_t at) {
  while (at < t.size() && space(t[at]))
    ++at;
  return at + 1 < t.size() && t[at] == '+' && t[at + 1] != '+' && t[at + 1] != '=';
}

struct js_scan {
  std::string_view text;
  std::size_t offset;
  std::vector<found_ref>* refs;
};

// Scans code from `i`; with `in_substitution`, stops just past the "}" that closes a template's
// "${". Returns where it stopped.
std::size_t scan_code(const js_scan& s, std::size_t i, bool in_substitution) {
  const std::string_view t = s.text;
  bool regex_ok = true;
  int depth = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (space(c)) {
      ++i;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      while (i < t.size() && t[i] != '\n')
        ++i;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      const std::size_t end = t.find("*/", i + 2);
      i = end == std::string_view::npos ? t.size() : end + 2;
    } else if (c == '\'' || c == '"') {
      bool escaped = false;
      const std::size_t end = string_end(t, i, &escaped);
      if (!escaped && end > i + 2 && t[end - 1] == c) {
        add(s.refs, s.offset + i + 1, end - i - 2, ref_kind::js, false);
        s.refs->back().prefix = followed_by_plus(t, end);
      }
      i = end;
      regex_ok = false;
    } else if (c == '`') {
      const std::size_t start = i + 1;
      bool plain = true;
      ++i;
      while (i < t.size() && t[i] != '`') {
        if (t[i] == '\\') {
          plain = false;
          i += 2;
        } else if (t[i] == '$' && i + 1 < t.size() && t[i + 1] == '{') {
          plain = false;
          i = scan_code(s, i + 2, true);
        } else {
          ++i;
        }
      }
      if (plain && i < t.size()) add(s.refs, s.offset + start, i - start, ref_kind::js, false);
      i = i < t.size() ? i + 1 : i;
      regex_ok = false;
    } else if (c == '/' && regex_ok) {
      bool in_class = false;
      ++i;
      while (i < t.size() && t[i] != '\n' && (in_class || t[i] != '/')) {
        if (t[i] == '\\') ++i;
        if (i < t.size() && t[i] == '[') in_class = true;
        if (i < t.size() && t[i] == ']') in_class = false;
        ++i;
      }
      ++i;
      regex_ok = false;
    } else if (ident_char(c) && c != '-') {
      const std::size_t start = i;
      while (i < t.size() && ident_char(t[i]) && t[i] != '-')
        ++i;
      regex_ok = regex_after(t.substr(start, i - start));
    } else {
      ++i;
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (in_substitution && depth == 0) return i;
        --depth;
      }
      regex_ok = c != ')' && c != ']';
    }
  }
  return i;
}

}  // namespace

void scan_css(std::string_view text, std::size_t offset, bool in_attribute,
              std::vector<found_ref>* refs) {
  bool after_import = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
    } else if (c == '"' || c == '\'') {
      bool escaped = false;
      const std::size_t end = string_end(text, i, &escaped);
      // A lone quote at the end closes nothing.
      if (after_import && !escaped && end > i + 1 && text[end - 1] == c) {
        add(refs, offset + i + 1, end - i - 2, ref_kind::css, in_attribute);
      }
      after_import = false;
      i = end;
    } else if (c == '@' && starts_with_nocase(text, i + 1, "import")) {
      after_import = true;
      i += 7;
    } else if ((i == 0 || !ident_char(text[i - 1])) && starts_with_nocase(text, i, "url(")) {
      i += 4;
      while (i < text.size() && space(text[i]))
        ++i;
      const std::string_view quote = in_attribute ? entity_quote(text, i) : std::string_view();
      if (!quote.empty()) {
        // url(&quot;a.png&quot;) in a style attribute: the entities are its quotes.
        const std::size_t start = i + quote.size();
        const std::size_t end = text.find(quote, start);
        if (end == std::string_view::npos) break;
        add(refs, offset + start, end - start, ref_kind::css, in_attribute);
        i = end + quote.size();
      } else if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        bool escaped = false;
        const std::size_t end = string_end(text, i, &escaped);
        if (!escaped && end > i + 1 && text[end - 1] == text[i]) {
          add(refs, offset + i + 1, end - i - 2, ref_kind::css, in_attribute);
        }
        i = end;
      } else {
        const std::size_t start = i;
        while (i < text.size() && text[i] != ')' && !space(text[i]) && text[i] != '\\')
          ++i;
        if (i < text.size() && text[i] != '\\') {
          add(refs, offset + start, i - start, ref_kind::css, in_attribute);
        }
      }
      after_import = false;
    } else {
      if (c == ';' || c == '{' || c == '}') after_import = false;
      ++i;
    }
  }
}

void scan_js(std::string_view text, std::size_t offset, std::vector<found_ref>* refs) {
  const js_scan s{text, offset, refs};
  std::size_t i = 0;
  // A stray "}" at the top ends the inner scan only inside a substitution: go on past it.
  while (i < text.size())
    i = scan_code(s, i, false);
}
