// kuv_web diff A B: compares two images by stored name, whatever their order and offsets (the
// images of one site built on two systems differ in both by design), one line per difference.
#include "diff.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "exit_status.h"
#include "image_file.h"
#include "messages.h"
#include "printable.h"

namespace {

constexpr std::size_t COMPARE_BLOCK = std::size_t{64} * 1024;

// One image, checked whole, with its files by stored name (the first of a name repeated, as a
// lookup on the device finds it) and how often each name is stored.
struct side {
  std::string shown;  // the image's name, escaped
  image_file f;
  std::vector<kwr_file> files;
  std::map<std::string, const kwr_file*> by_name;
  std::map<std::string, int> times;
};

std::string take(side& s, const std::string& path) {
  s.shown = printable_name(path);
  std::string why = open_image(path, s.f);
  if (why.empty()) why = verify_image(s.f);
  if (why.empty()) why = take_headers(s.f, &s.files);
  if (!why.empty()) return why;
  for (const kwr_file& file : s.files) {
    const std::string name = stored_name(file);
    s.by_name.emplace(name, &file);
    ++s.times[name];
  }
  return std::string();
}

// Whether two files of equal length hold the same bytes; false also when one cannot be read.
bool same_bytes(const side& a, const kwr_file& fa, const side& b, const kwr_file& fb) {
  std::vector<unsigned char> ba(COMPARE_BLOCK);
  std::vector<unsigned char> bb(COMPARE_BLOCK);
  for (uint32_t done = 0; done < fa.length;) {
    const std::size_t n = fa.length - done < COMPARE_BLOCK ? fa.length - done : COMPARE_BLOCK;
    if (!read_at(a.f.file, uint64_t{fa.offset} + done, ba.data(), n) ||
        !read_at(b.f.file, uint64_t{fb.offset} + done, bb.data(), n) ||
        std::memcmp(ba.data(), bb.data(), n) != 0) {
      return false;
    }
    done += static_cast<uint32_t>(n);
  }
  return true;
}

std::string region_of(const kwr_file& f) {
  if (f.dyn_length == 0) return "none";
  return std::to_string(f.dyn_length) + " bytes at " + std::to_string(f.dyn_offset);
}

// The differences of one name stored in both images, each a line's text after the name.
std::vector<std::string> differences(const side& a, const kwr_file& fa, const side& b,
                                     const kwr_file& fb) {
  std::vector<std::string> out;
  const auto in_both = [&](const std::string& what, const std::string& in_a,
                           const std::string& in_b) {
    out.push_back(what + " differs (" + in_a + " in " + a.shown + ", " + in_b + " in " + b.shown +
                  ")");
  };
  if (fa.type != fb.type) in_both("type", std::to_string(fa.type), std::to_string(fb.type));
  if (fa.dyn_offset != fb.dyn_offset || fa.dyn_length != fb.dyn_length) {
    in_both("region", region_of(fa), region_of(fb));
  }
  if (fa.length != fb.length) {
    in_both("content", std::to_string(fa.length) + " bytes", std::to_string(fb.length) + " bytes");
  } else if (!same_bytes(a, fa, b, fb)) {
    out.push_back("content differs (" + std::to_string(fa.length) + " bytes in each)");
  }
  return out;
}

}  // namespace

int run_diff(const diff_options& options) {
  side a;
  side b;
  for (auto [s, path] : {std::pair{&a, &options.first}, std::pair{&b, &options.second}}) {
    const std::string why = take(*s, *path);
    // An image that cannot be compared is no answer either way.
    if (!why.empty()) {
      fail(*path, why);
      return STATUS_USAGE;
    }
  }
  std::map<std::string, std::vector<std::string>> lines;  // by stored name, so sorted
  for (const auto& [name, fa] : a.by_name) {
    const auto in_b = b.by_name.find(name);
    if (in_b == b.by_name.end()) {
      lines[name].push_back("only in " + a.shown);
      continue;
    }
    lines[name] = differences(a, *fa, b, *in_b->second);
    const int ta = a.times[name];
    const int tb = b.times[name];
    if (ta != tb) {
      lines[name].push_back("stored " + std::to_string(ta) + " times in " + a.shown + ", " +
                            std::to_string(tb) + " in " + b.shown);
    }
  }
  for (const auto& [name, fb] : b.by_name) {
    if (a.by_name.count(name) == 0) lines[name].push_back("only in " + b.shown);
  }
  std::size_t count = 0;
  for (const auto& [name, texts] : lines) {
    for (const std::string& text : texts) {
      std::printf("%s: %s\n", printable_name(name).c_str(), text.c_str());
      ++count;
    }
  }
  if (count != 0) return STATUS_FAILED;
  std::printf("%zu %s, the same in both\n", a.by_name.size(),
              a.by_name.size() == 1 ? "file" : "files");
  return STATUS_OK;
}
