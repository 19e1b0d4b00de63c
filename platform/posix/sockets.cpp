// TCP through POSIX sockets; a local host is one that listens on the port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/sockets.h"

namespace nomvex::platform {
namespace {

// Scans a /proc/net TCP table for a socket in state 0A (listening) whose local address ends in
// `port`, written in hex after the last colon, so port 9801 appears as ":2649". A file that cannot
// be read gives false.
bool ListensOn(const char* proc_file, uint16_t port) {
  std::ifstream in(proc_file);
  std::string line;
  std::getline(in, line);  // the header
  char local[128], remote[128], state[8];
  while (std::getline(in, line)) {
    // %*s skips the slot column, and the widths keep each field inside its buffer.
    if (std::sscanf(line.c_str(), "%*s %127s %127s %7s", local, remote, state) != 3) continue;
    const char* colon = std::strrchr(local, ':');
    if (colon && std::strcmp(state, "0A") == 0 &&
        std::strtoul(colon + 1, nullptr, 16) == port)
      return true;
  }
  return false;
}

}  // namespace

bool StartSockets() { return true; }
void StopSockets() {}

bool LocalSstpHostRunning(uint16_t port) {
  return ListensOn("/proc/net/tcp", port) || ListensOn("/proc/net/tcp6", port);
}

bool ParseIpv4(const std::string& text, uint32_t& address) {
  address = inet_addr(text.c_str());
  return address != INADDR_NONE;
}

bool ResolveIpv4(const std::string& host, uint32_t& address) {
  struct addrinfo hints {}, *found = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  // Only the first answer is taken, and its address stays in network byte order.
  address = reinterpret_cast<struct sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return true;
}

TcpConnection::~TcpConnection() {
  if (socket_ < 0) return;
  shutdown(static_cast<int>(socket_), SHUT_RDWR);
  close(static_cast<int>(socket_));
}

bool TcpConnection::Open() {
  socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return socket_ >= 0;
}

bool TcpConnection::Connect(uint32_t address, uint16_t port, int ms) {
  const int fd = static_cast<int>(socket_);
  struct sockaddr_in addr {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = address;
  // Non-blocking, then a wait for the connection to complete.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) return true;
  struct pollfd p {fd, POLLOUT, 0};
  int err = 0;
  socklen_t len = sizeof err;
  // Any connect error other than EINPROGRESS fails at once; otherwise the wait ends after `ms`
  // milliseconds, and SO_ERROR tells whether the pending connect worked.
  return errno == EINPROGRESS && poll(&p, 1, ms) == 1 &&
         getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

bool TcpConnection::SendOnce(std::string_view bytes) {
  // With MSG_NOSIGNAL a closed peer gives an error instead of SIGPIPE, and a single send may leave
  // part of `bytes` unsent.
  return send(static_cast<int>(socket_), bytes.data(), bytes.size(), MSG_NOSIGNAL) >= 0;
}

bool TcpConnection::DropSome(int ms) {
  const int fd = static_cast<int>(socket_);
  struct pollfd p {fd, POLLIN, 0};
  // True while the peer still sends or the read was interrupted. False on timeout, end of stream
  // or error; each call throws away up to 200 bytes.
  if (poll(&p, 1, ms) != 1) return false;
  char buf[200];
  const ssize_t n = recv(fd, buf, sizeof buf, 0);
  return n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN));
}

}  // namespace nomvex::platform
