/*
 * Runs a program as the child of a forkpty and plays the person at the keyboard through the master
 * descriptor. Output reaches shown only while waitFor or wait polls through drain, so a test has
 * to call one of them before it looks at shown. The destructor kills and reaps the child unless
 * wait has already collected it.
 */
#include "support/terminal.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quelta::testing {

Terminal::Terminal(const std::vector<std::string>& argv, const Environment& env, unsigned short columns) {
  std::vector<std::string> vars;
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  winsize size{.ws_row = 24, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
  pid_ = ::forkpty(&master_, nullptr, nullptr, columns > 0 ? &size : nullptr);
  if (pid_ == 0) {
    std::vector<char*> cargs, cvars;
    for (const auto& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    for (auto& v : vars) cvars.push_back(v.data());
    cvars.push_back(nullptr);
    // A signal mask survives execve, so signals blocked in the test program would otherwise stay
    // blocked in the child.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(cargs[0], cargs.data(), cvars.data());
    ::_exit(127);
  }
  EXPECT_GT(pid_, 0) << "forkpty failed";
  ::tcgetattr(master_, &initial_);
}

Terminal::~Terminal() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

// Searches all of shown, so text that arrived before the call counts too.
bool Terminal::waitFor(std::string_view text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (shown.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) drain();
  return shown.find(text) != std::string::npos;
}

void Terminal::type(std::string_view keys) {
  EXPECT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

bool Terminal::echoing() const { return (current().c_lflag & ECHO) != 0; }

termios Terminal::current() const {
  termios now{};
  ::tcgetattr(master_, &now);
  return now;
}

int Terminal::wait(std::chrono::milliseconds timeout) {
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    // Reading while waiting keeps the child from blocking on a full terminal buffer.
    drain();
  }
  reaped_ = true;
  drain();
  // A child killed by SIGKILL (9) gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Terminal::drain() {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, 50) <= 0) return;
  char buf[4096];
  ssize_t n = ::read(master_, buf, sizeof buf);
  // On Linux the read fails with EIO once the child's side is closed; that adds nothing.
  if (n > 0) shown.append(buf, static_cast<size_t>(n));
}

}  // namespace quelta::testing
