/*
 * Completes the help of a CLI11 program and words its usage errors. labelInUsersLanguage sets the
 * translated headings and option group, describeCommands then walks the command tree and gives
 * each command found in a table its footer, and usageError turns a parse failure into one line,
 * suggesting a command when the word typed is close to one. The texts are marked with N_ where
 * they are defined and translated with tr where they are used.
 */
#include "help.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "translate.hpp"

namespace lumo_cli {

namespace {

// What a command touches, in the words of its --help.
struct Footer {
  // Printed as it stands, like example; only files is passed through tr.
  const char* environment;
  const char* files;
  const char* example;
};

// The two blanks after a line break match the indent the footer gives its first line, so continued
// lines stay aligned.
constexpr const char* serviceVariables =
    "QUELTA_MANIFEST_URL (or --manifest-url), QUELTA_GAME_DIR (or --game-dir), QUELTA_CLIENT_CONFIG_URL,\n"
    "  QUELTA_CA_BUNDLE (extra trusted certificates, PEM), QUELTA_DEV, XDG_CONFIG_HOME, XDG_CACHE_HOME";
constexpr const char* offlineVariables = "QUELTA_GAME_DIR (or --game-dir), QUELTA_DEV, XDG_CONFIG_HOME";
// A constant is set before a language can be looked up, so N_ only marks the text and describe
// translates it.
constexpr const char* preferences = N_("$XDG_CONFIG_HOME/LumoQuelta/launcher.json (or --config-dir DIR/launcher.json)");
constexpr const char* wineVariables = "QUELTA_WINE, WINEPREFIX, PATH, XDG_DATA_HOME, XDG_CONFIG_HOME";
constexpr const char* wineFiles =
    N_("$XDG_CONFIG_HOME/LumoQuelta/wine.json (beside launcher.json); $XDG_DATA_HOME/LumoQuelta/runners/NAME/bin/wine;\n"
    "  the prefixes $XDG_DATA_HOME/LumoQuelta/wine (the system's Wine) and wine-NAME beside it");
constexpr const char* updateFiles =
    N_("the game folder; its reslauncher/settings.ini, reslauncher/filecache.txt and reslauncher/.lock;\n"
    "  .patch-DIGEST.partial and .dl-DIGEST downloads; $XDG_CACHE_HOME/LumoQuelta (the manifest copy);\n"
    "  $XDG_CONFIG_HOME/LumoQuelta/launcher.json (read)");

constexpr const char* accountVariables = "QUELTA_DEV, XDG_CONFIG_HOME, DBUS_SESSION_BUS_ADDRESS (the keyring's session bus)";
constexpr const char* accountFiles = N_("launcher.json (the account names); the passwords only in the desktop's keyring");

// Keyed by a command's own name, not its full path, so "use" is the entry for "wine use", and two
// commands of the same name under different parents would share one footer. The table is built on
// the first call and kept; its entries point at string literals, which last as long as the
// program.
const std::map<std::string, Footer>& footers() {
  static const std::map<std::string, Footer> table = {
      {"lumo-cli", {serviceVariables, updateFiles, "lumo-cli --game-dir ~/Games/LQ update"}},
      {"update", {serviceVariables, updateFiles, "lumo-cli update --json"}},
      {"verify", {serviceVariables, updateFiles, "lumo-cli verify"}},
      {"clean", {serviceVariables, N_("the game folder's subfolders; reslauncher/.lock"), "lumo-cli clean --dry-run"}},
      {"uninstall", {offlineVariables, N_("every entry of the game folder but screenshots, logs and reslauncher"),
                     "lumo-cli uninstall --dry-run"}},
      {"packs", {serviceVariables, preferences, "lumo-cli packs --json"}},
      {"enable", {serviceVariables, N_("launcher.json (its packs); the game's QXD9.ini"), "lumo-cli packs enable reshade"}},
      {"disable", {offlineVariables, N_("launcher.json (its packs); the game's QXD9.ini"), "lumo-cli packs disable reshade"}},
      {"options", {offlineVariables, N_("ressystem/Option.mco and QXD9.ini in the game folder; launcher.json"),
                   "lumo-cli options --json"}},
      {"set", {offlineVariables, N_("ressystem/Option.mco and QXD9.ini in the game folder; launcher.json"),
               "lumo-cli options set resolution=1920x1080 vsync=on"}},
      {"fit", {offlineVariables, N_("ressystem/Option.mco in the game folder"), "lumo-cli options fit --screen 1366x768"}},
      {"server", {offlineVariables, preferences, "lumo-cli server staging"}},
      {"multi-client", {"XDG_CONFIG_HOME", preferences, "lumo-cli multi-client on"}},
      {"wine", {wineVariables, wineFiles, "lumo-cli wine info"}},
      {"use", {wineVariables, wineFiles, "lumo-cli wine use wine-ge-8"}},
      {"info", {wineVariables, wineFiles, "lumo-cli wine info --json"}},
      {"winecfg", {wineVariables, wineFiles, "lumo-cli wine winecfg"}},
      {"kill", {wineVariables, wineFiles, "lumo-cli wine kill"}},
      {"gamemode", {wineVariables, wineFiles, "lumo-cli wine gamemode on"}},
      {"mangohud", {wineVariables, wineFiles, "lumo-cli wine mangohud off"}},
      {"gamescope", {wineVariables, wineFiles, "lumo-cli wine gamescope 1280x800"}},
      {"runners", {wineVariables, wineFiles, "lumo-cli wine runners --json"}},
      {"reset", {wineVariables, wineFiles, "lumo-cli wine reset"}},
      {"wrapper", {wineVariables, wineFiles, "lumo-cli wine wrapper -- taskset -c 2-5"}},
      {"repair-access", {offlineVariables, N_("the folder and everything below it (only looked at, unless --elevate)"),
                         "lumo-cli repair-access --elevate"}},
      {"activate", {"XDG_RUNTIME_DIR, TMPDIR", N_("$XDG_RUNTIME_DIR/LumoQuelta (where a running launcher listens)"),
                    "lumo-cli activate"}},
      {"login", {"QUELTA_AUTH_URL, QUELTA_CLIENT_CONFIG_URL, QUELTA_CA_BUNDLE, XDG_CONFIG_HOME", preferences,
                 "echo \"$PASSWORD\" | lumo-cli login --account NAME --password-stdin"}},
      {"accounts", {accountVariables, accountFiles, "lumo-cli accounts"}},
      {"add", {accountVariables, accountFiles, "echo \"$PASSWORD\" | lumo-cli accounts add NAME --remember --password-stdin"}},
      {"list", {accountVariables, accountFiles, "lumo-cli accounts list --json"}},
      {"remove", {accountVariables, accountFiles, "lumo-cli accounts remove NAME"}},
      {"predownload", {serviceVariables,
                       N_("the game folder's staging folder (.dl-next-VERSION) and reslauncher/.lock; launcher.json (the setting)"),
                       "lumo-cli predownload now"}},
      {"hwid", {"none", N_("none (the network interfaces and the host name are read)"), "lumo-cli hwid --json"}},
      {"config", {serviceVariables, preferences, "lumo-cli config --json"}},
      {"news", {"QUELTA_NEWS_URL, QUELTA_CLIENT_CONFIG_URL, QUELTA_CA_BUNDLE", N_("none"), "lumo-cli news"}},
      {"status", {"QUELTA_STATUS_URL, QUELTA_CLIENT_CONFIG_URL, QUELTA_CA_BUNDLE", N_("none"), "lumo-cli status --json"}},
      {"self-update", {"QUELTA_SELFUPDATE_URL, QUELTA_CA_BUNDLE, APPIMAGE",
                       N_("the launcher file, FILE.new and FILE.old beside it"), "lumo-cli self-update --check"}},
      {"migrate", {serviceVariables, N_("the old launcher's folder, the game folder, the old launcher's Wine shortcuts"),
                   "lumo-cli migrate --dry-run"}},
      {"logs", {"XDG_STATE_HOME", N_("$XDG_STATE_HOME/LumoQuelta: launcher.log (rotated: .1, .2) and crash-reports/"),
                 "lumo-cli logs --follow"}},
      {"diagnostics", {"XDG_STATE_HOME, QUELTA_GAME_DIR (or --game-dir), XDG_CONFIG_HOME, QUELTA_WINE",
                        N_("the logs and crash reports (read), launcher.json (read), FILE (written)"),
                        "lumo-cli diagnostics --out /tmp/lq.tar.zst"}},
      {"play", {"QUELTA_AUTH_URL, QUELTA_GAME_SERVER, QUELTA_GAME_PORT, QUELTA_BEAT_URL, QUELTA_STORE_URL, QUELTA_DEBUG,\n"
                "  QUELTA_WINE and WINEPREFIX (the Wine program and prefix of a Windows client), and those of update",
                "the game folder (as update), game-debug.log; launcher.json (read)",
                "lumo-cli play --account NAME"}},
  };
  return table;
}

constexpr const char* exitStatuses =
    N_("0 success, 1 failure (the error on standard error, with a hint: line where you can act),\n"
    "  2 usage error, 130 after Ctrl-C (\"Interrupted.\"), 143 after SIGTERM");
// Kept apart because play passes on the status of the game client, so the usual list would not
// hold for it.
constexpr const char* playExitStatuses =
    N_("the game client's own exit status once every client closed; otherwise as the other commands:\n"
    "  1 failure, 2 usage error, 130 after Ctrl-C, 143 after SIGTERM");

// Works down the tree by calling itself. A command without an entry in the table gets no footer,
// but its subcommands are still visited.
void describe(CLI::App& command, const std::string& name) {
  auto found = footers().find(name);
  if (found != footers().end()) {
    const Footer& f = found->second;
    const char* statuses = name == "play" ? playExitStatuses : exitStatuses;
    // The format is a translation known only at run time, so fmt::runtime is needed in place of
    // the compile-time check. A translation must keep the four places in this order: environment,
    // files, exit status, example.
    command.footer(fmt::format(fmt::runtime(tr("\nEnvironment:\n  {}\nFiles:\n  {}\nExit status:\n  {}\nExample:\n  {}\n")),
                               f.environment, tr(f.files), tr(statuses), f.example));
  }
  // The empty filter asks CLI11 for every subcommand defined; without an argument it would give
  // only those parsed from the command line.
  for (CLI::App* sub : command.get_subcommands({})) {
    // Only the group with this exact name is translated; a subcommand put in another group keeps
    // it.
    if (sub->get_group() == "Subcommands") sub->group(tr("Subcommands"));
    // A subcommand made its help flag before it took the program's option group.
    if (CLI::Option* help = sub->get_help_ptr()) help->group(tr("Options"));
    describe(*sub, sub->get_name());
  }
}

// The number of single-letter edits (insert, delete, replace, swap of neighbours) from a to b.
size_t editDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the number of edits from the first i letters of a to the first j letters of b. The
  // extra row and column stand for the empty word, which takes as many edits as the other word has
  // letters.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of deleting a letter, inserting one, or replacing one, which costs nothing
      // when the letters are equal.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      // Two neighbours swapped count as one edit instead of two replacements. From "udpate" to
      // "update", at i = 3 and j = 3 the pair "dp" meets "pd", so the cell becomes d[1][1] + 1 =
      // 1, and the equal letters after it keep the result at 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// Looks only at the commands directly below cli, and returns an empty string when none is near
// enough.
std::string nearestCommand(const CLI::App& cli, const std::string& word) {
  std::string nearest;
  size_t best = 3;  // further than two edits away is no typo
  for (const CLI::App* command : cli.get_subcommands({})) {
    size_t distance = editDistance(word, command->get_name());
    // Strictly smaller, so distances 0 to 2 are accepted and the first of several equally near
    // commands wins.
    if (distance < best) {
      best = distance;
      nearest = command->get_name();
    }
  }
  return nearest;
}

}  // namespace

// Call this before options and subcommands are added: CLI11 gives the default group only to
// options made afterwards, and a subcommand takes over its parent's defaults and formatter when it
// is made.
void labelInUsersLanguage(CLI::App& cli) {
  // The group first: the help flag made anew below takes it.
  cli.option_defaults()->group(tr("Options"));
  cli.set_help_flag("-h,--help", tr("Print this help message and exit"));
  auto formatter = cli.get_formatter();
  // The English label is the key the formatter looks up, so it must stay untranslated in the first
  // argument.
  for (const char* label : {N_("Usage"), N_("OPTIONS"), N_("REQUIRED"), N_("Positionals"), N_("SUBCOMMAND"),
                            N_("SUBCOMMANDS")})
    formatter->label(label, tr(label));
}

// Call this once the whole tree is built, since a command added later would get no footer. The
// program itself is looked up under a fixed name.
void describeCommands(CLI::App& cli) { describe(cli, "lumo-cli"); }

std::string usageError(const CLI::App& cli, const CLI::ParseError& error) {
  std::vector<std::string> left = cli.remaining();
  // Taken for an unknown command only if no subcommand was recognised and the first word left over
  // is not an option. "updat" is one edit from "update" and gets the suggestion, while a leading
  // "--foo" falls through to the parser's own message.
  if (cli.get_subcommands().empty() && !left.empty() && !left.front().starts_with("-")) {
    std::string nearest = nearestCommand(cli, left.front());
    if (!nearest.empty())
      return fmt::format(fmt::runtime(tr("unknown command \"{}\"; did you mean \"{}\"? (see lumo-cli --help)")),
                         left.front(), nearest);
    return fmt::format(fmt::runtime(tr("unknown command \"{}\" (see lumo-cli --help)")), left.front());
  }
  return fmt::format(fmt::runtime(tr("{} (see lumo-cli --help)")), error.what());
}

}  // namespace lumo_cli
