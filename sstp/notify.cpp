/*
 * Turns the templates of sstp.ini and the main window's box texts into SSTP scripts, and sends
 * them either at once (NotifySstp) or through SstpNotifier's worker thread. Post creates a shared
 * Queue and a detached thread on first use, then appends items. Work takes them one at a time in
 * posting order and sends each with the lock released. Finish and the destructor go through the
 * same lock and condition variable: Finish waits for an empty queue with nothing in flight, and
 * the destructor closes the queue so the thread ends.
 */
#include "sstp/notify.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "sstp/client.h"

namespace nomvex {
namespace {

// Only the first occurrence is replaced; a script without the placeholder comes back unchanged.
void ReplaceFirst(std::string& script, std::string_view placeholder, const std::string& value) {
  size_t at = script.find(placeholder);
  if (at != std::string::npos) script.replace(at, placeholder.size(), value);
}

}  // namespace

std::string BuildScript(int kind, const SstpSettings& s, const BoxTexts& boxes) {
  // Any value other than 1, such as 2 or a missing key's 0, turns every kind off.
  if (s.UseSSTP != 1) return {};
  switch (kind) {
    case kNotifyStart:
      return s.SendStrOnStart;
    case kNotifyExit:
      return s.SendStrOnExit;
    case kNotifyKnown:
    case kNotifyUnknown: {
      std::string script = kind == kNotifyKnown ? s.SendStr1 : s.SendStr2;
      // The two boxes are always joined by "-": TelType "A" and TelNo "0312" give "A-0312", and
      // two empty boxes still give "-".
      ReplaceFirst(script, "$$N$$", boxes.TelType + "-" + boxes.TelNo);
      ReplaceFirst(script, "$$C$$", boxes.Com);
      ReplaceFirst(script, "$$W$$", boxes.Where);
      return script;
    }
    default:
      return {};
  }
}

void NotifySstp(int kind, const BoxTexts& boxes, const std::string& exe_dir) {
  SstpSettings settings = ReadSstpSettings(SstpSettingsPath(exe_dir));
  std::string script = BuildScript(kind, settings, boxes);
  // An empty script comes from notifications being off, an unknown kind or an empty template; in
  // each case sockets are never started.
  if (script.empty()) return;
  SstpStartup();
  SendSstp(settings.Server, "Nomvex", script, settings.Option, settings.Port);
  SstpCleanup();
}

// Shared by the notifier and its thread, which may outlive it by one
// notification's bound.
struct SstpNotifier::Queue {
  struct Item {
    int kind;
    BoxTexts boxes;
    std::string exe_dir;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Item> waiting;
  bool sending = false;
  bool closed = false;

  void Work() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      changed.wait(hold, [this] { return closed || !waiting.empty(); });
      if (waiting.empty()) return;  // closed
      Item item = std::move(waiting.front());
      waiting.pop_front();
      // Set before the lock is dropped, so Finish cannot see an empty queue while this item is
      // still to be sent.
      sending = true;
      hold.unlock();
      NotifySstp(item.kind, item.boxes, item.exe_dir);
      hold.lock();
      sending = false;
      // Finish waits on this same variable, so notify_one could wake only the worker.
      changed.notify_all();
    }
  }
};

SstpNotifier::~SstpNotifier() {
  if (!queue_) return;
  std::lock_guard<std::mutex> hold(queue_->lock);
  queue_->closed = true;
  // The item in flight is sent without the lock and still finishes; the worker then sees closed
  // with an empty queue and returns.
  queue_->waiting.clear();
  queue_->changed.notify_all();
}

void SstpNotifier::Post(int kind, const BoxTexts& boxes, const std::string& exe_dir) {
  if (!queue_) {
    // Created on the first Post only, so a notifier that never posts has no thread, and Finish
    // returns true at once.
    queue_ = std::make_shared<Queue>();
    // Never joined: at exit a host that does not answer is waited for no
    // longer than Finish's bound.
    try {
      // The lambda holds its own shared_ptr, so the Queue outlives the notifier for as long as
      // Work runs.
      std::thread([queue = queue_] { queue->Work(); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: sent here, as a notification always was.
      queue_.reset();
      NotifySstp(kind, boxes, exe_dir);
      return;
    }
  }
  std::lock_guard<std::mutex> hold(queue_->lock);
  queue_->waiting.push_back({kind, boxes, exe_dir});
  queue_->changed.notify_all();
}

bool SstpNotifier::Finish(std::chrono::milliseconds bound) {
  if (!queue_) return true;
  std::unique_lock<std::mutex> hold(queue_->lock);
  // The predicate is checked under the lock. The result is false when the bound runs out with an
  // item waiting or being sent.
  return queue_->changed.wait_for(hold, bound, [this] {
    return queue_->waiting.empty() && !queue_->sending;
  });
}

}  // namespace nomvex
