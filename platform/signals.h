// What would end the process mid-run, turned into a request to stop, so that
// the run cleans up: signals on POSIX, console events on Windows.
#pragma once

#include <atomic>

namespace nomvex::platform {

// While it lives, SIGINT, SIGTERM, SIGHUP and SIGPIPE store their number
// in `caught` instead of ending the process; a signal that was ignored stays
// ignored (nohup, background jobs), and a read or write waiting on a
// terminal or pipe returns.  Windows has no such signals: Ctrl+C and
// Ctrl+Break in the console stand for SIGINT, closing the console or ending
// the session for SIGTERM.  One at a time.
class StopOnSignals {
 public:
  explicit StopOnSignals(std::atomic<int>& caught);
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;
};

// Whether such a signal or event has come while a StopOnSignals lives: a
// read or a write it interrupted then gives up (EINTR) instead of trying
// again.
bool StopSignalCaught();

}  // namespace nomvex::platform
