// Compares two images with the tests' reference model, for the cross-build check:
//   image_compare identical A B   both valid and byte for byte the same
//   image_compare reordered A B   both valid, the same records, and B is exactly what A's
//                                 records give when laid out in B's order
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reference_model.h"

namespace {

std::vector<unsigned char> load(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

int fail(const std::string& why) {
  std::fprintf(stderr, "image_compare: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: image_compare identical|reordered A B");
  const std::string mode = argv[1];
  const std::vector<unsigned char> a = load(argv[2]);
  const std::vector<unsigned char> b = load(argv[3]);
  const model::image ia = model::parse(a);
  const model::image ib = model::parse(b);
  if (!ia.error.empty()) return fail(std::string(argv[2]) + ": " + ia.error);
  if (!ib.error.empty()) return fail(std::string(argv[3]) + ": " + ib.error);
  if (mode == "identical") {
    if (a != b) return fail("the images differ");
  } else if (mode == "reordered") {
    std::vector<model::record> in_b_order;
    for (const model::record& rb : ib.records) {
      const auto it = std::find_if(ia.records.begin(), ia.records.end(),
                                   [&](const model::record& ra) { return ra.name == rb.name; });
      if (it == ia.records.end()) return fail(rb.name + " is only in " + argv[3]);
      if (it->type != rb.type || it->data != rb.data || it->dyn_addr != rb.dyn_addr ||
          it->dyn_length != rb.dyn_length) {
        return fail(rb.name + " differs");
      }
      in_b_order.push_back(*it);
    }
    if (in_b_order.size() != ia.records.size()) return fail("the images hold different files");
    if (model::build(in_b_order) != b) return fail("B is not A laid out in B's order");
  } else {
    return fail("unknown mode " + mode);
  }
  std::printf("%s: %zu records, %s\n", argv[3], ib.records.size(), mode.c_str());
  return 0;
}
