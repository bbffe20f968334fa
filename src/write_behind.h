// Write-behind for the image: a helper thread, owned by the writer, asks the system to start
// writing out what the writer has handed over so far, so that the disk works while the copy
// goes on rather than all at once when the image is renamed into place.
#ifndef KUV_WEB_WRITE_BEHIND_H
#define KUV_WEB_WRITE_BEHIND_H

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "image_format.h"

// The writer's one helper. It is started with the file and stopped before the writer returns,
// so it never runs on into the next stage; its destructor stops it too, on any way out.
struct write_behind {
  write_behind() = default;
  write_behind(const write_behind&) = delete;
  write_behind& operator=(const write_behind&) = delete;
  ~write_behind();

  std::mutex lock;
  std::condition_variable wake;
  uint64 wanted = 0;  // everything before it has reached the file or its stdio buffer; only grows
  bool stopping = false;
  uint64 told = 0;  // the writer's side: the offset it last told the helper
  FILE* file = nullptr;
  std::thread helper;
};

// Starts the helper for `file`, written front to back from its start. Where no thread can be
// started, the writer goes on without one: it is only an optimisation.
void write_behind_start(write_behind& w, FILE* file);
// The writer has handed over everything before `offset`; the helper is woken once a whole step
// more has come, so that small files do not cost a wake each.
void write_behind_to(write_behind& w, uint64 offset);
// Stops the helper, waiting for at most the one step it is starting. What it has not started is
// written when the file is renamed or closed.
void write_behind_stop(write_behind& w);

#endif
