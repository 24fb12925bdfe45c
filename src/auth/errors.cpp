/*
 * Turns the refusal codes of a sign-in answer into error kinds, and errors back into sentences for
 * the player. One table serves both directions: errorForCode finds a row by its exact code, and
 * Message walks the same rows asking whether the error is of that row's kind.
 */
#include <array>
#include <utility>

#include "auth/auth.hpp"
#include "core/text.hpp"

namespace quelta::auth {

const Error ErrBadCredentials = Error::make("auth: unknown user or wrong password", Category::Auth);
const Error ErrBanned = Error::make("auth: account banned", Category::Auth);
const Error ErrHardwareBanned = Error::make("auth: hardware or MAC banned", Category::Auth);
const Error ErrEmailUnverified = Error::make("auth: email not verified", Category::Auth);
const Error ErrInvestigation = Error::make("auth: account under investigation", Category::Auth);
const Error ErrMaintenance = Error::make("auth: server in maintenance", Category::Auth);
const Error ErrNotAuthorized = Error::make("auth: not authorized", Category::Auth);
const Error ErrServer = Error::make("auth: server error", Category::Auth);

namespace {

struct Refusal {
  std::string_view code;
  const Error* error;
  std::string_view sentence;
};

// In the order Message checks them.
const std::array<Refusal, 8>& refusals() {
  // Rows hold the addresses of the constants above, so an error made from a row is the very kind
  // that callers compare with.
  static const std::array<Refusal, 8> table = {{
      {"bad_credentials", &ErrBadCredentials, "Unknown user or wrong password."},
      {"banned", &ErrBanned, "This account is banned."},
      {"hardware_banned", &ErrHardwareBanned, "This machine is banned."},
      {"email_unverified", &ErrEmailUnverified, "Verify your email address before logging in."},
      {"investigation", &ErrInvestigation, "This account is under investigation."},
      {"maintenance", &ErrMaintenance, "The server is in maintenance. Please try again soon."},
      {"not_authorized", &ErrNotAuthorized, "This account is not authorized."},
      {"server_error", &ErrServer, "Server error. Please try again."},
  }};
  return table;
}

}  // namespace

Error errorForCode(std::string_view code) {
  for (const auto& r : refusals())
    if (r.code == code) return *r.error;
  // A code without a row becomes a server error that quotes an excerpt of it, so the player sees
  // the server_error sentence.
  return serverError("unexpected code " + quote(excerpt(code)));
}

Error serverError(std::string_view detail) {
  // The detail goes into the text, as in "auth: server error: empty token", while the wrapped
  // ErrServer keeps the kind recognisable.
  return Error::wrapping(ErrServer.text() + ": " + std::string(detail), ErrServer);
}

std::string Message(const Error& err) {
  if (!err) return "";
  for (const auto& r : refusals())
    if (is(err, *r.error)) return std::string(r.sentence);
  // Errors of no kind in the table end here, such as those Modern::Login passes on unchanged when
  // sending fails.
  return "Could not reach the server.";
}

}  // namespace quelta::auth
