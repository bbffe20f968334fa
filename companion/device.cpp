// device: `kuv_web device IMAGE` checks the image as verify does, copies the checked bytes where
// only this run writes, and starts the serving firmware under qemu-system-arm with QEMU's
// generic loader putting the copy and its descriptor into the board's memory (loaded_image.h).
// The firmware checks the image again at boot and says so in one line; its other lines are
// passed on, prefixed, as serve logs its requests.
#include "device.h"

#include <boost/asio/ip/address.hpp>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "child_process.h"
#include "exit_status.h"
#include "image_file.h"
#include "loaded_image.h"
#include "messages.h"
#include "printable.h"
#include "serve.h"
#include "text.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t IMAGE_LIMIT = LOADED_IMAGE_LIMIT;
// What QEMU's own user network forwards: the device's port 80, as the firmware serves it.
constexpr int DEVICE_PORT = 80;
// QEMU's last lines, told when it stops by itself.
constexpr std::size_t LAST_LINES = 12;
// With --port 0, a port that another program took between our look and QEMU's is tried again
// with another, this many times.
constexpr int PORT_ATTEMPTS = 5;
// The firmware's lines that end the wait at boot.
constexpr std::string_view READY = "ready: ";
constexpr std::string_view REFUSED = "image refused: ";
// QEMU's words when the forwarded port cannot be listened on.
constexpr std::string_view FORWARD_FAILED = "Could not set up host forwarding rule";

void tell(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// The device's console, on standard output.
void relay(const std::string& line) {
  const std::string shown = "device: " + printable_name(line) + "\n";
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);
}

bool starts_with(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// A folder of this run's own under the system's temporary folder, removed when it ends.
struct private_folder {
  fs::path path;
  ~private_folder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

bool make_private_folder(private_folder& folder) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return false;
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path candidate = base / ("kuv_web-device-" + std::to_string(random()));
    // create_directory is false for a name that exists: never a folder that someone else made.
    // Closed to others before the copy is made in it.
    if (fs::create_directory(candidate, ec)) {
      folder.path = candidate;
      fs::permissions(candidate, fs::perms::owner_all, ec);
      return !ec;
    }
  }
  return false;
}

// Copies the image into `copy` (at most the device's limit) and checks the copy whole, as verify
// does: empty, or why the device cannot take it. QEMU loads that copy, so what was checked is
// what the device gets, whatever happens to the image file meanwhile.
std::string copy_and_check(const std::string& image, const std::string& copy,
                           std::uint64_t* copied) {
  std::uint64_t size = 0;
  const os_handle in = open_input(image, &size);
  if (in == NO_HANDLE) return cannot_use(image, path_use::read_file);
  if (size > IMAGE_LIMIT) {
    close_handle(in);
    return std::to_string(size) + " bytes, over the device's limit of " +
           std::to_string(IMAGE_LIMIT) + " bytes (the board's 16 MiB of PSRAM)";
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  const bool read = size == 0 || read_at(in, 0, bytes.data(), bytes.size());
  close_handle(in);
  if (!read) return "reading it failed";
  // Created here and now ("x"), never through anything put at its name before.
  FILE* out = open_file(copy, "wbx");
  const bool written =
      out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (out != nullptr && std::fclose(out) != 0) return "cannot write its copy for QEMU";
  if (!written) return "cannot write its copy for QEMU";
  *copied = size;
  image_file f;
  std::string why = open_image(copy, f);
  if (why.empty()) why = verify_image(f);
  if (why.empty() && kwr_count(&f.img) == 0) why = "holds no files (" + summary_line(f) + ")";
  return why;
}

// The firmware: beside the installed kuv_web, or in the build tree kuv_web was built in.
std::string find_firmware(std::string* looked) {
  const fs::path self = to_path(executable_path());
  for (const char* relative : {KUV_WEB_DEVICE_FIRMWARE_INSTALLED, KUV_WEB_DEVICE_FIRMWARE_BUILT}) {
    const fs::path candidate = (self.parent_path() / to_path(relative)).lexically_normal();
    if (kind_of(name_bytes(candidate)) == path_kind::regular) return name_bytes(candidate);
    *looked += (looked->empty() ? "" : ", ") + printable_name(name_bytes(candidate));
  }
  return "";
}

// QEMU's option values are comma-separated: a comma of a path is written twice.
std::string option_value(const std::string& s) {
  std::string out;
  for (const char c : s) {
    out += c;
    if (c == ',') out += ',';
  }
  return out;
}

std::string hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

std::vector<std::string> qemu_args(const std::string& firmware, const std::string& copy,
                                   std::uint64_t size, const std::string& bind, int port) {
  // The descriptor as one little-endian 64-bit value: the magic, then the length.
  const std::uint64_t descriptor = (size << 32) | LOADED_DESCRIPTOR_MAGIC;
  // No monitor and no serial port: the firmware speaks through semihosting only, and QEMU then
  // needs nothing from standard input.
  return {"-M", "mps2-an385", "-nographic", "-monitor", "none", "-serial", "null",
          "-semihosting-config", "enable=on,target=native", "-kernel", firmware, "-device",
          "loader,file=" + option_value(copy) + ",addr=" + hex(LOADED_IMAGE_AT) + ",force-raw=on",
          "-device",
          "loader,addr=" + hex(LOADED_DESCRIPTOR_AT) + ",data=" + hex(descriptor) + ",data-len=8",
          // The guest reaches nothing outside QEMU; only bind:port reaches the guest's port 80.
          "-nic",
          "user,restrict=on,hostfwd=tcp:" + bind + ":" + std::to_string(port) +
              "-:" + std::to_string(DEVICE_PORT)};
}

enum class outcome { ready, refused, stopped, ended, forward_failed };

struct run_state {
  child_process qemu;
  std::deque<std::string> last;
  std::string refusal;
};

void remember(run_state& run, const std::string& line) {
  run.last.push_back(line);
  if (run.last.size() > LAST_LINES) run.last.pop_front();
}

// Relays QEMU's lines until the firmware's first word on the image, an end, or a stop.
outcome wait_for_boot(run_state& run, private_folder& folder) {
  for (std::string line;;) {
    const child_event e = next_child_event(run.qemu, &line);
    if (e == child_event::stop_asked) return outcome::stopped;
    if (e == child_event::output_ended) {
      for (const std::string& l : run.last)
        if (l.find(FORWARD_FAILED) != std::string::npos) return outcome::forward_failed;
      return outcome::ended;
    }
    relay(line);
    remember(run, line);
    const bool ready = starts_with(line, READY);
    if (!ready && !starts_with(line, REFUSED)) continue;
    // The firmware has run, so QEMU has read every file it loads: the copy can go.
    std::error_code ec;
    fs::remove_all(folder.path, ec);
    if (ready) return outcome::ready;
    run.refusal = line.substr(REFUSED.size());
    return outcome::refused;
  }
}

int ended_by_itself(run_state& run) {
  const child_exit how = wait_child(run.qemu);
  tell("kuv_web: QEMU stopped by itself (" + exit_text(how) + "); its last lines:");
  for (const std::string& l : run.last)
    tell("  " + printable_name(l));
  return STATUS_FAILED;
}

}  // namespace

