// `lumo-cli accounts [list | add NAME [--remember] [--password-stdin] | remove NAME]`: the
// saved accounts of the environment in effect, as the window's sign-in card offers them. A
// remembered password goes to the desktop's keyring, asked on the terminal without echo or
// read from the first line of standard input; it is never shown, never an option.
#pragma once

#include <string>

#include "app/app.hpp"
#include "core/context.hpp"

namespace lumo_cli {

struct AccountsOptions {
  enum class Action { List, Add, Remove } action = Action::List;
  std::string name;
  bool remember = false;
  bool passwordStdin = false;
  bool json = false;
};

int runAccounts(const quelta::Context& ctx, quelta::app::App& a, const AccountsOptions& options);

// Says on standard error that a password could not be saved (NoKeyringText and its hint once).
void printSaveNote(const std::string& sentence, const quelta::Error& cause);

}  // namespace lumo_cli
