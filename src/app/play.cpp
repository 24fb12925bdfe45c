/*
 * Carries one press of PLAY from a reserved slot through sign-in to a started client, and words
 * each outcome for the player. Reserve comes first, as it alone builds a PlayAttempt; Run then
 * checks the Wine setup, signs in and launches, stopping at the first failure. Failures after the
 * reservation end in failed, which gives the slot back; a started client keeps it.
 */
#include "app/play.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "app/sentences.hpp"
#include "app/wine.hpp"

namespace quelta::app {

std::string SignInFailureText(const Error& err) { return auth::Message(err); }

std::string RefusalText(const Error& err, const std::string& account) {
  if (is(err, ErrAlreadyPlaying)) return sentences::Fill(sentences::AlreadyPlaying, account);
  if (is(err, ErrClientRunning)) return sentences::GameRunning;
  // Other errors are shown in their own words.
  return err.text();
}

std::string LaunchFailureText(const Error& err) { return sentences::Fill(sentences::LaunchFailed, err.text()); }

std::string StartedText(const std::string& account, bool multi) {
  if (multi) return sentences::Fill(sentences::InGameMulti, account);
  return sentences::Playing;
}

Result<Session> SignIn(App& a, const Context& ctx, const std::string& account, std::string password) {
  // Derived from ctx, so cancelling the caller's context ends the sign-in before the limit does.
  auto [limited, cancel] = withTimeout(ctx, SignInLimit);
  Result<Session> session = a.Login(limited, account, password);
  std::fill(password.begin(), password.end(), '\0');
  return session;
}

std::variant<PlayAttempt, PlayOutcome> PlayAttempt::Reserve(App& a, const std::string& account, bool multi) {
  auto slot = a.Clients->Reserve(account, multi);
  if (!slot)
    return PlayOutcome{.Result = PlayOutcome::Kind::Refused, .Sentence = RefusalText(slot.error(), account),
                       .Cause = slot.error(), .Account = account};
  return PlayAttempt(a, std::move(*slot), account, multi);
}

PlayOutcome PlayAttempt::Run(const Context& ctx, std::string password, const std::function<void(PlayStep)>& onStep) {
  // A wrapper or runner that cannot start the client fails before the service is asked.
  if (Error err = CheckWineLaunch(*a_)) {
    std::fill(password.begin(), password.end(), '\0');
    // No step has been announced yet, so onStep is never called for this failure.
    return failed(PlayOutcome::Kind::LaunchFailed, LaunchFailureText(err), err);
  }
  onStep(PlayStep::SigningIn);
  auto session = SignIn(*a_, ctx, account_, std::move(password));
  if (!session) return failed(PlayOutcome::Kind::SignInFailed, SignInFailureText(session.error()), session.error());
  onStep(PlayStep::Launching);
  auto client = a_->Play(slot_, session->Token, session->AuthID, session->StoreTicket);
  if (!client) {
    // Play can still refuse after a successful reservation. Only this error counts as Refused;
    // ErrClientRunning from here would become LaunchFailed.
    if (is(client.error(), ErrAlreadyPlaying))
      return failed(PlayOutcome::Kind::Refused, RefusalText(client.error(), account_), client.error());
    return failed(PlayOutcome::Kind::LaunchFailed, LaunchFailureText(client.error()), client.error());
  }
  // The sentence takes the name from the client, while Account stays as reserved.
  return {.Result = PlayOutcome::Kind::Started, .Sentence = StartedText(client->Account, multi_),
          .Client = *client, .Account = account_};
}

PlayOutcome PlayAttempt::failed(PlayOutcome::Kind kind, std::string sentence, const Error& cause) {
  // Released before the outcome is returned. A moved-from attempt has a null slot_, so it must not
  // get here.
  slot_->Release();
  return {.Result = kind, .Sentence = std::move(sentence), .Cause = cause, .Account = account_};
}

}  // namespace quelta::app
