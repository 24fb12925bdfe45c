// The play use case's sentences: what the window and `lumo-cli play` both tell the player
// while an account signs in, is refused a client or starts one. The front ends show them as
// they stand (the window in its message line, lumo-cli one a line).
#pragma once

#include <string>

#include "auth/auth.hpp"
#include "core/error.hpp"

namespace quelta::app {

// A sign-in's answer, under the name the front ends use.
using Session = auth::Session;

inline constexpr const char* CheckingCredentialsText = "Checking credentials...";
inline constexpr const char* SignedInText = "Signed in - launching Lumo Quelta...";

// The sentence for a sign-in that failed.
std::string SignInFailureText(const Error& err);
// Why account may not start a client now: the reservation's or the launch's refusal.
std::string RefusalText(const Error& err, const std::string& account);
// The sentence for a launch that failed for any reason but a refusal.
std::string LaunchFailureText(const Error& err);
// What is said once account's client started; multi when several clients may run at once.
std::string StartedText(const std::string& account, bool multi);

}  // namespace quelta::app
