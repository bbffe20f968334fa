// Platform layer, child processes: a program started with its output read line by line, stopped
// when this process is asked to stop (Ctrl-C), and never left running after this process ends.
// child_process_posix.cpp and child_process_win32.cpp implement it. Not named process.h: on
// Windows that name is the C library's (_beginthreadex, which Boost.Asio includes), and this
// folder is on the include path.
#ifndef KUV_WEB_PLATFORM_CHILD_PROCESS_H
#define KUV_WEB_PLATFORM_CHILD_PROCESS_H

#include <cstdint>
#include <string>
#include <vector>

// Empty where child processes can be run as below; otherwise why not, in one line.
std::string child_processes_missing();
// The path of the running program, or empty when the system does not tell it.
std::string executable_path();
// The program `name` as found in the folders of PATH, or empty.
std::string find_on_path(const std::string& name);

struct child_process {
  std::intptr_t pid = -1;
  std::intptr_t output = -1;  // the read end of its standard output and standard error
  std::string pending;        // what was read of a line that has not ended yet
};

// Starts `program` (a path) with `args`: standard input the null device, standard output and
// standard error on one pipe, in a process group of its own (so that Ctrl-C at a terminal
// reaches this process only, which then stops the child), ended by the system if this process
// dies first. From here until the child is waited for, the stop signals (SIGINT, SIGTERM,
// SIGHUP) no longer end this process but are told by next_child_event. Empty, or why the
// program could not be started.
std::string start_child(child_process& child, const std::string& program,
                        const std::vector<std::string>& args);

enum class child_event {
  line,          // a whole line of the child's output, in *line without its line end
  output_ended,  // the child closed its output: it has ended, or is ending
  stop_asked     // this process was asked to stop
};
// Waits for whichever comes first, without a time limit.
child_event next_child_event(child_process& child, std::string* line);

// How a child ended.
struct child_exit {
  bool exited = false;  // by itself, with `code`; otherwise ended by `signal`
  int code = 0;
  int signal = 0;
};
// "exit status 1" or "ended by signal 9".
std::string exit_text(const child_exit& e);
// Waits for the child to end.
child_exit wait_child(child_process& child);
// Ends the child's process group (SIGTERM) and waits for the child.
child_exit stop_child(child_process& child);

#endif
