// serve's HTTP side: the parser's hooks that count and check a request head, response heads
// with HTTP's status codes and reason phrases, percent decoding of the target, and Range.
#include "serve_http.h"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <charconv>

#include "ascii.h"
#include "percent.h"
#include "printable.h"

namespace serving {

namespace {

std::string trimmed(const std::string& s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Whether `text` is `lower` (in lower case) in any case, as HTTP's tokens compare.
bool equal_ignoring_case(const std::string& text, const std::string& lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(),
                    [](char a, char b) { return lower_ascii(a) == b; });
}

// Whether `text` starts with `lower` in any case.
bool starts_ignoring_case(const std::string& text, const std::string& lower) {
  return text.size() >= lower.size() && equal_ignoring_case(text.substr(0, lower.size()), lower);
}

// The reason phrase of a status, as Beast has it; 413 as HTTP names it now, where Beast still
// has the older "Payload Too Large".
std::string reason_phrase(http::status status) {
  if (status == http::status::payload_too_large) return "Content Too Large";
  const beast::string_view phrase = http::obsolete_reason(status);
  return std::string(phrase.data(), phrase.size());
}

// A decimal number as a Range header has it; one too large for 64 bits is the largest.
bool range_number(const std::string& text, std::uint64_t* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  if (ec == std::errc::result_out_of_range) *value = UINT64_MAX;
  return true;
}

}  // namespace

void request_parser::on_header_impl(error_code& ec) {
  refusal = framing_fault();
  if (!refusal.empty() || expect_other) ec = http::error::bad_value;
}

std::string request_parser::framing_fault() const {
  if (hosts > 1) return "more than one Host line";
  if (hosts == 0 && version >= 11) return "no Host line";
  if (codings.empty()) return "";
  if (version < 11) return "Transfer-Encoding in an HTTP/1.0 request";
  const std::size_t comma = codings.rfind(',');
  const std::string last = trimmed(codings.substr(comma == std::string::npos ? 0 : comma + 1));
  if (!equal_ignoring_case(last, "chunked"))
    return "Transfer-Encoding that does not end in chunked";
  return "";
}

void request_parser::on_field_impl(http::field name, beast::string_view, beast::string_view value,
                                   error_code& ec) {
  if (++lines > MAX_HEADER_LINES) {
    ec = http::error::header_limit;
    return;
  }
  if (name == http::field::range) {
    ++ranges;
    range.assign(value.data(), value.size());
  }
  if (name == http::field::if_range) if_range = true;
  if (name == http::field::host) ++hosts;
  if (name == http::field::transfer_encoding) {
    if (!codings.empty()) codings += ',';
    codings.append(value.data(), value.size());
    // An empty line still names the field: it is no chunked ending.
    if (value.empty()) codings += ' ';
  }
  if (name == http::field::expect) {
    expect = true;
    if (!equal_ignoring_case(std::string(value.data(), value.size()), "100-continue"))
      expect_other = true;
  }
}

void set_text(response& r, std::string text, const char* type) {
  auto owner = std::make_shared<const std::string>(std::move(text));
  r.data = owner->data();
  r.length = owner->size();
  r.owner = std::move(owner);
  r.type = type;
}

response plain(http::status status, const std::string& text) {
  response r;
  r.status = status;
  set_text(r, text + "\n", "text/plain; charset=utf-8");
  return r;
}

std::string head_of(const response& r, int version) {
  std::string head = "HTTP/1.1 " + std::to_string(static_cast<unsigned>(r.status)) + " " +
                     reason_phrase(r.status) + "\r\nContent-Type: " + r.type +
                     "\r\nContent-Length: " + std::to_string(r.length) +
                     "\r\nX-Content-Type-Options: nosniff\r\n" + r.fields;
  if (r.close) {
    head += "Connection: close\r\n";
  } else if (version == 10) {
    head += "Connection: keep-alive\r\n";
  }
  return head + "\r\n";
}

bool path_of(const std::string& target, std::string* path) {
  std::size_t start = 0;
  // The scheme, like the host, is in any case.
  if (starts_ignoring_case(target, "http://") || starts_ignoring_case(target, "https://")) {
    start = target.find('/', target.find("//") + 2);
    if (start == std::string::npos) {
      // One character put in, not a literal copied: GCC 12 takes the copy for an overlap.
      path->assign(1, '/');
      return true;
    }
  }
  if (start >= target.size() || target[start] != '/') return false;
  const std::size_t end = std::min(target.find('?', start), target.find('#', start));
  path->clear();
  for (std::size_t i = start; i < end && i < target.size(); ++i) {
    if (target[i] != '%') {
      *path += target[i];
      continue;
    }
    const int high = i + 2 < target.size() ? hex_value(target[i + 1]) : -1;
    const int low = high >= 0 ? hex_value(target[i + 2]) : -1;
    if (low < 0) return false;
    *path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

void apply_range(response& r, const std::string& header) {
  const std::string value = trimmed(header);
  // The unit is a token, which compares in any case.
  if (!starts_ignoring_case(value, "bytes=")) return;
  const std::string set = trimmed(value.substr(6));
  if (set.find(',') != std::string::npos) return;
  const std::size_t dash = set.find('-');
  if (dash == std::string::npos) return;
  const std::string first_text = trimmed(set.substr(0, dash));
  const std::string last_text = trimmed(set.substr(dash + 1));
  std::uint64_t first = 0;
  std::uint64_t last = UINT64_MAX;
  if (first_text.empty()) {
    // The last n bytes (the whole body when it is shorter); none of no bytes.
    std::uint64_t n = 0;
    if (!range_number(last_text, &n)) return;
    first = n == 0 ? UINT64_MAX : n < r.length ? r.length - n : 0;
  } else {
    if (!range_number(first_text, &first)) return;
    if (!last_text.empty() && (!range_number(last_text, &last) || last < first)) return;
  }
  if (first >= r.length) {
    r.status = http::status::range_not_satisfiable;
    r.fields += "Content-Range: bytes */" + std::to_string(r.length) + "\r\n";
    set_text(r, "range not satisfiable\n", "text/plain; charset=utf-8");
    return;
  }
  last = std::min(last, r.length - 1);
  r.fields += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
              std::to_string(r.length) + "\r\n";
  r.status = http::status::partial_content;
  r.data += first;
  r.length = last - first + 1;
}

bool answer_to_fault(const error_code& ec, const request_parser& req, response* r) {
  if (!req.refusal.empty()) {
    *r = plain(http::status::bad_request, "request refused: " + req.refusal);
    r->note = req.refusal;
  } else if (req.expect_other) {
    *r = plain(http::status::expectation_failed, "only 100-continue can be expected");
    r->note = "expectation not met";
  } else if (ec == http::error::body_limit && req.expect) {
    // A client that waits for 100 Continue learns not to send the body at all.
    *r = plain(http::status::expectation_failed, "request body too large");
    r->note = "body too large";
  } else if (ec == http::error::header_limit) {
    *r = plain(http::status::request_header_fields_too_large,
               "request head too large: at most " + std::to_string(MAX_HEADER_LINES) +
                   " header lines and " + std::to_string(MAX_HEAD_BYTES / 1024) + " KiB");
    r->note = "head too large";
  } else if (ec == http::error::body_limit) {
    *r = plain(http::status::payload_too_large, "request body too large");
    r->note = "body too large";
  } else if (ec.category() == make_error_code(http::error::bad_target).category() &&
             ec != http::error::end_of_stream && ec != http::error::partial_message) {
    *r = plain(http::status::bad_request, "not an HTTP request");
    r->note = printable_name(ec.message());
  } else {
    return false;
  }
  r->close = true;
  return true;
}

}  // namespace serving
