/*
 * Carries out the wine subcommands: listing and choosing runners, showing the setup, handling the
 * prefix and setting the wrappers the game starts under. addWine binds the arguments to one
 * WineCommand record, and runWine picks the handler of the subcommand that was parsed. Handlers
 * that change a setting check their argument first, then edit the stored settings through a
 * callback given to app::ChangeWineSettings, and report through done. Text output is escaped on
 * its way to the terminal, while JSON fields take the values as they are.
 */
#include "wine.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "app/wine.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "outcome.hpp"
#include "translate.hpp"

namespace lumo_cli {

namespace {

using namespace quelta;

int usageError(const std::string& text) {
  std::fprintf(stderr, tr("lumo-cli: %s (see lumo-cli wine --help)\n"), text.c_str());
  return exitUsage;
}

std::string shown(std::string_view text) { return escapeControls(text); }

// The "broken" key exists only for a runner with an error, so a reader of the JSON must test for
// it; "usable" is there for each runner.
json::Value runnerObject(const app::WineRunner& r, bool chosen) {
  json::Value o = {{"name", r.Name}, {"wine", r.Wine}, {"version", r.Version}, {"usable", r.usable()}, {"chosen", chosen}};
  if (r.Broken) o["broken"] = r.Broken.text();
  return o;
}

int showRunners(const app::App& a, bool json) {
  auto list = app::ListWineRunners(a);
  if (!list) return failWith(json, list.error());
  json::Value out = json::Value::array();
  for (const auto& r : list->Runners) {
    bool chosen = r.Name == list->Chosen;
    out.push_back(runnerObject(r, chosen));
    // The JSON entry has been added by now; only the text line is skipped.
    if (json) continue;
    std::string state = r.usable() ? shown(r.Version) : "broken: " + shown(r.Broken.text());
    std::printf("%s %-20s %s\n", chosen ? "*" : " ", shown(r.Name).c_str(), state.c_str());
  }
  // A missing chosen runner is a warning and not a failure: the list is still good and the command
  // succeeds. Text mode puts it on standard error to keep standard output to the list; JSON
  // carries it as "chosenMissing".
  if (list->ChosenMissing && !json)
    std::fprintf(stderr, tr("The chosen runner %s is gone: %s\n"), shown(list->Chosen).c_str(),
                 shown(list->ChosenMissing.text()).c_str());
  json::Value fields = {{"runners", out}, {"chosen", list->Chosen}};
  if (list->ChosenMissing) fields["chosenMissing"] = list->ChosenMissing.text();
  return succeed(json, fields);
}

int useRunner(const app::App& a, const std::string& choice, bool json) {
  auto runner = app::UseWineRunner(a, choice);
  if (!runner) return failWith(json, runner.error());
  if (!json) std::printf(tr("Wine runner: %s (%s)\n"), shown(runner->Name).c_str(), shown(runner->Version).c_str());
  // The runner was chosen just above, so it is marked as chosen without asking again.
  return succeed(json, {{"runner", runnerObject(*runner, true)}});
}

// Joins the active wrappers with commas: GameMode on and gamescope at 1920 by 1080 give
// "gamemoderun, gamescope 1920x1080", and nothing active gives "none".
std::string wrapperLine(const app::WineSettings& s) {
  std::vector<std::string> parts;
  if (s.GameMode) parts.push_back("gamemoderun");
  if (s.MangoHud) parts.push_back("mangohud");
  if (s.Scope.On) parts.push_back(fmt::format("gamescope {}x{}", s.Scope.Width, s.Scope.Height));
  if (!s.Wrapper.empty()) {
    std::string own;
    // Each argument is quoted by itself, so one that contains a space can be told from two
    // arguments.
    for (const auto& arg : s.Wrapper) own += (own.empty() ? "" : " ") + quote(arg);
    parts.push_back(own);
  }
  std::string line;
  for (const auto& p : parts) line += (line.empty() ? "" : ", ") + p;
  return line.empty() ? "none" : line;
}

int showInfo(const app::App& a, bool json) {
  auto info = app::WineInfo(a);
  if (!info) return failWith(json, info.error());
  // Loaded before the first line is printed, so a failure here leaves no half-written report.
  auto settings = app::LoadWineSettings(a);
  if (!settings) return failWith(json, settings.error());
  const auto& r = info->Runner;
  if (!json) {
    std::printf("Runner: %s\n", shown(r.Name).c_str());
    std::printf("Wine: %s\n", r.Wine.empty() ? "none" : shown(r.Wine).c_str());
    std::printf("Version: %s\n", r.usable() ? shown(r.Version).c_str() : ("broken: " + shown(r.Broken.text())).c_str());
    std::printf("Prefix: %s%s\n", shown(info->Prefix).c_str(), info->Exists ? "" : " (made on the next launch)");
    std::printf("Size: %s\n", humanBytes(info->Size).c_str());
    std::printf("Wrappers: %s\n", shown(wrapperLine(*settings)).c_str());
  }
  json::Value wrapper = json::Value::array();
  for (const auto& arg : settings->Wrapper) wrapper.push_back(arg);
  return succeed(json, {{"runner", runnerObject(r, true)},
                        {"prefix", info->Prefix},
                        {"prefixExists", info->Exists},
                        {"size", info->Size},
                        {"gamemode", settings->GameMode},
                        {"mangohud", settings->MangoHud},
                        {"gamescope", {{"on", settings->Scope.On}, {"width", settings->Scope.Width},
                                       {"height", settings->Scope.Height}}},
                        {"wrapper", wrapper}});
}

int resetPrefix(const app::App& a, bool json) {
  auto backup = app::ResetWinePrefix(a);
  if (!backup) return failWith(json, backup.error());
  if (!json) std::printf(tr("The prefix was moved to %s; the next launch makes a new one.\n"), shown(*backup).c_str());
  return succeed(json, {{"backup", *backup}});
}

// Shared ending of the commands that have no result beyond success. The text is only read during
// the call, so callers may pass the c_str() of a temporary.
int done(bool json, const Error& err, const char* said) {
  if (err) return failWith(json, err);
  if (!json) std::printf("%s\n", said);
  return succeed(json);
}

// Only the exact lower-case words count; "On", "1" or an empty value gives nullopt, which the
// caller turns into a usage error.
std::optional<bool> onOff(const std::string& value) {
  if (value == "on") return true;
  if (value == "off") return false;
  return std::nullopt;
}

// The member pointer says which switch to set, so gamemode and mangohud share this code. A further
// on/off setting needs only its name and its field.
int switchWrapper(const app::App& a, const std::string& value, bool json, const char* name,
                  bool app::WineSettings::*field) {
  auto on = onOff(value);
  if (!on) return usageError(fmt::format("{}: want on or off, not {}", name, quote(value)));
  // Changes one field of the settings it is handed and leaves the others as they were.
  Error err = app::ChangeWineSettings(a, [&](app::WineSettings& s) { s.*field = *on; });
  return done(json, err, fmt::format("{}: {}", name, value).c_str());
}

// Takes on, off or a size. The words only flip the switch and keep the stored size, while a size
// also turns gamescope on.
int setGamescope(const app::App& a, const std::string& value, bool json) {
  app::WineSettings wanted;
  if (value == "on" || value == "off") {
    wanted.Scope.On = value == "on";
  } else {
    auto x = value.find('x');
    // For "1920x1080" the x is at index 4, giving "1920" and "1080". Without an x both stay empty
    // and the value is refused below.
    auto width = x == std::string::npos ? std::nullopt : parseInt(value.substr(0, x));
    auto height = x == std::string::npos ? std::nullopt : parseInt(value.substr(x + 1));
    // Presence is tested before the numbers are read, and the upper limit comes before the casts
    // to int below. Refusing 0 also keeps a width above 0 free to mean "a size was given".
    if (!width || !height || *width <= 0 || *height <= 0 || *width > wine::MaxScopeSize || *height > wine::MaxScopeSize)
      return usageError(fmt::format("gamescope: want WIDTHxHEIGHT (1 to {} each), on or off, not {}",
                                    wine::MaxScopeSize, quote(value)));
    wanted.Scope = {.On = true, .Width = static_cast<int>(*width), .Height = static_cast<int>(*height)};
  }
  Error err = app::ChangeWineSettings(a, [&](app::WineSettings& s) {
    // A width above 0 tells a given size from plain on or off. That relies on a default-made
    // WineSettings having no positive width; otherwise "on" would replace the stored size with the
    // default one.
    if (wanted.Scope.Width > 0) s.Scope = wanted.Scope;
    else s.Scope.On = wanted.Scope.On;
  });
  return done(json, err, ("gamescope: " + value).c_str());
}

int setWrapper(const app::App& a, const WineCommand& c) {
  // True when both or neither were given: no flag and no arguments compare false with false, the
  // flag with arguments true with true. Exactly one of the two gets past.
  if (c.noWrapper == !c.wrapperArgs.empty())
    return usageError("wrapper: give the wrapper's program and arguments, or --none");
  // With --none the argument list is empty, so the same assignment clears the wrapper.
  Error err = app::ChangeWineSettings(a, [&](app::WineSettings& s) { s.Wrapper = c.wrapperArgs; });
  return done(c.json, err, c.noWrapper ? "wrapper: none" : "wrapper: set");
}

}  // namespace

// CLI11 fills the bound fields while parsing, so the record must outlive the parse. Several
// subcommands share value and json, which works because only one subcommand is accepted per run.
std::unique_ptr<WineCommand> addWine(CLI::App& cli) {
  auto c = std::make_unique<WineCommand>();
  c->wine = cli.add_subcommand("wine", tr("Choose the Wine runner, tune its prefix and the wrappers the game starts under"));
  c->wine->require_subcommand(1);
  c->runners = c->wine->add_subcommand("runners", tr("List the Wine runners with their versions, the chosen one marked"));
  c->use = c->wine->add_subcommand("use", tr("Choose the Wine runner for this server"));
  c->use->add_option("RUNNER", c->value, tr("system, a runner's folder name, or a wine program's path"))->required();
  c->info = c->wine->add_subcommand("info", tr("Show the runner, its version, the prefix and its size, and the wrappers"));
  c->winecfg = c->wine->add_subcommand("winecfg", tr("Open Wine's settings in the prefix and wait until they close"));
  c->kill = c->wine->add_subcommand("kill", tr("End the prefix's wineserver and every program running in it"));
  c->reset = c->wine->add_subcommand("reset", tr("Move the prefix aside to a dated backup; the next launch makes a new one"));
  c->gamemode = c->wine->add_subcommand("gamemode", tr("Start the game under GameMode (gamemoderun)"));
  c->mangohud = c->wine->add_subcommand("mangohud", tr("Start the game under MangoHud"));
  for (auto* sw : {c->gamemode, c->mangohud}) sw->add_option("STATE", c->value, tr("on or off"))->required();
  c->gamescope = c->wine->add_subcommand("gamescope", tr("Start the game in gamescope"));
  c->gamescope->add_option("SIZE", c->value, tr("WIDTHxHEIGHT, on or off"))->required();
  c->wrapper = c->wine->add_subcommand("wrapper", tr("Start the game under your own wrapper, each argument as given"));
  c->wrapper->add_flag("--none", c->noWrapper, tr("No wrapper of your own"));
  c->wrapper->add_option("ARG", c->wrapperArgs, tr("The program and its arguments (put -- before them)"));
  // An empty filter returns every subcommand, parsed or not. The loop has to come after the last
  // add_subcommand, or a later command would miss --json.
  for (auto* command : c->wine->get_subcommands({})) {
    command->add_flag("--json", c->json, tr("Print the result as one JSON object"));
    // Lets an option the subcommand does not know be tried on the wine command above it.
    command->fallthrough();
  }
  return c;
}

// Needs a record that has been through parsing. At most one test matches, so their order does not
// matter.
int runWine(const WineCommand& c, const app::App& a) {
  if (c.runners->parsed()) return showRunners(a, c.json);
  if (c.use->parsed()) return useRunner(a, c.value, c.json);
  if (c.info->parsed()) return showInfo(a, c.json);
  // The action runs while the arguments are evaluated, so the closing text is printed only after
  // it has returned without an error.
  if (c.winecfg->parsed()) return done(c.json, app::OpenWinecfg(a, true), "winecfg closed.");
  if (c.kill->parsed()) return done(c.json, app::StopWinePrefix(a), "The prefix's programs were ended.");
  if (c.reset->parsed()) return resetPrefix(a, c.json);
  if (c.gamemode->parsed()) return switchWrapper(a, c.value, c.json, "gamemode", &app::WineSettings::GameMode);
  if (c.mangohud->parsed()) return switchWrapper(a, c.value, c.json, "mangohud", &app::WineSettings::MangoHud);
  if (c.gamescope->parsed()) return setGamescope(a, c.value, c.json);
  if (c.wrapper->parsed()) return setWrapper(a, c);
  // Reached only when no subcommand was parsed, which require_subcommand(1) already turns away
  // during parsing.
  return exitUsage;
}

}  // namespace lumo_cli
