/*
 * Shows and stores two launcher settings, the game server and whether several clients may run at
 * once. addChoices ties the command line to a ChoiceCommands record, and after parsing runChoices
 * reads that record and calls the one matching handler. The handlers ask the app layer what is in
 * effect or allowed, print text unless JSON was asked for, and end through succeed, failWith or a
 * usage error.
 */
#include "server_choice.hpp"

#include <cstdio>

#include "app/servers.hpp"
#include "app/options.hpp"
#include "outcome.hpp"
#include "translate.hpp"

namespace lumo_cli {

namespace {

using namespace quelta;

int refuse(bool json, const std::string& reason) {
  return failWith(json, Error::make(reason));
}

// A wrong argument is reported as plain text on standard error even with --json, and has its own
// exit status, apart from a refusal.
int usageError(const std::string& text) {
  std::fprintf(stderr, tr("lumo-cli: %s (see lumo-cli --help)\n"), text.c_str());
  return exitUsage;
}

// The choices the dialog offers: all of them where its server section shows, else only the
// server in effect.
std::vector<app::ServerChoice> offered(const app::App& a, const app::Environment& current) {
  if (app::ServerChoiceShown(a)) return app::ServerChoices();
  return {app::DescribeServer(current)};
}

// The list is filled in both modes, while the text lines are printed as the loop goes. The entry
// equal to the environment in effect gets the "*" or "selected": true.
int showServers(const app::App& a, bool json) {
  const app::Environment current = app::ServerInEffect(a);
  const bool shown = app::ServerChoiceShown(a);
  json::Value list = json::Value::array();
  if (!json) std::printf("server: %s\n", current.name.c_str());
  for (const auto& c : offered(a, current)) {
    const bool selected = c.Environment == current;
    list.push_back({{"name", c.Environment.name},
                    {"label", c.Label},
                    {"description", c.Description},
                    {"selected", selected}});
    if (!json)
      std::printf("%s %-10s  %s\n    %s\n", selected ? "*" : " ", c.Environment.name.c_str(),
                  c.Label.c_str(), c.Description.c_str());
  }
  if (!json && !shown)
    std::printf(tr("Only the live server is offered (no developer mode, test server closed).\n"));
  return succeed(json, {{"server", current.name}, {"changeable", shown}, {"choices", list}});
}

// The checks run from the most specific reason to the most general: an unknown name is a usage
// error, then dev without developer mode is refused, then any change where no choice is offered.
// Nothing is stored until all three have passed.
int storeServer(const app::App& a, const std::string& name, bool json) {
  const app::Environment wanted{name};
  if (!wanted.Valid())
    return usageError("server: unknown server " + name + " (production, staging or dev)");
  if (!app::EnvironmentEnabled(wanted))
    return refuse(json, "the dev server is offered only in developer mode (QUELTA_DEV)");
  if (!app::ServerChoiceShown(a))
    return refuse(json, "the server cannot be changed here: only the live server is offered");
  const app::Environment current = app::ServerInEffect(a);
  // Choosing the server already in effect writes nothing. With staging in effect, "server staging"
  // prints "(unchanged)" and reports "changed": false.
  if (wanted != current) {
    if (Error err = app::StoreServer(a, wanted))
      return failWith(json, Error::wrap(err, "Could not save the environment"));
  }
  if (!json) {
    if (wanted == current)
      std::printf("server: %s (unchanged)\n", wanted.name.c_str());
    else
      std::printf("server: %s (from the next start of the launcher)\n", wanted.name.c_str());
  }
  return succeed(json, {{"server", wanted.name}, {"changed", wanted != current}});
}

int multiClient(const app::App& a, const std::string& value, bool json) {
  // An empty value means "show", so the storing step is skipped.
  if (!value.empty()) {
    if (value != "on" && value != "off")
      return usageError("multi-client: expected on or off, not " + value);
    if (Error err = app::AllowMultiClient(a, value == "on"))
      return failWith(json, Error::wrap(err, "Could not save the setting"));
  }
  // Read back after storing, so the output tells the setting as the app now reports it and not the
  // argument.
  const bool on = app::MultiClientAllowed(a);
  if (!json) std::printf("multi-client: %s\n", on ? "on" : "off");
  return succeed(json, {{"multiClient", on}});
}

}  // namespace

// CLI11 keeps references to the fields bound here and fills them while parsing, so the record
// lives on the heap and must outlast the parse. Both --json flags write the same field.
std::unique_ptr<ChoiceCommands> addChoices(CLI::App& cli) {
  auto c = std::make_unique<ChoiceCommands>();
  c->server = cli.add_subcommand("server", tr("Show the game server in effect, or choose another for the next start"));
  c->server->add_option("NAME", c->serverName, tr("production, staging or dev (developer mode only)"));
  c->server->add_flag("--json", c->json, tr("Print the result as one JSON object"));
  c->multiClient = cli.add_subcommand("multi-client", tr("Show or set whether several game clients may run at once"));
  c->multiClient->add_option("STATE", c->multiValue, tr("on or off"));
  c->multiClient->add_flag("--json", c->json, tr("Print the result as one JSON object"));
  return c;
}

// Call it only after parsing, when one of the two subcommands was given: whatever is not
// multi-client is taken as server, and there an empty name means "show".
int runChoices(const ChoiceCommands& command, const app::App& a) {
  if (command.multiClient->parsed()) return multiClient(a, command.multiValue, command.json);
  if (!command.serverName.empty()) return storeServer(a, command.serverName, command.json);
  return showServers(a, command.json);
}

}  // namespace lumo_cli
