// The saved accounts use case: the accounts the player keeps in launcher.json (name,
// environment, remember-password, last used) and their passwords in the desktop's keyring
// (package keyring), never in a file of ours. The window's sign-in card and `lumo-cli
// accounts`, `play` and `login` all go through it.
//
//   list, pick        Accounts::List, Find, LastUsed: this environment's accounts only
//   add, remove       Accounts::Add, Remove: the record and its keyring item together
//   play              PlayWithAccount: the typed password, else the saved one; after a
//                     sign-in the account is recorded and its password saved or forgotten
//                     as the player chose; a saved password the service refused is removed
//
// Every keyring call blocks for at most keyring::CallLimit (a provider that never answers),
// so none of these may run on the window thread but List, Find and LastUsed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/play.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "keyring/keyring.hpp"
#include "prefs/prefs.hpp"

namespace quelta::app {

class App;

using SavedAccount = prefs::SavedAccount;

// Said once a run of the launcher when a password could not be saved for want of a keyring.
inline constexpr const char* NoKeyringText = sentences::NoKeyring;
// lumo-cli's hint after NoKeyringText.
inline constexpr const char* NoKeyringHint =
    "hint: start a Secret Service provider (GNOME Keyring, KWallet, KeePassXC) in your desktop session, or type "
    "the password each time (--password-stdin)";

// The sentence for a press without a typed password for an account whose password is not
// saved (or cannot be read now).
std::string NoSavedPasswordText(const std::string& account);

// What became of a password to be saved: "" when saved, forgotten, or nothing was asked;
// otherwise the sentence to show (NoKeyringText at most once a process).
struct SaveNote {
  std::string Sentence;
  Error Cause;
};

class Accounts {
 public:
  // The accounts of a's effective environment in a's preferences.
  explicit Accounts(const App& a, keyring::Keyring keys = keyring::Keyring());

  // In the order first saved.
  std::vector<SavedAccount> List() const;
  // The saved account whose name matches (ignoring case and surrounding white space).
  std::optional<SavedAccount> Find(const std::string& name) const;
  // Whether name is saved with its password in the keyring.
  bool RemembersPassword(const std::string& name) const;
  // The most recently used saved account's name; "" when there is none.
  std::string LastUsed() const;

  // Saves the account (or updates its flag). With remember and a password, the password goes
  // to the keyring first; without remember, a saved password is removed (a keyring that
  // cannot be reached keeps it, but it is offered no more). The record says RememberPassword
  // only when the keyring holds the password.
  Result<SaveNote> Add(const Context& ctx, const std::string& name, bool remember,
                       std::optional<std::string> password);
  // Forgets the account and removes its keyring item. A name not saved is an error.
  Error Remove(const Context& ctx, const std::string& name);

  // The saved password of a saved account that remembers it; nullopt when there is none (and
  // when the keyring no longer holds it, the account remembers none from then on).
  Result<std::optional<std::string>> SavedPassword(const Context& ctx, const std::string& name);

  // After a sign-in that the service accepted: the account is saved (as Add; a new one only
  // with addNew) with now as its last use; typed absent (the password came from the keyring)
  // keeps the keyring as it is.
  SaveNote SignedIn(const Context& ctx, const std::string& name, std::optional<std::string> typed, bool remember,
                    bool addNew);
  // After the service refused a saved password: it is removed from the keyring and the
  // account remembers none.
  void SavedPasswordRefused(const Context& ctx, const std::string& name);

  const std::string& environment() const { return environment_; }

 private:
  keyring::Item itemOf(const std::string& name) const { return {environment_, name}; }
  // Saves or removes the keyring item as remember asks; whether the keyring holds it now.
  Result<bool> storePassword(const Context& ctx, const std::string& name, bool remember,
                             std::optional<std::string> password);
  Error record(const std::string& name, bool remember, bool used, bool addNew = true);

  prefs::Store store_;
  std::string environment_;
  keyring::Keyring keys_;
};

// What the player chose for one press.
struct AccountChoice {
  std::string Typed;        // the typed password; "" takes the saved one
  bool Remember = false;    // keep the password in the keyring (false removes a saved one)
  bool AddAccount = true;   // a new account joins the saved ones once it signed in
};

// A reserved press of PLAY; the outcome of attempt.Run, after which the account is recorded
// (SignedIn) or its refused saved password forgotten. Without a typed password and none saved
// it ends at once with NoSavedPasswordText. note tells what became of a password that could
// not be saved.
PlayOutcome PlayWithAccount(App& a, Accounts& accounts, PlayAttempt& attempt, const Context& ctx,
                            AccountChoice choice, const std::function<void(PlayStep)>& onStep,
                            SaveNote* note = nullptr);

}  // namespace quelta::app
