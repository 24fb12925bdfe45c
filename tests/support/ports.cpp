/*
 * Binds a socket to port 0 of the loopback address, so that the kernel picks a free port, and
 * reads the number back.
 */
#include "support/ports.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>

#include "core/files.hpp"

namespace quelta::testing {

sockaddr_in loopbackAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

Result<int> unusedLoopbackPort() {
  files::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr = loopbackAddress();
  socklen_t len = sizeof addr;
  // bind leaves addr as it was, with port 0; getsockname fills in the chosen port, in network byte
  // order.
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return Unexpected(Error::system(errno, "bind", "127.0.0.1"));
  }
  return ntohs(addr.sin_port);
}

}  // namespace quelta::testing
