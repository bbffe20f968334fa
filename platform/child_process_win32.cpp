// Platform layer for Windows, child processes: not offered; the one caller (kuv_web device) runs
// QEMU on Linux, and says so here.
#include "child_process.h"

std::string child_processes_missing() {
  return "the emulated device runs on Linux: use kuv_web device from the Debian package";
}

std::string executable_path() {
  return "";
}

std::string find_on_path(const std::string&) {
  return "";
}

std::string start_child(child_process&, const std::string&, const std::vector<std::string>&) {
  return child_processes_missing();
}

child_event next_child_event(child_process&, std::string*) {
  return child_event::output_ended;
}

child_exit wait_child(child_process&) {
  return {};
}

child_exit stop_child(child_process&) {
  return {};
}
