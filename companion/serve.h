// serve: the image served over HTTP as the device serves it, for a look before flashing.
#ifndef KUV_WEB_SERVE_H
#define KUV_WEB_SERVE_H

#include <string>

struct serve_options {
  std::string image;
  int port = 8080;
  std::string bind = "127.0.0.1";  // loopback unless asked: a preview must not face the network
  std::string data;                // where missing names are explained from; empty: the default
  std::string fill;                // sample dynamic regions, one file per page; empty: none
};

// serve IMAGE: serves until Ctrl-C: 0 when stopped so, 1 when the image cannot be served or the
// address cannot be listened on.
int run_serve(const serve_options& options);

// Listens on host:port for a moment, as serve does, and lets it go: the port it got (port 0 picks
// a free one), or -1 with why not in *why ("Address already in use; try --port 0").
int reserve_port(const std::string& host, int port, std::string* why);
// "http://127.0.0.1:8080/", "http://[::1]:8080/": the URL a server on host:port is reached at.
std::string serve_url(const std::string& host, int port);

#endif
