#include "app/play.hpp"

#include "app/app.hpp"

namespace quelta::app {

std::string SignInFailureText(const Error& err) { return auth::Message(err); }

std::string RefusalText(const Error& err, const std::string& account) {
  if (is(err, ErrAlreadyPlaying)) return account + " is already playing.";
  if (is(err, ErrClientRunning)) return "The game is already running.";
  return err.text();
}

std::string LaunchFailureText(const Error& err) { return "Could not start the game: " + err.text(); }

std::string StartedText(const std::string& account, bool multi) {
  if (multi) return account + " is in game. Sign in again to play another account.";
  return "Playing - close the game to play again.";
}

}  // namespace quelta::app
