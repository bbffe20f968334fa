// An HTTP/1.1 client for the tests and the benchmark, over loopback: plain requests on a kept
// connection, and raw bytes for clients that stall or lie.
#ifndef KUV_WEB_TESTS_HTTP_CLIENT_H
#define KUV_WEB_TESTS_HTTP_CLIENT_H

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace http_client {

struct response {
  int status = 0;
  std::string reason;                          // the status line's reason phrase
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // The value of a header, or "" when there is none.
  std::string header(const std::string& name) const;
};

using fields = std::vector<std::pair<std::string, std::string>>;

// A TCP connection to host:port, made when it is first used.
struct connection_state;
struct connection {
  connection(std::string host, int port);
  ~connection();
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;
  std::string host;
  int port;
  std::unique_ptr<connection_state> state;
};

// One request on the connection, kept open between requests and made again when the server
// has closed it; no response within `seconds` is a failure.
std::optional<response> request(connection& c, const std::string& method, const std::string& target,
                                const fields& extra = {}, const std::string& body = "",
                                double seconds = 10);
std::optional<response> get(connection& c, const std::string& target, const fields& extra = {});

// Raw use: connect (false when it fails), send bytes (false when the server no longer takes
// them), read what comes. Nothing is retried.
bool open(connection& c, double seconds = 10);
bool send(connection& c, const std::string& bytes, double seconds = 10);
// Reads `count` responses, in order, as they come on the connection within `seconds`: fewer
// when the server closes it or the time runs out.
std::vector<response> read_responses(connection& c, std::size_t count, double seconds);
// True when the server closes the connection within `seconds` (anything it sends before is
// dropped).
bool closed_by_server(connection& c, double seconds);

// `count` connections opened at once, each sending one GET of `target`: how many were
// answered with 200, how many refused (closed or reset without an answer), and how many had
// neither after `seconds`.
struct crowd_result {
  int answered = 0;
  int refused = 0;
  int hanging = 0;
};
crowd_result crowd(const std::string& host, int port, const std::string& target, int count,
                   double seconds);

}  // namespace http_client

#endif
