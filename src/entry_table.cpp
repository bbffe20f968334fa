// The entry table and the run state that every stage shares, and the run's console messages.
#include "main.h"

// Empty until reset_run gives it its first hundred records.
std::vector<fsdata_file> wh;
int fsdata_file_num = 0;
uint32 file_add_start = 0;
run_state run = {};

void reset_run() {
  write_behind_stop();
  discard_temp_file(run.image);
  wh.assign(TABLE_RECORDS, fsdata_file{});
  fsdata_file_num = 0;
  file_add_start = 0;
  run = run_state{};
}

void report(const char* message, bool is_failure) {
  std::fputs(message, stdout);
  std::fputc('\n', stdout);
  if (is_failure) run.failed = true;
}

void report_path(const char* format, const std::string& path, bool is_failure) {
  std::printf(format, printable_name(path).c_str());
  if (is_failure) run.failed = true;
}
