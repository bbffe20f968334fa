// The tests' oracle for fit's HTML scanner: the same rules for what holds a reference, applied to
// the document tree of gumbo, an HTML5 parser, instead of fit's tokenizer.
#ifndef KUV_WEB_TESTS_GUMBO_ORACLE_H
#define KUV_WEB_TESTS_GUMBO_ORACLE_H

#include <string>
#include <vector>

#include "fit_parts.h"

// The references gumbo's tree of `page` holds, each place once, in page order; false when gumbo
// gives no tree.
bool gumbo_scan_html(const std::string& page, std::vector<found_ref>* refs);

#endif
