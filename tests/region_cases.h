// The dynamic-region cases worked out by hand, for the search block by block
// (region_search_test.cpp) and the builder's search over a whole file (content_scan_test.cpp).
#ifndef KUV_WEB_TESTS_REGION_CASES_H
#define KUV_WEB_TESTS_REGION_CASES_H

#include <cstdint>
#include <string>
#include <vector>

namespace region {

// Pairs file contents with the region a search must report, as an offset from the start of the
// content and a length that includes both markers. A region runs from the first opening marker to
// the first closing marker after it, and 0, 0 stands for none.
struct region_case {
  const char* label;
  std::string content;
  std::uint32_t addr;
  std::uint32_t length;
};

// Joins the parts around a real NUL; written inside one literal, it would end the conversion to
// std::string early.
inline std::string with_nul(const char* a, const char* b) {
  return std::string(a) + '\0' + b;
}

// In the first case the region starts at 10 and spans 4 + 36 + 4 = 44 bytes.
inline std::vector<region_case> region_cases() {
  return {
      {"open at 10, first close at 50",
       std::string(10, 'a') + "/*<%" + std::string(36, 'b') + "%>*/tail", 10, 44},
      {"opening marker without a closing one", "xx/*<% hello", 0, 0},
      {"NUL byte before the markers", with_nul("ab", "/*<% x %>*/"), 0, 0},
      {"NUL byte between the markers", with_nul("/*<% a", " %>*/"), 0, 0},
      {"region at the very start", "/*<%" + std::string(16, 'c') + "%>*/", 0, 24},
      {"markers sharing their percent sign", "/*<%>*/", 0, 7},
      {"empty region", "/*<%%>*/", 0, 8},
      {"closing marker first, a later one closes", "%>*/ab/*<%cd%>*/", 6, 10},
      {"closing marker first, none after the opening", "%>*/ab/*<%cd", 0, 0},
      {"closing marker only", "abc %>*/ def", 0, 0},
      {"no markers", "<html><body>plain</body></html>", 0, 0},
      {"empty file", "", 0, 0},
      {"false start before the opening marker", "/*</*<%x%>*/", 3, 9},
      {"only the first region counts", "/*<%a%>*/ /*<%b%>*/", 0, 9},
      {"percent signs all around", "%%%%/*<%%%%>*/%%", 4, 10},
      {"opening marker cut short at the end", "abc/*<", 0, 0},
  };
}

}  // namespace region

#endif
