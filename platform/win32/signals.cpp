// Console events (Ctrl+C, Ctrl+Break, closing, logging off) as signals.
#include <windows.h>

#include <csignal>

#include "platform/signals.h"

namespace nomvex::platform {
namespace {

// Holds the counter that the console handler writes to. The StopOnSignals constructor sets it and
// the destructor clears it, so outside that lifetime StopSignalCaught sees nullptr.
std::atomic<std::atomic<int>*> caught_by_handler{nullptr};

// Runs on a thread the system starts for the event. Ctrl+C and Ctrl+Break store SIGINT and every
// other event stores SIGTERM; returning TRUE tells Windows the event is handled.
BOOL WINAPI CatchConsoleEvent(DWORD event) {
  caught_by_handler.load(std::memory_order_relaxed)->store(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM,
                           std::memory_order_relaxed);
  return TRUE;
}

}  // namespace

StopOnSignals::StopOnSignals(std::atomic<int>& caught) {
  caught_by_handler = &caught;
  SetConsoleCtrlHandler(CatchConsoleEvent, TRUE);
}

StopOnSignals::~StopOnSignals() {
  SetConsoleCtrlHandler(CatchConsoleEvent, FALSE);
  caught_by_handler = nullptr;
}

// False when no StopOnSignals is alive or no event has been stored yet (still zero).
bool StopSignalCaught() {
  const std::atomic<int>* caught = caught_by_handler.load(std::memory_order_relaxed);
  return caught && caught->load(std::memory_order_relaxed) != 0;
}

}  // namespace nomvex::platform
