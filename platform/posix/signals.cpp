// Signals caught with sigaction, without SA_RESTART.
#include <signal.h>

#include <iterator>

#include "platform/signals.h"

namespace nomvex::platform {
namespace {

// Where the handler stores; set before the handler is installed, and
// cleared once it is gone.  Only lock-free atomics may be used from a
// signal handler.
std::atomic<std::atomic<int>*> caught_by_handler{nullptr};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::atomic<int>*>::is_always_lock_free);

extern "C" void CatchSignal(int signal) {
  caught_by_handler.load(std::memory_order_relaxed)->store(signal, std::memory_order_relaxed);
}

// SIGPIPE: the reader of a pipe being written went away.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
struct sigaction previous[std::size(kSignals)];
bool installed[std::size(kSignals)] = {};

}  // namespace

StopOnSignals::StopOnSignals(std::atomic<int>& caught) {
  caught_by_handler = &caught;
  struct sigaction catcher {};
  catcher.sa_handler = CatchSignal;
  sigemptyset(&catcher.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    installed[i] = sigaction(kSignals[i], nullptr, &previous[i]) == 0 &&
                   previous[i].sa_handler != SIG_IGN &&
                   sigaction(kSignals[i], &catcher, nullptr) == 0;
  }
}

StopOnSignals::~StopOnSignals() {
  for (size_t i = 0; i < std::size(kSignals); ++i)
    if (installed[i]) sigaction(kSignals[i], &previous[i], nullptr);
  caught_by_handler = nullptr;
}

bool StopSignalCaught() {
  const std::atomic<int>* caught = caught_by_handler.load(std::memory_order_relaxed);
  return caught && caught->load(std::memory_order_relaxed) != 0;
}

}  // namespace nomvex::platform
