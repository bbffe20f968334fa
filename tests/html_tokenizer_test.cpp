// fit's HTML tokenizer: a table of the states that change where an attribute is, with the
// tokens expected by hand; the references of a page found on top of it; and nesting far deeper
// than any page's, which takes no stack and no tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fit_parts.h"
#include "html_tokenizer.h"
#include "test_support.h"

namespace {

// Spells what the tokenizer yields as short strings, so that a page's tokens can be compared with
// a list written by hand. tokens_of drives html_tokenizer_start and html_next and names text kinds
// through kind_name; the HtmlTokens suite runs it once for each row of token_cases. The ScanHtml
// tests work a level higher: refs_of calls scan_html and keeps the position, length and kind of
// what it found, and the last test runs the whole fit command on files. Positions are byte offsets
// from the start of the page, counted from 0.
const char* kind_name(html_text_kind k) {
  switch (k) {
    case html_text_kind::data:
      return "data";
    case html_text_kind::rcdata:
      return "rcdata";
    case html_text_kind::rawtext:
      return "rawtext";
    case html_text_kind::script:
      return "script";
    case html_text_kind::plaintext:
      return "plaintext";
    case html_text_kind::cdata:
      return "cdata";
  }
  // Reached by a value that is none of the enumerators. The switch has no default, so a compiler
  // can warn when a new kind has no name here.
  return "?";
}

// The tokens that say where references can be: start tags ("<name attr@AT=value>", "^" before
// an element of svg or math content, "/" for a self-closing one), text that is not plain markup
// data or that stands in a known element ("text:KIND:ELEMENT@AT=text"), comments and doctypes
// ("comment@AT=text"). End tags and plain data are left out.
std::vector<std::string> tokens_of(const std::string& page, bool scripting) {
  std::vector<std::string> out;
  html_tokenizer t;
  html_tokenizer_start(t, page, scripting);
  html_token token;
  // One token object is filled again on each turn, so what is needed from it is copied into `out`
  // before the next call. Spans are offsets into `page`, which must be the very text the tokenizer
  // was started on.
  while (html_next(t, &token)) {
    // "what@AT=text"
    auto placed = [&](std::string what) {
      what += "@";
      what += std::to_string(token.span.at);
      what += "=";
      // substr throws when the offset lies past the end of the page, so a span that starts outside
      // it fails the test instead of giving a misleading string. An offset equal to the page's
      // size gives an empty text.
      what += page.substr(token.span.at, token.span.length);
      return what;
    };
    switch (token.kind) {
      case html_token_kind::start_tag: {
        std::string s = "<" + std::string(token.foreign ? "^" : "") + token.name;
        for (const html_attribute& a : token.attributes) {
          s += " " + a.name;
          // Keeps a bare attribute apart from one with an empty value: `alt` gives " alt", while
          // `alt=""` gives " alt@N=" with nothing after the sign.
          if (a.has_value) {
            s += "@" + std::to_string(a.value.at) + "=" + page.substr(a.value.at, a.value.length);
          }
        }
        // The slash shows how the tag was written, not that the element is empty: the row with
        // <script/> still expects the text after it as script text.
        out.push_back(s + (token.self_closing ? "/>" : ">"));
        break;
      }
      case html_token_kind::text:
        // Data text is kept when the token names an element, as with the "a{}" in svg's style,
        // which gives "text:data:style@25=a{}". That shows the tokenizer knew the element without
        // switching to raw text.
        if (token.text_kind != html_text_kind::data || !token.element.empty()) {
          out.push_back(
              placed("text:" + std::string(kind_name(token.text_kind)) + ":" + token.element));
        }
        break;
      case html_token_kind::comment:
        out.push_back(placed("comment"));
        break;
      case html_token_kind::doctype:
        out.push_back(placed("doctype"));
        break;
      // End tags are checked through what follows them: after `<div><svg><g></div>` the next
      // `<style>` is expected without "^", which shows that svg content has ended.
      case html_token_kind::end_tag:
        break;
    }
  }
  return out;
}

// One row of the table. `scripting` stands last and has a default, so a row names it only when it
// wants false.
struct token_case {
  const char* label;
  std::string page;
  std::vector<std::string> tokens;
  bool scripting = true;
};

// The rows are built at the first call and then kept, so indexes and references into them stay
// valid. To work out a position, count bytes after C++ escapes are resolved: in the first row
// "x<script>" is 9 bytes, the script text 28, "</script>" 9 and `<img src="` 10, so y.png stands
// at 9 + 28 + 9 + 10 = 56.
const std::vector<token_case>& token_cases() {
  static const std::vector<token_case> all = {
      {"an attribute-looking text inside a script is script text",
       "x<script>var s = '<img src=\"x.png\">';</script><img src=\"y.png\">",
       {"<script>", "text:script:script@9=var s = '<img src=\"x.png\">';", "<img src@56=y.png>"}},
      {"inside a textarea, text",
       "<textarea><a href=\"x\"></textarea><a href=\"y\">",
       {"<textarea>", "text:rcdata:textarea@10=<a href=\"x\">", "<a href@42=y>"}},
      {"inside a title, text; its end tag in any case and with a space",
       "<title><a href=x></TITLE ><a href=y>",
       {"<title>", "text:rcdata:title@7=<a href=x>", "<a href@34=y>"}},
      {"inside a comment, nothing",
       "<!-- <a href=\"x\"> --><a href=\"y\">",
       {"comment@0=<!-- <a href=\"x\"> -->", "<a href@30=y>"}},
      {"svg's style holds tags; HTML's style holds text",
       "<svg><style><a href=\"x\"/>a{}</style></svg><style><a href=\"y\"></style>",
       {"<^svg>", "<^style>", "<^a href@21=x/>", "text:data:style@25=a{}", "<style>",
        "text:rawtext:style@49=<a href=\"y\">"}},
      {"an unquoted value ends at >, a quoted one holds it",
       "<a href=x>y> <a href=\"x>y\">",
       {"<a href@8=x>", "<a href@22=x>y>"}},
      {"a character reference stays in the value as written",
       "<a href=\"a&amp;b.html\">",
       {"<a href@9=a&amp;b.html>"}},
      {"<!--<script> in a script: </script> inside does not end it, --> leaves the escape",
       "<script><!--<script></script>--></script><img src=z>",
       {"<script>", "text:script:script@8=<!--<script></script>-->", "<img src@50=z>"}},
      {"<!-- in a script without <script>: </script> ends it",
       "<script><!--</script><img src=w>",
       {"<script>", "text:script:script@8=<!--", "<img src@30=w>"}},
      {"a bogus comment ends at the first >",
       "<?php echo \"<a href=x>\"; ?><a href=y>",
       {"comment@0=<?php echo \"<a href=x>", "<a href@35=y>"}},
      {"abrupt comments end at once",
       "<!--><a href=x><!---><a href=y>",
       {"comment@0=<!-->", "<a href@13=x>", "comment@15=<!--->", "<a href@29=y>"}},
      {"CDATA in svg is text; outside, a bogus comment",
       "<svg><![CDATA[<a href=x>]]></svg><![CDATA[<a href=y>]]>",
       {"<^svg>", "text:cdata:svg@14=<a href=x>", "comment@33=<![CDATA[<a href=y>"}},
      {"svg's foreignObject holds HTML",
       "<svg><foreignObject><style><a href=x></style></foreignObject></svg>",
       {"<^svg>", "<^foreignobject>", "<style>", "text:rawtext:style@27=<a href=x>"}},
      {"svg's title holds HTML",
       "<svg><title><style>a</style></title></svg>",
       {"<^svg>", "<^title>", "<style>", "text:rawtext:style@19=a"}},
      {"an end tag of an HTML element outside ends svg content",
       "<div><svg><g></div><style><a href=x></style>",
       {"<div>", "<^svg>", "<^g>", "<style>", "text:rawtext:style@26=<a href=x>"}},
      {"an HTML element closed inside foreignObject leaves the svg open",
       "<div><svg><foreignObject><div></div></foreignObject><style><a href=x>",
       {"<div>", "<^svg>", "<^foreignobject>", "<div>", "<^style>", "<^a href@67=x>"}},
      {"an end tag that matches nothing open leaves svg content as it is",
       "<svg></l><style><a href=x>",
       {"<^svg>", "<^style>", "<^a href@24=x>"}},
      {"<p> ends svg content",
       "<svg><p><style><a href=x></style>",
       {"<^svg>", "<p>", "<style>", "text:rawtext:style@15=<a href=x>"}},
      {"math's mi holds HTML start tags",
       "<math><mi><style><a href=x></style></mi></math>",
       {"<^math>", "<^mi>", "<style>", "text:rawtext:style@17=<a href=x>"}},
      {"the first of two attributes of one name counts", "<a href=x HREF=y>", {"<a href@8=x>"}},
      {"plaintext runs to the end",
       "<plaintext><a href=x></plaintext>",
       {"<plaintext>", "text:plaintext:plaintext@11=<a href=x></plaintext>"}},
      {"no space after a quoted value", "<a href=\"x\"title='t'>", {"<a href@9=x title@18=t>"}},
      {"an attribute's name may start with =", "<a =x href=y>", {"<a =x href@11=y>"}},
      {"spaces around =, a stray /", "<img src = \"x\" / alt>", {"<img src@12=x alt>"}},
      {"a tag cut off by the end is no tag", "<a href=\"x", {}},
      {"an end tag's quoted value holds >", "</p title=\">\"><a href=x>", {"<a href@22=x>"}},
      {"a doctype ends at the first >, quoted or not",
       "<!DOCTYPE html SYSTEM \"a>b\"><a href=x>",
       {"doctype@0=<!DOCTYPE html SYSTEM \"a>", "<a href@36=x>"}},
      {"noscript holds text where scripts run",
       "<noscript><a href=x></noscript>",
       {"<noscript>", "text:rawtext:noscript@10=<a href=x>"}},
      {"noscript holds markup where they do not",
       "<noscript><a href=x></noscript>",
       {"<noscript>", "<a href@18=x>"},
       false},
      {"iframe and xmp hold text",
       "<iframe><img src=x></iframe><xmp><img src=y></xmp>",
       {"<iframe>", "text:rawtext:iframe@8=<img src=x>", "<xmp>",
        "text:rawtext:xmp@33=<img src=y>"}},
      {"<script/> opens a script all the same",
       "<script/><img src=x></script>",
       {"<script/>", "text:script:script@9=<img src=x>"}},
      {"a < that starts no tag is text", "a < b <3 <a href=x>", {"<a href@17=x>"}},
  };
  return all;
}

// The parameter is an index into token_cases(), not the row itself, so the test's name carries
// just a number.
class HtmlTokens : public testing::TestWithParam<std::size_t> {};

TEST_P(HtmlTokens, StandWhereTheStatesPutThem) {
  const token_case& c = token_cases()[GetParam()];
  // Puts the row's label into a failure message, where the index alone would not say which state
  // is meant.
  SCOPED_TRACE(c.label);
  // Whole lists are compared, so a missing token, an extra one or a changed order fails as well as
  // a wrong position.
  EXPECT_EQ(tokens_of(c.page, c.scripting), c.tokens);
}

// Range leaves out its end, so the last index is size() - 1; a row added to the table becomes a
// test of its own with no change here.
INSTANTIATE_TEST_SUITE_P(States, HtmlTokens, testing::Range(std::size_t{0}, token_cases().size()));

// The part of a found_ref that the tests compare, with an equality so that whole vectors can be
// checked at once. in_attribute is not carried over because refs_of has already checked it.
struct ref_at {
  std::size_t at;
  std::size_t length;
  ref_kind kind;
  bool operator==(const ref_at& o) const {
    return at == o.at && length == o.length && kind == o.kind;
  }
};

std::vector<ref_at> refs_of(const std::string& page) {
  std::vector<found_ref> refs;
  // EXPECT and not ASSERT: ASSERT returns without a value, which a function with a result cannot
  // do. After a failure the references found so far are still converted and compared.
  EXPECT_TRUE(scan_html(page, &refs));
  std::vector<ref_at> out;
  for (const found_ref& r : refs) {
    // The pages given to refs_of hold their references in attribute values, event handlers
    // included; the offset in the message tells which one was not marked so.
    EXPECT_TRUE(r.in_attribute) << r.at;
    out.push_back({r.at, r.length, r.kind});
  }
  return out;
}

TEST(ScanHtml, FindsNoscriptEventHandlerAndSvgReferences) {
  // noscript's content as markup; event handlers as scripts; svg's xlink:href as href.
  const std::string page =
      "<noscript><img src=\"n.png\"></noscript><button onclick=\"go('b.html')\">b</button>"
      "<svg><image xlink:href=\"i.png\"/></svg><a href=\"x\"onmouseover='f(\"c.png\")'>";
  // In an event handler the reference is the quoted name alone, not the whole value: the onclick
  // value starts at 55, and `go('` takes 4 bytes, so b.html is at 59 with length 6.
  const std::vector<ref_at> want = {{20, 5, ref_kind::html},
                                    {59, 6, ref_kind::js},
                                    {103, 5, ref_kind::html},
                                    {126, 1, ref_kind::html},
                                    {144, 5, ref_kind::js}};
  EXPECT_EQ(refs_of(page), want);
}

// 100,000 open elements, of HTML and of svg, then a reference: no stack, no tree, found once at
// its place.
TEST(ScanHtml, DeepNestingIsReadToTheEnd) {
  constexpr std::size_t DEPTH = 100000;
  // The second opening adds two elements a turn, 200,000 in all, so foreign content is nested as
  // deeply as HTML.
  for (const std::string open : {"<div>", "<svg><g>"}) {
    std::string page;
    for (std::size_t k = 0; k < DEPTH; ++k)
      page += open;
    // Must be taken before the tag is appended: `<img src="` is 10 bytes, so after 100,000 times
    // "<div>" the value starts at 500,000 + 10 = 500,010.
    const std::size_t at = page.size() + 10;
    page += "<img src=\"a.b.png\">";
    const std::vector<ref_at> want = {{at, 7, ref_kind::html}};
    EXPECT_EQ(refs_of(page), want) << open;
  }
}

// fit on a site whose page nests 100,000 elements: it finishes and rewrites the reference.
TEST(ScanHtml, FitTakesAPageOfDeepNesting) {
  support::scratch dir;
  std::string page;
  for (int k = 0; k < 100000; ++k)
    page += "<div>";
  // The reference has a dot inside its name, which fit is expected to change, so the output shows
  // whether the end of the page was reached.
  support::write_file(dir / "site/index.html", page + "<img src=\"a.b.png\">");
  support::write_file(dir / "site/a.b.png", "P");
  const support::run_result r = support::run_kuv_web({"fit", "site", "dest"}, dir.root);
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  // The whole page is compared: the tags before the reference must come out byte for byte, and
  // a.b.png must have become a_b.png.
  EXPECT_EQ(support::read_file(dir / "dest/data/index.html"), page + "<img src=\"a_b.png\">");
}

}  // namespace
