// With --json every lumo-cli command ends with exactly one result object, on success and on
// failure: {"result": "ok", ...} or {"result": "error", "error": {"message", "kind"}}, after
// nothing but other JSON objects (progress reports, play's events). A usage error (exit 2)
// is the one way out without it: the command never ran.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "e2e.hpp"
#include "support/ports.hpp"
#include "support/read_only_mount.hpp"

namespace quelta::e2e {
namespace {

namespace fs = std::filesystem;
using testing::Environment;
using testing::programPath;
using testing::splitLines;
using testing::Subprocess;

// What is wrong with a --json run's standard output, "" when it keeps the contract: every line
// one JSON object, the last one, and only it, the result object with the result expected.
std::string contractBroken(const std::string& out, const std::string& expected) {
  // Returns at the first breach, so the text names one problem even when there are several.
  auto lines = splitLines(out);
  if (lines.empty()) return "nothing on standard output";
  for (size_t i = 0; i < lines.size(); ++i) {
    // Progress reports and play's events must parse as well, so a stray line of plain text breaks
    // the contract wherever it stands.
    auto v = json::parse(lines[i]);
    if (!v || !v->is_object()) return fmt::format("line {} is no JSON object: {}", i + 1, lines[i]);
    bool isResult = v->contains("result");
    bool last = i + 1 == lines.size();
    // Catches both a second result and output written after the result.
    if (isResult && !last) return fmt::format("a result object before the last line: {}", lines[i]);
    // Lines before the last need nothing more than to be objects without "result".
    if (!last) continue;
    if (!isResult) return "the last line is no result object";
    if ((*v)["result"] != expected) return fmt::format("result {}, not {}", (*v)["result"].dump(), expected);
    // A success may carry any other fields; just an error has a fixed form to check.
    if (expected == "ok") return "";
    const json::Value& error = (*v)["error"];
    // The order matters: each value is known to be a string before get<std::string>() reads it,
    // because || stops at the first test that is true.
    if (!error.is_object() || !error["message"].is_string() || error["message"].get<std::string>().empty() ||
        !error["kind"].is_string() || error["kind"].get<std::string>().empty())
      return "an error result without its message and kind: " + lines[i];
  }
  // Reached by an error result whose message and kind are both strings with text in them.
  return "";
}

class JsonContract : public ServedDemo {
 protected:
  void SetUp() override {
    ServedDemo::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so without this check
    // the set-up would go on with a fixture that is not ready.
    if (HasFatalFailure()) return;
    playAgainstTheDemoService();
  }
};

// All rows share one player, one server and one game folder, so a row can depend on what earlier
// ones left behind. A new row belongs after those it needs and before the uninstall.
TEST_F(JsonContract, EveryCommandEndsWithExactlyOneResultObjectOnSuccessAndOnFailure) {
  // One row per command and outcome. The rows run in order on one player: the first installs.
  struct Row {
    std::string name;
    // Called right before its row runs, so an arrangement made here does not touch earlier rows.
    std::function<std::vector<std::string>()> args;  // may arrange the outcome
    bool ok;
    Environment env = {};
    std::string input = "";
  };
  // Used for the news and status addresses too: the connection already fails, so the path makes no
  // difference.
  const std::string nobody =
      fmt::format("http://127.0.0.1:{}/launcher/manifest.json", testing::unusedLoopbackPort().value_or(9));
  // Wraps a ready list as a function. Its arguments are evaluated while the table is built, so
  // work.write(...) and oldInstall() inside a fixed(...) row have done their work before the first
  // row runs.
  auto fixed = [](std::vector<std::string> args) { return [args] { return args; }; };
  // A folder that holds no game: no display mode file, no graphics wrapper.
  const std::string empty = work.file("empty");
  fs::create_directories(empty);
  // A regular file given where a folder is expected: nothing can be created below it, which makes
  // a command fail without any change of permissions.
  const std::string notAFolder = work.write("not-a-folder", "");
  // Declared outside the table because the mount must last after the row's function has returned.
  // It stays until the test ends, so later rows that use the empty folder find it read-only.
  std::unique_ptr<testing::ReadOnlyMount> readOnly;
  // The old launcher's layout: its updater beside its settings file.
  auto oldInstall = [&] {
    // Called twice while the table is built; the second call writes the same two files again. The
    // first row with it is a dry run, so the old install is still there for the real migrate.
    writeFile(work.file("old/LUpdater.exe"), "old updater");
    writeFile(work.file("old/reslauncher/settings.ini"), "CVERSION=1\n");
    return work.file("old");
  };
  // The order carries state: update installs the game that verify, options and play use, packs
  // enable comes before packs disable, and uninstall --dry-run comes before the uninstall that
  // removes the game.
  const Row rows[] = {
      {"update", fixed({"update", "--json"}), true},
      {"update, nobody at the manifest address", fixed({"update", "--json", "--manifest-url", nobody}), false},
      {"update --dry-run", fixed({"update", "--dry-run", "--json"}), true},
      {"verify", fixed({"verify", "--json"}), true},
      {"verify of a folder without the game", fixed({"verify", "--json", "--game-dir", empty}), false},
      {"clean --dry-run", fixed({"clean", "--dry-run", "--json"}), true},
      {"clean, nobody at the manifest address", fixed({"clean", "--yes", "--json", "--manifest-url", nobody}), false},
      {"packs", fixed({"packs", "--json"}), true},
      {"packs, nobody at the manifest address", fixed({"packs", "--json", "--manifest-url", nobody}), false},
      {"packs enable", fixed({"packs", "enable", std::string(PackID), "--json"}), true},
      {"packs enable of a pack nobody offers", fixed({"packs", "enable", "nosuch", "--json"}), false},
      {"packs disable", fixed({"packs", "disable", std::string(PackID), "--json"}), true},
      {"packs disable, the preferences folder a file",
       fixed({"packs", "disable", std::string(PackID), "--json", "--config-dir", notAFolder}), false},
      {"config", fixed({"config", "--json"}), true},
      {"news", fixed({"news", "--json"}), true},
      {"news, nobody at the news address", fixed({"news", "--json"}), false, {{"QUELTA_NEWS_URL", nobody}}},
      {"status", fixed({"status", "--json"}), true},
      {"status, nobody at the status address", fixed({"status", "--json"}), false, {{"QUELTA_STATUS_URL", nobody}}},
      {"options", fixed({"options", "--json"}), true},
      {"options set", fixed({"options", "set", "vsync=off", "--json"}), true},
      {"options set without the graphics wrapper", fixed({"options", "set", "vsync=off", "--json", "--game-dir", empty}),
       false},
      {"server", fixed({"server", "--json"}), true},
      {"server dev without developer mode", fixed({"server", "dev", "--json"}), false},
      {"multi-client", fixed({"multi-client", "on", "--json"}), true},
      {"multi-client, the preferences folder a file",
       fixed({"multi-client", "on", "--json", "--config-dir", notAFolder}), false},
      {"repair-access", fixed({"repair-access", "--json"}), true},
      {"repair-access of a read-only folder",
       [&] {
         // Mounted now and not at the start, so that the earlier rows with this folder fail for
         // the missing game or graphics wrapper and not for a lack of write access.
         readOnly = std::make_unique<testing::ReadOnlyMount>(empty);
         EXPECT_TRUE(readOnly->ok());
         return std::vector<std::string>{"repair-access", empty, "--json"};
       },
       false},
      {"login", fixed({"login", "--account", "demo", "--password-stdin", "--json"}), true, {}, "demo\n"},
      {"login refused", fixed({"login", "--account", "banned", "--password-stdin", "--json"}), false, {}, "banned\n"},
      {"hwid", fixed({"hwid", "--json"}), true},
      {"predownload", fixed({"predownload", "--json"}), true},
      {"predownload now", fixed({"predownload", "now", "--json"}), true},
      {"predownload now of a folder without the game", fixed({"predownload", "now", "--json", "--game-dir", empty}), false},
      {"predownload now, nobody at the manifest address", fixed({"predownload", "now", "--json", "--manifest-url", nobody}),
       false},
      {"predownload off, the preferences folder a file", fixed({"predownload", "off", "--json", "--config-dir", notAFolder}),
       false},
      {"wine runners", fixed({"wine", "runners", "--json"}), true},
      {"wine use of a runner nobody installed", fixed({"wine", "use", "nosuch", "--json"}), false},
      {"accounts list", fixed({"accounts", "list", "--json"}), true},
      {"accounts add, the preferences folder a file",
       fixed({"accounts", "add", "demo", "--json", "--config-dir", notAFolder}), false},
      {"diagnostics", fixed({"diagnostics", "--json", "--out", work.file("diagnostics.tar.zst")}), true},
      {"diagnostics into a folder that is a file",
       fixed({"diagnostics", "--json", "--out", notAFolder + "/diagnostics.tar.zst"}), false},
      {"self-update --check of a system launcher",
       fixed({"self-update", "--check", "--json", "--exe", "/usr/lib/lumo-quelta/lumo-launcher"}), true},
      {"self-update --check, nothing published",
       fixed({"self-update", "--check", "--json", "--exe", work.write("launcher/lumo-launcher", "v1")}), false},
      {"migrate --dry-run of a folder without an old install",
       fixed({"migrate", "--dry-run", "--json", "--from", work.file("nothing-here")}), true},
      {"migrate --dry-run of an old install",
       fixed({"migrate", "--dry-run", "--json", "--from", oldInstall()}), true},
      {"migrate of an old install into a game folder that is a file",
       fixed({"migrate", "--json", "--from", oldInstall(), "--game-dir", notAFolder}), false},
      {"play", fixed({"play", "--account", "demo", "--password-stdin", "--no-update", "--json"}), true, {}, "demo\n"},
      {"play refused", fixed({"play", "--account", "banned", "--password-stdin", "--no-update", "--json"}), false, {},
       "banned\n"},
      {"uninstall --dry-run", fixed({"uninstall", "--dry-run", "--json"}), true},
      {"uninstall", fixed({"uninstall", "--yes", "--json"}), true},
      {"uninstall of a folder that is a file", fixed({"uninstall", "--yes", "--json", "--game-dir", notAFolder}), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Must come before the run, as it may mount a folder.
    std::vector<std::string> args = row.args();
    args.insert(args.begin(), programPath("lumo-cli"));
    // A fresh copy for each row: an address overridden in one row does not reach the next.
    Environment env = player->environment();
    for (const auto& [name, value] : row.env) env[name] = value;
    auto ran = Subprocess::run(args, env, std::chrono::seconds(60), row.input);
    // A failure must be exactly 1. A mistyped option in the table would exit with 2 and so cannot
    // pass for the failure the row wants.
    EXPECT_EQ(ran.exitCode, row.ok ? 0 : 1) << ran.err;
    // Compared with "" instead of tested as true or false, so that a failed check prints what
    // broke the contract.
    EXPECT_EQ(contractBroken(ran.out, row.ok ? "ok" : "error"), "") << ran.out << ran.err;
  }
}

}  // namespace
}  // namespace quelta::e2e