int run_device(const device_options& options) {
  const std::string shown = printable_name(options.image);
  if (const std::string missing = child_processes_missing(); !missing.empty()) {
    tell("kuv_web: " + missing);
    return STATUS_FAILED;
  }
  boost::system::error_code bad_address;
  const auto address = boost::asio::ip::make_address(options.bind, bad_address);
  if (bad_address || !address.is_v4()) {
    tell("kuv_web: --bind " + printable_name(options.bind) +
         ": QEMU forwards the device's port from an IPv4 address only, such as 127.0.0.1");
    return STATUS_USAGE;
  }
  private_folder folder;
  if (!make_private_folder(folder)) {
    tell("kuv_web: cannot make a folder of its own for the image's copy: " + last_error_text());
    return STATUS_FAILED;
  }
  const std::string copy = name_bytes(folder.path / "kuv_web.bin");
  std::uint64_t size = 0;
  if (const std::string why = copy_and_check(options.image, copy, &size); !why.empty())
    return fail(options.image, why);
  std::string looked;
  const std::string firmware = find_firmware(&looked);
  if (firmware.empty()) {
    tell("kuv_web: the device's firmware is not there (looked at " + looked +
         "): install the kuv-web package, or build the target net_firmware");
    return STATUS_FAILED;
  }
  const std::string qemu = find_on_path("qemu-system-arm");
  if (qemu.empty()) {
    tell("kuv_web: qemu-system-arm not found: install the Debian package qemu-system-arm");
    return STATUS_FAILED;
  }

  for (int attempt = 0;; ++attempt) {
    std::string why;
    const int port = reserve_port(options.bind, options.port, &why);
    if (port < 0) {
      tell("kuv_web: cannot listen on " + printable_name(serve_url(options.bind, options.port)) +
           ": " + printable_name(why));
      return STATUS_FAILED;
    }
    run_state run;
    if (const std::string failed =
            start_child(run.qemu, qemu, qemu_args(firmware, copy, size, options.bind, port));
        !failed.empty()) {
      tell("kuv_web: cannot start " + printable_name(qemu) + ": " + failed);
      return STATUS_FAILED;
    }
    const outcome boot = wait_for_boot(run, folder);
    if (boot == outcome::forward_failed && options.port == 0 && attempt + 1 < PORT_ATTEMPTS) {
      wait_child(run.qemu);
      continue;
    }
    if (boot == outcome::forward_failed) {
      wait_child(run.qemu);
      tell("kuv_web: cannot listen on " + printable_name(serve_url(options.bind, port)) +
           ": QEMU could not forward it; try --port 0");
      return STATUS_FAILED;
    }
    if (boot == outcome::ended) return ended_by_itself(run);
    if (boot == outcome::stopped) {
      stop_child(run.qemu);
      tell("stopped");
      return STATUS_OK;
    }
    if (boot == outcome::refused) {
      stop_child(run.qemu);
      return fail(options.image, "the device refused it: " + printable_name(run.refusal));
    }

    const std::string url = serve_url(options.bind, port);
    tell("serving " + shown + " at " + printable_name(url));
    tell("on the emulated MPS2-AN385 (Cortex-M3, lwIP's web server, QEMU " + printable_name(qemu) +
         "); the same files at " + printable_name(url) +
         "spi/ read through the firmware's callback; Ctrl-C stops");
    for (std::string line;;) {
      const child_event e = next_child_event(run.qemu, &line);
      if (e == child_event::stop_asked) break;
      if (e == child_event::output_ended) return ended_by_itself(run);
      relay(line);
      remember(run, line);
    }
    stop_child(run.qemu);
    tell("stopped");
    return STATUS_OK;
  }
}
