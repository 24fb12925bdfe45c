// The play use case: one account's press of PLAY, which the window and `lumo-cli play` both
// drive. The steps, each in its file:
//   reserve      Clients::Reserve (clients.cpp): one client per account, one in all unless multi
//   sign in      App::Login (app.cpp) under SignInLimit, the password wiped after it
//   launch       App::Play (launch.cpp): the client checked against the manifest, started, its
//                heartbeat (heartbeat.cpp) and watcher registered
//   watch        Clients (clients.cpp): OnExit and OnChange as each client ends
// The front ends render the steps and the outcome; every sentence a player reads of them is
// written here (play.cpp).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/clients.hpp"
#include "app/sentences.hpp"
#include "auth/auth.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace quelta::app {

class App;

// A sign-in's answer, under the name the front ends use.
using Session = auth::Session;

// The deadline of one sign-in.
inline constexpr std::chrono::seconds SignInLimit{30};

inline constexpr const char* CheckingCredentialsText = sentences::CheckingCredentials;
inline constexpr const char* SignedInText = sentences::SignedIn;

// The sentence for a sign-in that failed.
std::string SignInFailureText(const Error& err);
// Why account may not start a client now: the reservation's or the launch's refusal.
std::string RefusalText(const Error& err, const std::string& account);
// The sentence for a launch that failed for any reason but a refusal.
std::string LaunchFailureText(const Error& err);
// What is said once account's client started; multi when several clients may run at once.
std::string StartedText(const std::string& account, bool multi);

// Signs account in under SignInLimit (within ctx) and wipes the password; the session, or
// the sign-in's error (SignInFailureText gives its sentence).
Result<Session> SignIn(App& a, const Context& ctx, const std::string& account, std::string password);

// Where a press of PLAY has got to; each comes with the sentence to show.
enum class PlayStep {
  SigningIn,  // CheckingCredentialsText
  Launching,  // SignedInText: from here on the process must not end before the outcome
};

struct PlayOutcome {
  enum class Kind {
    Started,       // the client runs; Client is set
    Refused,       // the account may not start a client now (already playing, one at a time)
    SignInFailed,  // the service refused or could not be reached
    LaunchFailed,  // the client could not be checked or started
  };
  Kind Result = Kind::Refused;
  std::string Sentence;  // what the player reads
  Error Cause;           // none when Started
  std::optional<RunningClient> Client;
  std::string Account;   // as reserved
  bool started() const { return Result == Kind::Started; }
};

// One account's way from the press to a running client. Reserve on the thread that takes the
// press, so a second press is refused at once; Run the rest on a task of its own.
class PlayAttempt {
 public:
  // The reservation, or the Refused outcome when account may not start a client now.
  static std::variant<PlayAttempt, PlayOutcome> Reserve(App& a, const std::string& account, bool multi);

  // Signs in (not in plain-launch mode), then launches; onStep hears each step on the calling
  // thread before it begins. The reservation is given back on every failure. The
  // password is wiped once the sign-in is done.
  PlayOutcome Run(const Context& ctx, std::string password, const std::function<void(PlayStep)>& onStep);

  const std::string& Account() const { return account_; }
  // Ends the attempt without signing in: the reservation is given back.
  PlayOutcome GiveUp(PlayOutcome::Kind kind, std::string sentence, const Error& cause) {
    return failed(kind, std::move(sentence), cause);
  }

 private:
  PlayAttempt(App& a, std::shared_ptr<Slot> slot, std::string account, bool multi)
      : a_(&a), slot_(std::move(slot)), account_(std::move(account)), multi_(multi) {}
  PlayOutcome failed(PlayOutcome::Kind kind, std::string sentence, const Error& cause);

  App* a_;
  std::shared_ptr<Slot> slot_;
  std::string account_;
  bool multi_;
};

}  // namespace quelta::app
