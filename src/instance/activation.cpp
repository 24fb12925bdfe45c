#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "core/files.hpp"
#include "instance/held_lock.hpp"
#include "instance/instance.hpp"
#include "platform/platform.hpp"

namespace quelta::instance {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view request = "activate";
constexpr std::string_view answer = "ok\n";
constexpr size_t maxToken = 200;
constexpr size_t maxMessage = 256;
constexpr auto exchangeLimit = 1s;

std::string socketPath(const std::string& dir) { return files::join(dir, std::string(instanceName) + ".sock"); }

Result<sockaddr_un> addressOf(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return Unexpected(errorf("socket path too long: {}", path));
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads until a line end, maxMessage bytes, the peer's end or the deadline; what came is
// returned, or nothing when stop was signalled.
std::string readMessage(int conn, int stop, Clock::time_point deadline) {
  char buf[maxMessage];
  size_t have = 0;
  while (have < maxMessage) {
    pollfd fds[2] = {{conn, POLLIN, 0}, {stop, POLLIN, 0}};
    int ready = ::poll(fds, 2, msLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents != 0) return "";
    ssize_t n = ::read(conn, buf + have, maxMessage - have);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    if (std::memchr(buf, '\n', have) != nullptr) break;
  }
  return std::string(buf, have);
}

bool peerIsThisUser(int conn) {
  ucred peer{};
  socklen_t len = sizeof peer;
  return ::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::geteuid();
}

bool validToken(std::string_view token) {
  return token.size() <= maxToken &&
         std::ranges::all_of(token, [](char c) { return c > ' ' && c < 0x7f; });
}

// "activate\n", or "activate <token>\n": the token, "" for none; nothing for anything else.
std::optional<std::string> tokenOf(std::string_view message) {
  if (!message.starts_with(request) || !message.ends_with('\n')) return std::nullopt;
  message.remove_prefix(request.size());
  message.remove_suffix(1);
  if (message.empty()) return std::string();
  if (message.front() != ' ') return std::nullopt;
  message.remove_prefix(1);
  if (message.empty() || !validToken(message)) return std::nullopt;
  return std::string(message);
}

class Listener final : public ActivationListener {
 public:
  Listener(files::Fd sock, files::Fd stop, std::function<void(const std::string&)> handler)
      : sock_(std::move(sock)), stop_(std::move(stop)), handler_(std::move(handler)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~Listener() override {
    ::eventfd_write(stop_.get(), 1);
    thread_.join();
  }

 private:
  void serve() {
    while (true) {
      pollfd fds[2] = {{sock_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;  // only EINTR can end it early
      if (fds[1].revents != 0) return;
      files::Fd conn(::accept4(sock_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!conn) {
        // Out of descriptors, say: try again a little later instead of spinning.
        std::this_thread::sleep_for(100ms);
        continue;
      }
      if (peerIsThisUser(conn.get())) serveOne(conn.get());
    }
  }

  // The message must be exactly the request: a longer one, or one in pieces past the limit,
  // is cut off.
  void serveOne(int conn) {
    auto token = tokenOf(readMessage(conn, stop_.get(), Clock::now() + exchangeLimit));
    if (!token) return;
    handler_(*token);
    ::send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);  // the peer may have gone; nothing to do then
  }

  files::Fd sock_;
  files::Fd stop_;
  std::function<void(const std::string&)> handler_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<ActivationListener>> listenForActivation(std::function<void()> handler) {
  return listenForActivation([handler = std::move(handler)](const std::string&) { handler(); });
}

Result<std::unique_ptr<ActivationListener>> listenForActivation(
    std::function<void(const std::string& token)> handler) {
  std::string dir = heldLockDir();
  if (dir.empty()) return Unexpected(Error::make("activation: this process does not hold the launcher lock"));
  std::string path = socketPath(dir);
  auto addr = addressOf(path);
  if (!addr) return Unexpected(addr.error());
  files::Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return Unexpected(Error::system(errno, "socket", path));
  // A socket file left by a launcher that died; only the lock holder gets here, so no live
  // launcher listens on it.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Unexpected(Error::system(errno, "remove", path));
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return Unexpected(Error::system(errno, "bind", path));
  if (::listen(sock.get(), 8) != 0) return Unexpected(Error::system(errno, "listen", path));
  files::Fd stop(::eventfd(0, EFD_CLOEXEC));
  if (!stop) return Unexpected(Error::system(errno, "eventfd", path));
  return std::unique_ptr<ActivationListener>(new Listener(std::move(sock), std::move(stop), std::move(handler)));
}

bool activateRunning() { return activateRunning(""); }

bool activateRunning(std::string_view token) {
  if (!validToken(token)) token = "";  // the window comes forward all the same, where it may
  std::string message(request);
  if (!token.empty()) message.append(" ").append(token);
  message += '\n';
  auto dir = platform::runtimeDir();
  if (!dir) return false;
  auto addr = addressOf(socketPath(*dir));
  if (!addr) return false;
  auto deadline = Clock::now() + exchangeLimit;
  files::Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return false;
  // Bounds a connect that waits for room in a busy listener's queue, and the send.
  timeval limit{.tv_sec = 1, .tv_usec = 0};
  ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return false;
  if (::send(sock.get(), message.data(), message.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(message.size()))
    return false;
  std::string got;
  char buf[8];
  while (got.size() < answer.size()) {
    pollfd fd{sock.get(), POLLIN, 0};
    int ready = ::poll(&fd, 1, msLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::read(sock.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  return got == answer;
}

}  // namespace quelta::instance
