// fit: which parts of a page's tags and elements hold references, whoever found the tags.
#ifndef KUV_WEB_COMPANION_FIT_SCAN_HTML_H
#define KUV_WEB_COMPANION_FIT_SCAN_HTML_H

#include <string_view>
#include <vector>

#include "fit_parts.h"
#include "html_tokenizer.h"

// The references in a start tag's attributes (spans into `page`): the URL attributes, srcset,
// style, event handlers (on...) read as scripts, and <meta http-equiv=refresh>'s content.
void scan_start_tag(std::string_view page, const html_token& tag, std::vector<found_ref>* refs);
// The references in the text of a style or script element (any other element's text has none).
void scan_element_text(std::string_view page, std::string_view element, html_span text,
                       std::vector<found_ref>* refs);

#endif
