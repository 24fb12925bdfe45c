/*
 * Keeps account records in the preferences store and their passwords in the keyring, and holds the
 * two in step. A password is stored before the record claims it and cleared before the record
 * drops it, so the RememberPassword flag follows what the keyring call achieved. Records are
 * matched by environment and accountKey, and each lookup reads the store afresh. PlayWithAccount
 * takes the typed or the saved password, runs the attempt, and reports back through SignedIn or
 * SavedPasswordRefused.
 */
#include "app/accounts.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "app/app.hpp"
#include "auth/auth.hpp"
#include "core/text.hpp"
#include "logging/redact.hpp"

namespace quelta::app {

namespace {

// NoKeyringText is said once a process.
std::atomic<bool> noKeyringSaid{false};

// Success gives an empty note. Without a keyring the sentence is filled in the first time only,
// while Cause is set each time, so callers can still tell that saving failed.
SaveNote noteFor(const Error& err) {
  if (!err) return {};
  if (is(err, keyring::ErrUnavailable)) {
    // exchange returns the earlier value in one atomic step, so of several threads arriving
    // together just one gets to show the sentence.
    if (noKeyringSaid.exchange(true)) return {.Sentence = "", .Cause = err};
    return {.Sentence = NoKeyringText, .Cause = err};
  }
  return {.Sentence = sentences::Fill(sentences::PasswordNotSaved, err.text()), .Cause = err};
}

// The characters are overwritten before clear, which by itself only sets the length to zero.
void wipe(std::string& s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

// The optional stays engaged afterwards and holds an empty string.
void wipe(std::optional<std::string>& s) {
  if (s) wipe(*s);
}

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool sameAccount(const SavedAccount& saved, const std::string& environment, const std::string& name) {
  return saved.Environment == environment && accountKey(saved.Name) == accountKey(name);
}

}  // namespace

std::string NoSavedPasswordText(const std::string& account) {
  return sentences::Fill(sentences::NoSavedPassword, account);
}

// The environment is read once here; a later change of it in the preferences is not seen by this
// object.
Accounts::Accounts(const App& a, keyring::Keyring keys)
    : store_(a.Preferences), environment_(a.Preferences.EffectiveEnvironment().name), keys_(keys) {}

std::vector<SavedAccount> Accounts::List() const {
  std::vector<SavedAccount> mine;
  for (auto& saved : store_.Load().SavedAccounts)
    if (saved.Environment == environment_) mine.push_back(std::move(saved));
  return mine;
}

std::optional<SavedAccount> Accounts::Find(const std::string& name) const {
  for (auto& saved : List())
    if (sameAccount(saved, environment_, name)) return saved;
  return std::nullopt;
}

bool Accounts::RemembersPassword(const std::string& name) const {
  auto saved = Find(name);
  return saved && saved->RememberPassword;
}

// Among equal times max_element returns the first, so the account earlier in the list wins.
std::string Accounts::LastUsed() const {
  std::vector<SavedAccount> mine = List();
  auto latest = std::max_element(mine.begin(), mine.end(),
                                 [](const SavedAccount& a, const SavedAccount& b) { return a.LastUsed < b.LastUsed; });
  return latest == mine.end() ? "" : latest->Name;
}

// Returns the flag the caller should record. With remember and a non-empty password that is true
// after a successful Store; with remember alone it is whatever the record said before; without
// remember it is false, even if Clear failed.
Result<bool> Accounts::storePassword(const Context& ctx, const std::string& name, bool remember,
                                     std::optional<std::string> password) {
  // This is the record's flag, not a question to the keyring, so no Clear is sent for an account
  // that remembers nothing.
  bool held = RemembersPassword(name);
  if (remember && password && !password->empty()) {
    Error err = keys_.Store(ctx, itemOf(name), *password);
    // Wiped before the error is looked at, so the failure path drops the password too.
    wipe(password);
    if (err) return Unexpected(err);
    return true;
  }
  if (!remember && held)
    ignoreError(keys_.Clear(ctx, itemOf(name)), "an item the keyring cannot remove now is no longer offered");
  // Remembering without a new password keeps what the keyring holds.
  return remember && held;
}

// Finds or appends the record inside one store update. An existing record keeps its stored
// spelling of the name, and LastUsed moves only when used is set.
Error Accounts::record(const std::string& name, bool remember, bool used, bool addNew) {
  std::string trimmed(trimSpace(name));
  return store_.update([&](prefs::Prefs& p) {
    auto it = std::find_if(p.SavedAccounts.begin(), p.SavedAccounts.end(),
                           [&](const SavedAccount& s) { return sameAccount(s, environment_, trimmed); });
    if (it == p.SavedAccounts.end()) {
      if (!addNew) return;
      p.SavedAccounts.push_back({.Name = trimmed, .Environment = environment_});
      // push_back may reallocate the vector and invalidate it, so the iterator is taken again.
      it = std::prev(p.SavedAccounts.end());
    }
    it->RememberPassword = remember;
    if (used) it->LastUsed = nowSeconds();
  });
}

Result<SaveNote> Accounts::Add(const Context& ctx, const std::string& name, bool remember,
                               std::optional<std::string> password) {
  std::string trimmed(trimSpace(name));
  if (trimmed.empty()) {
    wipe(password);
    return Unexpected(Error::make("an account needs a name"));
  }
  if (password) logging::addSecret(*password);  // whatever is logged later, never this
  auto held = storePassword(ctx, trimmed, remember, std::move(password));
  SaveNote note = held ? SaveNote{} : noteFor(held.error());
  // A failed keyring call does not fail Add: the account is recorded with the flag off and the
  // note carries the reason. Only a failure to write the record is returned as an error.
  if (auto err = record(trimmed, held.value_or(false), false)) return Unexpected(err);
  return note;
}

// An unavailable keyring does not block removal, but any other Clear error returns early and
// leaves the record, so the removal can be tried again.
Error Accounts::Remove(const Context& ctx, const std::string& name) {
  auto saved = Find(name);
  if (!saved) return errorf("no saved account {}", quote(std::string(trimSpace(name))));
  // The keyring first: a record without an item is harmless, an item without a record is not.
  if (saved->RememberPassword)
    if (auto err = keys_.Clear(ctx, itemOf(saved->Name)); err && !is(err, keyring::ErrUnavailable)) return err;
  return store_.update([&](prefs::Prefs& p) {
    std::erase_if(p.SavedAccounts, [&](const SavedAccount& s) { return sameAccount(s, environment_, saved->Name); });
  });
}

// Only a lookup that succeeds and finds nothing turns the flag off. A lookup that fails is
// returned as an error and leaves the record alone, so a passing keyring fault does not forget the
// password.
Result<std::optional<std::string>> Accounts::SavedPassword(const Context& ctx, const std::string& name) {
  auto saved = Find(name);
  if (!saved || !saved->RememberPassword) return std::nullopt;
  auto found = keys_.Lookup(ctx, itemOf(saved->Name));
  // An item removed outside the launcher is not looked for again.
  if (found && !found->has_value())
    ignoreError(record(saved->Name, false, false), "the next sign-in records the account again");
  return found;
}

SaveNote Accounts::SignedIn(const Context& ctx, const std::string& name, std::optional<std::string> typed,
                            bool remember, bool addNew) {
  // Prefers the spelling already saved, so the keyring item and the record are addressed by the
  // same name.
  std::string saved = Find(name).transform([](const SavedAccount& s) { return s.Name; }).value_or(std::string(trimSpace(name)));
  SaveNote note;
  bool held = remember;
  // Must come before storePassword, or an account the player chose not to add would leave a
  // keyring item without a record.
  if (!addNew && !Find(saved)) {
    wipe(typed);
    return note;
  }
  if (typed) {
    auto stored = storePassword(ctx, saved, remember, std::move(typed));
    if (!stored) note = noteFor(stored.error());
    held = stored.value_or(false);
  }
  // A failed record replaces any note about the password, as the whole account is then unsaved.
  if (auto err = record(saved, held, true, addNew)) note = {.Sentence = sentences::Fill(sentences::AccountNotSaved, err.text()), .Cause = err};
  return note;
}

void Accounts::SavedPasswordRefused(const Context& ctx, const std::string& name) {
  auto saved = Find(name);
  if (!saved) return;
  ignoreError(keys_.Clear(ctx, itemOf(saved->Name)), "a keyring that cannot be reached keeps nothing to replay");
  ignoreError(record(saved->Name, false, false), "the next sign-in records the account again");
}

PlayOutcome PlayWithAccount(App& a, Accounts& accounts, PlayAttempt& attempt, const Context& ctx,
                            AccountChoice choice, const std::function<void(PlayStep)>& onStep, SaveNote* note) {
  const std::string account = attempt.Account();
  if (a.Config.PlainLaunch) {
    wipe(choice.Typed);
    return attempt.Run(ctx, "", onStep);
  }
  // Must be read before Typed is moved from on the next line.
  bool fromKeyring = choice.Typed.empty();
  std::string password = std::move(choice.Typed);
  if (fromKeyring) {
    auto saved = accounts.SavedPassword(ctx, account);
    if (!saved || !saved->has_value())
      return attempt.GiveUp(PlayOutcome::Kind::SignInFailed, NoSavedPasswordText(account),
                            saved ? Error::make("no saved password") : saved.error());
    password = std::move(**saved);
  }
  // Run takes the password by move, so a typed one is copied first for saving. One from the
  // keyring needs no copy.
  std::optional<std::string> toSave;
  if (!fromKeyring) toSave = password;
  PlayOutcome outcome = attempt.Run(ctx, std::move(password), onStep);
  // Only a failed sign-in skips recording; an attempt that ends for another reason still goes on
  // to SignedIn.
  if (outcome.Result == PlayOutcome::Kind::SignInFailed) {
    wipe(toSave);
    // Other causes, such as a network failure, say nothing about the password, so it stays saved.
    if (fromKeyring && is(outcome.Cause, auth::ErrBadCredentials)) accounts.SavedPasswordRefused(ctx, account);
    return outcome;
  }
  // A password from the keyring counts as remembered whatever choice.Remember says; with toSave
  // absent, the keyring is left untouched and the flag stays on.
  SaveNote saved = accounts.SignedIn(ctx, account, std::move(toSave), fromKeyring || choice.Remember, choice.AddAccount);
  if (note) *note = std::move(saved);
  return outcome;
}

}  // namespace quelta::app
