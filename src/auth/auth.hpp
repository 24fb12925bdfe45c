// Sign-in at the game's account service: the user name and password, with the two machine
// identifiers, are exchanged for a session (JSON over HTTPS). Refusals and failures are
// errors; Message turns any of them into the sentence shown to the player.
//
// Secrets: the password and the session token never appear in an error text; the request
// body is never quoted in one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "http/client.hpp"

namespace quelta::auth {

// What a sign-in sends.
struct Credentials {
  std::string Username;
  std::string Password;
  std::string HWID;
  std::string MACID;
};

// What a sign-in yields. Token is never empty after a successful Login; it goes to the game
// client and the heartbeat only. StoreTicket may be empty.
struct Session {
  std::string Token;
  int64_t AuthID = 0;
  std::string StoreTicket;
};

// The sign-in service. Login runs under ctx (the caller sets the deadline: 30 s in the play
// flow), keeps no state and may run on any thread. On failure the error is one of the
// sentinels below (or wraps one), or an error of the transfer itself (no connection, the
// context ended) returned as it came.
class Authenticator {
 public:
  virtual ~Authenticator() = default;
  virtual Result<Session> Login(const Context& ctx, const Credentials& credentials) = 0;
};

// Refusal codes of the service, and every other failure of the exchange (ErrServer).
extern const Error ErrBadCredentials;   // "auth: unknown user or wrong password"
extern const Error ErrBanned;           // "auth: account banned"
extern const Error ErrHardwareBanned;   // "auth: hardware or MAC banned"
extern const Error ErrEmailUnverified;  // "auth: email not verified"
extern const Error ErrInvestigation;    // "auth: account under investigation"
extern const Error ErrMaintenance;      // "auth: server in maintenance"
extern const Error ErrNotAuthorized;    // "auth: not authorized"
extern const Error ErrServer;           // "auth: server error"

// "auth: server error: " + detail, wrapping ErrServer: a failure of the exchange that is no
// refusal of the service.
Error serverError(std::string_view detail);

// The sentinel of a refusal code (compared exactly, case-sensitive); any other code, the
// empty one included, gives "auth: server error: unexpected code %q" (of an excerpt of the
// code) wrapping ErrServer.
Error errorForCode(std::string_view code);

// The sentence for the player: "" for no error; the sentence of the first sentinel the error
// is or wraps (in the order of the list above); "Could not reach the server." otherwise.
std::string Message(const Error& err);

// The request body: all four keys, always, in this order.
struct modernRequest {
  std::string Username, Password, HWID, MACID;
  template <class S, class V>
  static void describe(S& self, V& v) {
    v("username", self.Username);
    v("password", self.Password);
    v("hwid", self.HWID);
    v("macid", self.MACID);
  }
};

// The answer, read leniently: unknown keys ignored, absent ones empty or 0, keys matched
// without regard to letter case; a value of the wrong type fails the decode.
struct modernResponse {
  std::string Status, Code, Token;
  int64_t AuthID = 0;
  std::string StoreTicket;
  template <class S, class V>
  static void describe(S& self, V& v) {
    v("status", self.Status);
    v("code", self.Code);
    v("token", self.Token);
    v("authId", self.AuthID);
    v("storeTicket", self.StoreTicket);
  }
};

// Largest part of a sign-in answer that is read: the object must end within it.
inline constexpr int64_t MaxAnswerBytes = 8192;

// The outcome of a 200 answer's body (its first MaxAnswerBytes): the session, or the error
// for a body that is no answer object ("auth: server error: bad response body"), an "ok"
// without a token ("...: empty token") or a refusal (errorForCode). Whatever follows the
// object is ignored.
Result<Session> sessionFromAnswer(std::string_view body);

// The one implementation: a POST of modernRequest as compact JSON to Endpoint, with
// Content-Type and Accept "application/json", through Client (a shared API client when
// absent), under the caller's context and inside the client's own time limit.
// - An endpoint that does not begin with "https://" (any letter case) is refused before
//   anything is sent: "auth: server error: refusing to send credentials to non-HTTPS
//   endpoint %q".
// - Redirects are not followed (a redirected POST would carry the password along, even to
//   plain HTTP): a 3xx, like any status but 200, is "auth: server error: HTTP %d" after at
//   most 4096 bytes of the body were read and dropped.
// - The body of a 200 is judged by sessionFromAnswer. An error of the transfer itself, also
//   one in the middle of the answer (the context ended, the connection broke), comes back
//   unchanged.
class Modern : public Authenticator {
 public:
  Modern() = default;
  Modern(std::string endpoint, std::shared_ptr<http::Client> client)
      : Endpoint(std::move(endpoint)), Client(std::move(client)) {}

  std::string Endpoint;
  std::shared_ptr<http::Client> Client;

  Result<Session> Login(const Context& ctx, const Credentials& credentials) override;
};

}  // namespace quelta::auth
