// Announcing start, exit and examined numbers to an SSTP host, with scripts
// made from the templates of sstp.ini.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "sstp/settings.h"

namespace nomvex {

enum NotifyKind : int { kNotifyStart = 1, kNotifyExit = 2, kNotifyKnown = 3, kNotifyUnknown = 4 };

// The four boxes of the main window as the user sees them (code page 932).
struct BoxTexts {
  std::string TelType, TelNo, Com, Where;
};

// The script of a kind, or empty when nothing is to be sent.  Kinds 3 and 4
// fill the first "$$N$$", then "$$C$$", then "$$W$$", each searched in the
// script as the step before left it.
std::string BuildScript(int kind, const SstpSettings& settings, const BoxTexts& boxes);

// Reads sstp.ini afresh (SstpSettingsPath) and sends the script of `kind`,
// silently.
void NotifySstp(int kind, const BoxTexts& boxes, const std::string& exe_dir);

// NotifySstp on a thread of its own, one notification after another in the
// order posted, so that a slow host or resolver never holds up the window.
// Each step of a notification keeps its bound (kSstpBound).
class SstpNotifier {
 public:
  SstpNotifier() = default;
  SstpNotifier(const SstpNotifier&) = delete;
  SstpNotifier& operator=(const SstpNotifier&) = delete;
  // What is still waiting is dropped; one being sent ends on its own.
  ~SstpNotifier();
  // Returns at once; the settings are read when the notification is sent.
  void Post(int kind, const BoxTexts& boxes, const std::string& exe_dir);
  // Waits until every notification posted has been sent, for at most
  // `bound`: true when they all were.
  bool Finish(std::chrono::milliseconds bound);

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
};

}  // namespace nomvex
