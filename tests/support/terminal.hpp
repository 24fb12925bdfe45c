// A program run on a pseudo-terminal of its own, as a player runs it in a terminal window:
// what it shows there, keys typed at it, and the terminal's settings as the program leaves
// them.
//
//   Terminal tty({programPath("lumo-cli"), "clean"}, env);
//   ASSERT_TRUE(tty.waitFor("[y/N] ")) << tty.shown;
//   tty.type("y\n");
//   EXPECT_EQ(tty.wait(), 0);
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/subprocess.hpp"

namespace quelta::testing {

class Terminal {
 public:
  // Starts argv[0] (a path) with exactly env, every signal unblocked, on a terminal of the
  // given width (0: one that tells no size).
  Terminal(const std::vector<std::string>& argv, const Environment& env, unsigned short columns = 0);
  // Kills a program that still runs.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Reads what the program shows until it contains text (or the timeout passes); true when
  // it does.
  bool waitFor(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void type(std::string_view keys);
  bool echoing() const;
  const termios& initial() const { return initial_; }
  termios current() const;
  pid_t pid() const { return pid_; }
  // The exit status (128 + the signal when one ended it); -1 when it runs on past the timeout.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Everything shown so far.
  std::string shown;

 private:
  // Takes what arrives within 50 ms.
  void drain();

  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  termios initial_{};
};

}  // namespace quelta::testing
