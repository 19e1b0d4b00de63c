// A TCP connection for one request and its reply, and the look for a local
// SSTP host: where Winsock and POSIX sockets differ.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nomvex::platform {

// Winsock 1.1 is started before sockets are used and cleaned up after;
// POSIX sockets need neither.  StartSockets: false when it fails.
bool StartSockets();
void StopSockets();

// Whether an SSTP host runs on this machine.  Windows: its mutex "sakura"
// exists (opened, never created, and closed at once).  Linux: some socket
// of this machine listens on `port` (read from /proc/net/tcp and tcp6, so
// nothing is created and nothing is sent).
bool LocalSstpHostRunning(uint16_t port);

// An IPv4 address written in digits and dots, as inet_addr reads it, in
// network byte order; false for anything else (a host name).
bool ParseIpv4(const std::string& text, uint32_t& address);

// A host name's first IPv4 address, in network byte order.
bool ResolveIpv4(const std::string& host, uint32_t& address);

// One TCP connection, shut down both ways and closed when it goes.
class TcpConnection {
 public:
  TcpConnection() = default;
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // A socket for the connection; false when the system gives none.
  bool Open();
  // Connects to an address (network byte order), waiting at most `ms`.
  bool Connect(uint32_t address, uint16_t port, int ms);
  // All the bytes in one send; a short count is not retried.
  bool SendOnce(std::string_view bytes);
  // Waits at most `ms` for the peer, and reads and drops what came: false
  // once the peer has closed, on an error, or when nothing came in time.
  bool DropSome(int ms);

 private:
  intptr_t socket_ = -1;  // a SOCKET on Windows, whose "none" is also all ones
};

}  // namespace nomvex::platform
