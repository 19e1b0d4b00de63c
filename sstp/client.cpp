#include "sstp/client.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/sockets.h"

namespace nomvex {
namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void AppendLine(std::string& out, std::string_view text) {
  for (char c : text)
    if (c != '\r' && c != '\n') out.push_back(c);
}

}  // namespace

int SstpStartup() { return platform::StartSockets() ? 1 : 0; }
void SstpCleanup() { platform::StopSockets(); }

int IsSstpHostRunning(uint16_t port) { return platform::LocalSstpHostRunning(port) ? 1 : 0; }

bool IsLocalServer(std::string_view server) {
  return server.empty() || server == "127.0.0.1" || server == "localhost";
}

uint16_t SstpPort(std::string_view text) {
  // strtol is atol with its overflow defined: clamped to the range of long.
  const long value = std::strtol(std::string(text).c_str(), nullptr, 10);
  if (value == 0) return 9801;
  return static_cast<uint16_t>(static_cast<unsigned long>(value));
}

std::string BuildSstpRequest(std::string_view sender, std::string_view script,
                             std::string_view option) {
  std::string r = "SEND SSTP/1.0\r\nSender: ";
  AppendLine(r, sender);
  r += "\r\nScript: ";
  AppendLine(r, script);
  r += "\\e\r\n";
  if (!option.empty()) {
    r += "Option: ";
    AppendLine(r, option);
    r += "\r\n";
  }
  r += "\r\n";
  return r;
}

bool ResolveIpv4(const std::string& host, uint32_t* address) {
  return platform::ResolveIpv4(host, *address);
}

bool ResolveWithin(const std::string& host, std::chrono::milliseconds bound, uint32_t* address,
                   ResolveFn resolve) {
  // getaddrinfo has no time limit of its own.  What the thread and its
  // caller share lives as long as the later of the two needs it.
  struct Lookup {
    std::mutex lock;
    std::condition_variable done_cv;
    bool done = false;
    bool found = false;
    uint32_t address = 0;
  };
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host, resolve] {
      uint32_t a = 0;
      const bool found = resolve(host, &a);
      std::lock_guard<std::mutex> hold(lookup->lock);
      lookup->found = found;
      lookup->address = a;
      lookup->done = true;
      lookup->done_cv.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    return false;  // no thread to be had: as a failed look-up, silently
  }
  std::unique_lock<std::mutex> hold(lookup->lock);
  if (!lookup->done_cv.wait_for(hold, bound, [&] { return lookup->done; }) || !lookup->found)
    return false;
  *address = lookup->address;
  return true;
}

int SendSstp(std::string_view server, std::string_view sender, std::string_view script,
             std::string_view option, std::string_view port_text,
             std::chrono::milliseconds bound, ResolveFn resolve) {
  const uint16_t port = SstpPort(port_text);
  if (IsLocalServer(server) && !IsSstpHostRunning(port)) return 0;
  const std::string host = server.empty() ? std::string("127.0.0.1") : std::string(server);

  platform::TcpConnection connection;
  if (!connection.Open()) return 0;
  uint32_t address;
  if (!platform::ParseIpv4(host, address) && !ResolveWithin(host, bound, &address, resolve))
    return 0;
  if (!connection.Connect(address, port, MsLeft(Clock::now() + bound))) return 0;

  // One send, as the protocol's peers expect.
  if (!connection.SendOnce(BuildSstpRequest(sender, script, option))) return 0;

  // Drain until the host closes, an error, or the bound.  The clock is
  // looked at on every round: a host that keeps sending always has data.
  const auto deadline = Clock::now() + bound;
  for (int left; (left = MsLeft(deadline)) > 0 && connection.DropSome(left);) {
  }
  return 1;
}

}  // namespace nomvex
