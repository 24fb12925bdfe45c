/*
 * Carries out the accounts command: runAccounts picks the action and returns the exit status.
 * Adding gets the password first if it is to be remembered, stores the account, then looks it up
 * again to report what was really kept. Results go out as text or JSON, while notes about a
 * password that could not be saved go to standard error.
 */
#include "accounts.hpp"

#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "app/accounts.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "outcome.hpp"
#include "prompt.hpp"
#include "translate.hpp"

namespace lumo_cli {

namespace {

using namespace quelta;

constexpr size_t maxPassword = 4096;

// The local date and time of a last use, or "never".
std::string whenUsed(int64_t seconds) {
  // Zero stands for an account that has not been used yet, not for the start of 1970.
  if (seconds == 0) return "never";
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// Having no accounts is a success too: JSON then carries an empty array, and the text form says so
// in a sentence.
int list(const app::Accounts& accounts, bool json) {
  auto saved = accounts.List();
  if (json) {
    json::Value out = json::Value::array();
    for (const auto& s : saved) out.push_back(json::encode(s));
    return succeed(true, {{"environment", accounts.environment()}, {"accounts", out}});
  }
  if (saved.empty()) std::printf(tr("No saved accounts for %s.\n"), accounts.environment().c_str());
  // The translated text is the printf format itself, so a translation must keep the same three %s
  // in the same order.
  for (const auto& s : saved)
    std::printf(tr("%-24s %-16s last used %s\n"), escapeControls(s.Name).c_str(),
                s.RememberPassword ? tr("password saved") : tr("no password"), whenUsed(s.LastUsed).c_str());
  return succeed(false);
}

// The password to remember: the first line of standard input, or asked on the terminal.
Result<std::string> passwordFor(const Context& ctx, const AccountsOptions& o) {
  auto answer = o.passwordStdin ? firstLineOfStdin(maxPassword)
                                : askTerminal(ctx, "Password for " + o.name + ": ", false);
  if (!answer) return answer;
  // Trimmed before the test, so an answer of blanks alone counts as no password.
  std::string password(trimSpace(*answer));
  if (password.empty()) return Unexpected(Error::make("no password given"));
  return password;
}

int add(const Context& ctx, app::Accounts& accounts, const AccountsOptions& o) {
  std::optional<std::string> password;
  if (o.remember) {
    auto typed = passwordFor(ctx, o);
    if (!typed) {
      // A missing terminal is reported as a usage error, because another option solves it; other
      // failures take the common path.
      if (is(typed.error(), ErrNoTerminal)) {
        std::fprintf(stderr, tr("lumo-cli: no terminal to ask for the password on (use --password-stdin)\n"));
        return exitUsage;
      }
      return failWith(o.json, typed.error());
    }
    password = std::move(*typed);
  }
  // Without --remember the password stays unset. Success may still come with a note, which is
  // printed before the result.
  auto note = accounts.Add(ctx, o.name, o.remember, std::move(password));
  if (!note) return failWith(o.json, note.error());
  printSaveNote(note->Sentence, note->Cause);
  auto saved = accounts.Find(o.name);
  // Taken from the saved account rather than from --remember, since the account can be stored
  // without its password.
  bool held = saved && saved->RememberPassword;
  if (!o.json)
    std::printf(tr("Saved account %s%s.\n"), escapeControls(o.name).c_str(), held ? tr(" (password in the keyring)") : "");
  return succeed(o.json, {{"account", std::string(trimSpace(o.name))}, {"passwordSaved", held}});
}

}  // namespace

void printSaveNote(const std::string& sentence, const Error& cause) {
  if (sentence.empty()) return;
  // The qualified name is needed because the parameter hides the function of the same name.
  std::fprintf(stderr, "%s\n", escapeControls(lumo_cli::sentence(sentence)).c_str());
  if (sentence == app::NoKeyringText) {
    std::fprintf(stderr, "%s\n", app::NoKeyringHint);
    if (cause) std::fprintf(stderr, "(%s)\n", escapeControls(cause.text()).c_str());
  }
}

int runAccounts(const Context& ctx, app::App& a, const AccountsOptions& o) {
  app::Accounts accounts(a);
  switch (o.action) {
    case AccountsOptions::Action::List:
      return list(accounts, o.json);
    case AccountsOptions::Action::Add:
      return add(ctx, accounts, o);
    case AccountsOptions::Action::Remove:
      // An Error is true on failure, the reverse of the Result tested in add.
      if (auto err = accounts.Remove(ctx, o.name)) return failWith(o.json, err);
      if (!o.json) std::printf(tr("Removed account %s.\n"), escapeControls(std::string(trimSpace(o.name))).c_str());
      return succeed(o.json, {{"account", std::string(trimSpace(o.name))}});
  }
  // Reached only if action holds none of the three values. Leaving out a default label lets the
  // compiler warn when a new action is not handled.
  return exitFailure;
}

}  // namespace lumo_cli
