// Write-behind for the image: the helper thread's loop, one step of writeback at a time.
#include "write_behind.h"

#include <system_error>

#include "writeback.h"

namespace {

// Writeback is started in steps this large, so that small files do not cost a system call each.
constexpr uint64 WRITE_BEHIND_STEP = uint64{8} * 1024 * 1024;
constexpr uint64 PAGE_MASK = ~uint64{4095};

void run_helper(write_behind& w) {
  uint64 started = 0;
  for (;;) {
    uint64 upto = 0;
    {
      // Whole pages only: the page still being filled would otherwise be written twice.
      std::unique_lock<std::mutex> hold(w.lock);
      w.wake.wait(hold, [&] { return w.stopping || (w.wanted & PAGE_MASK) > started; });
      if (w.stopping) return;
      upto = w.wanted & PAGE_MASK;
    }
    // One step at a time, so that stopping never waits for more than one step on a slow disk.
    if (upto - started > WRITE_BEHIND_STEP) upto = started + WRITE_BEHIND_STEP;
    (void)start_writeback(w.file, started, upto);
    started = upto;
  }
}

}  // namespace

write_behind::~write_behind() {
  write_behind_stop(*this);
}

void write_behind_start(write_behind& w, FILE* file) {
  write_behind_stop(w);
  // Where the system writes behind by itself, no helper is needed.
  if (!start_writeback(file, 0, 0)) return;
  w.wanted = 0;
  w.stopping = false;
  w.told = 0;
  w.file = file;
  try {
    w.helper = std::thread(run_helper, std::ref(w));
  } catch (const std::system_error&) {
    w.file = nullptr;
  }
}

void write_behind_to(write_behind& w, uint64 offset) {
  if (!w.helper.joinable() || offset < w.told + WRITE_BEHIND_STEP) return;
  w.told = offset;
  {
    const std::lock_guard<std::mutex> hold(w.lock);
    w.wanted = offset;
  }
  w.wake.notify_one();
}

void write_behind_stop(write_behind& w) {
  if (!w.helper.joinable()) return;
  {
    const std::lock_guard<std::mutex> hold(w.lock);
    w.stopping = true;
  }
  w.wake.notify_one();
  w.helper.join();
}
