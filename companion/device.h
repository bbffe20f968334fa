// device: the image served by the serving firmware on the emulated MPS2-AN385 (a Cortex-M3
// under QEMU, lwIP's web server and the reader's adapter), reached through a forwarded port.
#ifndef KUV_WEB_DEVICE_H
#define KUV_WEB_DEVICE_H

#include <string>

struct device_options {
  std::string image;
  int port = 8080;
  std::string bind = "127.0.0.1";  // loopback unless asked, as for serve
};

// device IMAGE: checks the image, starts QEMU with the firmware and the image, waits for the
// firmware's ready line and serves until Ctrl-C: 0 when stopped so; 1 when the image is
// refused (by this check or by the firmware), the firmware or QEMU is missing, the port cannot
// be had, or QEMU stops by itself; 2 for an address QEMU cannot forward from.
int run_device(const device_options& options);

#endif
