/*
 * Lets a generated shell script and a server thread talk through two FIFOs: the script writes its
 * arguments to the request FIFO, then blocks on the reply FIFO until the thread sends a line with
 * the exit code. The thread takes one request at a time, records it and then answers. The mutex
 * covers the recorded calls and the stop flag, which the test's thread shares with the server.
 */
#include "support/elevation_broker.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/subprocess.hpp"

namespace quelta::testing {

namespace {

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Each NUL ends one argument, so "a\0\0b\0" gives "a", "" and "b"; text after the last NUL is
// dropped.
std::vector<std::string> splitNul(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\0') continue;
    out.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

}  // namespace

ElevationBroker::ElevationBroker(Answer answer) : answer_(answer) {
  ::chmod(dir_.path().c_str(), 0755);
  request_ = dir_.file("request");
  reply_ = dir_.file("reply");
  // The umask cuts the mode given to mkfifo, so chmod sets it again in full.
  for (const auto& fifo : {request_, reply_}) {
    ::mkfifo(fifo.c_str(), 0666);
    ::chmod(fifo.c_str(), 0666);
  }
  program_ = dir_.write(
      "pkexec",
      fmt::format("#!/bin/sh\nprintf '%s\\0' \"$@\" > '{}'\nread code < '{}'\nexit \"$code\"\n",
                  request_, reply_));
  ::chmod(program_.c_str(), 0755);
  // Comes last, because serve() opens the FIFOs at once.
  server_ = std::thread([this] { serve(); });
}

ElevationBroker::~ElevationBroker() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  // Opening the request for writing releases the server's open; the empty request ends it.
  int fd = ::open(request_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  server_.join();
}

std::vector<std::vector<std::string>> ElevationBroker::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

int ElevationBroker::answer(const std::vector<std::string>& args) {
  switch (answer_) {
    case Answer::Decline:
      return 126;
    case Answer::NotAuthorised:
      return 127;
    case Answer::Run:
      break;
  }
  if (args.empty()) return 127;
  return Subprocess::run(args, {{"PATH", "/usr/bin:/bin"}}).exitCode;
}

void ElevationBroker::serve() {
  for (;;) {
    int in = ::open(request_.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    // The request has no length: it ends when the script's printf closes its side of the FIFO.
    std::string request = readAll(in);
    ::close(in);
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    auto args = splitNul(request);
    {
      std::lock_guard lock(mu_);
      // Recorded before the reply goes out, so a test that has seen the script exit finds its call
      // in calls().
      calls_.push_back(args);
    }
    int code = answer(args);
    int out = ::open(reply_.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) return;
    std::string line = fmt::format("{}\n", code);
    if (::write(out, line.data(), line.size()) < 0) {
      // The script went away; it gets no answer.
    }
    ::close(out);
  }
}

}  // namespace quelta::testing
