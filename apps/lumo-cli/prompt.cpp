#include "prompt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/files.hpp"

namespace lumo_cli {

using namespace quelta;

const Error ErrNoTerminal = Error::make("no terminal to ask on");

namespace {

constexpr size_t MaxAnswer = 4096;

// Switches echo off for its lifetime and puts the saved settings back when it ends.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    quiet.c_lflag |= ECHONL;
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void chompLineEnd(std::string& line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

// One line from the terminal, or ctx's error as soon as ctx ends (a pipe wakes the poll).
Result<std::string> readLine(const Context& ctx, int tty) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
    return Unexpected(Error::system(errno, "pipe", "/dev/tty"));
  files::Fd wakeRead(wake[0]);
  // The callback may still run on the cancelling thread after this returns, so it keeps the
  // write end open for itself.
  auto wakeWrite = std::make_shared<files::Fd>(wake[1]);
  auto registration = ctx.onDone([wakeWrite] {
    char b = 1;
    // One byte wakes the poll; a pipe too full to take it has a wake-up pending already.
    [[maybe_unused]] ssize_t n = ::write(wakeWrite->get(), &b, 1);
  });
  std::string line;
  char buf[512];
  while (line.size() <= MaxAnswer) {
    pollfd fds[2] = {{tty, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Unexpected(Error::system(errno, "poll", "/dev/tty"));
    }
    if (fds[1].revents != 0) return Unexpected(ctx.err());
    ssize_t n = ::read(tty, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return Unexpected(Error::system(errno, "read", "/dev/tty"));
    if (n == 0) return line;  // end of input (Ctrl-D)
    line.append(buf, static_cast<size_t>(n));
    if (line.find('\n') != std::string::npos) {
      line.resize(line.find('\n') + 1);
      chompLineEnd(line);
      return line;
    }
  }
  return Unexpected(errorf("answer longer than {} bytes", MaxAnswer));
}

}  // namespace

Result<std::string> askTerminal(const Context& ctx, const std::string& question, bool echo) {
  files::Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty) return Unexpected(ErrNoTerminal);
  // Echo goes off before the question shows, so nothing typed at once appears.
  std::optional<EchoOff> quiet;
  if (!echo) quiet.emplace(tty.get());
  writeAll(tty.get(), question);
  auto line = readLine(ctx, tty.get());
  quiet.reset();
  // An answered question ended its line with the typed line end; an interrupted one ends it here.
  if (!line) writeAll(tty.get(), "\n");
  return line;
}

Result<std::vector<std::string>> linesOfStdin(size_t count, size_t maxBytes) {
  std::vector<std::string> lines(count);
  std::string pending;  // read past the current line
  bool ended = false;
  for (size_t i = 0; i < count; ++i) {
    std::string& line = lines[i];
    line = std::move(pending);
    pending.clear();
    char buf[512];
    while (line.find('\n') == std::string::npos && line.size() <= maxBytes + 2 && !ended) {
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Unexpected(Error::system(errno, "read", "standard input"));
      if (n == 0) ended = true;
      line.append(buf, static_cast<size_t>(n));
    }
    if (auto lf = line.find('\n'); lf != std::string::npos) {
      pending = line.substr(lf + 1);
      line.resize(lf + 1);
    }
    chompLineEnd(line);
    if (line.size() > maxBytes) {
      if (i == 0) return Unexpected(errorf("the first line of standard input is longer than {} bytes", maxBytes));
      return Unexpected(errorf("line {} of standard input is longer than {} bytes", i + 1, maxBytes));
    }
  }
  return lines;
}

Result<std::string> firstLineOfStdin(size_t maxBytes) {
  auto lines = linesOfStdin(1, maxBytes);
  if (!lines) return Unexpected(lines.error());
  return std::move(lines->front());
}

}  // namespace lumo_cli
