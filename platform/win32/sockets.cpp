// TCP through Winsock; a local host is one that holds its mutex.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "platform/sockets.h"

namespace nomvex::platform {
namespace {

// Socket handles are kept as intptr_t in the interface; this turns one back into a SOCKET.
SOCKET Handle(intptr_t s) { return static_cast<SOCKET>(s); }

}  // namespace

bool StartSockets() {
  WSADATA data;
  // Returns false if Winsock could not be started; StopSockets undoes a successful start through
  // WSACleanup.
  return WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

void StopSockets() { WSACleanup(); }

// The port is ignored: the answer rests only on whether the named mutex can be opened, and the
// handle is closed again at once.
bool LocalSstpHostRunning(uint16_t) {
  HANDLE mutex = OpenMutexA(0x1F0001, FALSE, "sakura");
  if (!mutex) return false;
  CloseHandle(mutex);
  return true;
}

bool ParseIpv4(const std::string& text, uint32_t& address) {
  address = inet_addr(text.c_str());  // (a long in Winsock)
  return address != INADDR_NONE;
}

bool ResolveIpv4(const std::string& host, uint32_t& address) {
  struct addrinfo hints {}, *found = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  // Only the first address found is used, and it stays in network byte order as the system returns
  // it.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  address = reinterpret_cast<struct sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return true;
}

TcpConnection::~TcpConnection() {
  // An invalid handle has nothing to shut down or close.
  if (Handle(socket_) == INVALID_SOCKET) return;
  shutdown(Handle(socket_), SD_BOTH);
  closesocket(Handle(socket_));
}

bool TcpConnection::Open() {
  socket_ = static_cast<intptr_t>(socket(AF_INET, SOCK_STREAM, 0));
  return Handle(socket_) != INVALID_SOCKET;
}

bool TcpConnection::Connect(uint32_t address, uint16_t port, int ms) {
  const SOCKET s = Handle(socket_);
  struct sockaddr_in addr {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = address;
  // Non-blocking, then a wait for the connection to complete.
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
  // A zero return means the connection completed at once, without waiting.
  if (connect(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) return true;
  WSAPOLLFD p{s, POLLOUT, 0};
  int err = 0;
  int len = sizeof err;
  // Success needs a connect that is pending rather than failed, the socket writable within ms
  // milliseconds, and no error left on it (SO_ERROR zero). A timeout or a refusal gives false. The
  // socket stays non-blocking afterwards, and SendOnce and DropSome work on it that way.
  return WSAGetLastError() == WSAEWOULDBLOCK && WSAPoll(&p, 1, ms) == 1 &&
         getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err == 0;
}

bool TcpConnection::SendOnce(std::string_view bytes) {
  // One send call: true even if only part of the bytes went out, false only on SOCKET_ERROR.
  return send(Handle(socket_), bytes.data(), static_cast<int>(bytes.size()), 0) >= 0;
}

// Waits up to ms for incoming data and discards up to 200 bytes of it. True while the peer may
// still send; false on a timeout, a closed connection (recv gives 0) or an error.
bool TcpConnection::DropSome(int ms) {
  const SOCKET s = Handle(socket_);
  WSAPOLLFD p{s, POLLIN, 0};
  if (WSAPoll(&p, 1, ms) != 1) return false;
  char buf[200];
  const int n = recv(s, buf, sizeof buf, 0);
  return n > 0 || (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK);
}

}  // namespace nomvex::platform
