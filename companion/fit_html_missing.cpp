// fit without an HTML parser: a build that had none (a cross build without the parser's
// sources) still runs kuv_web, and fit says it cannot work here.
#include "fit_parts.h"

bool html_parser_available() {
  return false;
}

bool scan_html(const std::string& /*page*/, std::vector<found_ref>* /*refs*/) {
  return false;
}
