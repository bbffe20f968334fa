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

#endif
