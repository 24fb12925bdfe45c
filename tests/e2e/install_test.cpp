// What `cmake --install` puts in place for the command-line programs, and that the manual page
// and the bash completion know every command lumo-cli has.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e.hpp"

namespace quelta::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::Outcome;
using testing::programPath;
using testing::splitLines;
using testing::Subprocess;

// Holds PATH alone. The pack id completions are given the player's environment instead, since they
// depend on what the player's last run stored.
const testing::Environment tools = {{"PATH", "/usr/bin:/bin"}};

// A file that cannot be opened reads as an empty string, so callers check that it exists first.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The subcommands `lumo-cli --help` lists.
std::vector<std::string> commands() {
  // The exit code is not looked at: a failed run gives an empty list, which the caller must rule
  // out.
  Outcome help = Subprocess::run({programPath("lumo-cli"), "--help"}, tools);
  std::vector<std::string> names;
  bool listing = false;
  for (const auto& line : splitLines(help.out)) {
    if (line == "Subcommands:" || line == "SUBCOMMANDS:") {
      listing = true;
    } else if (listing && line.starts_with("  ")) {
      // The first word of an indented line is the name: "  clean   Remove files" gives "clean".
      std::istringstream words(line);
      std::string name;
      words >> name;
      names.push_back(name);
    } else if (listing && !line.empty()) {
      // A blank line does not end the list; the next line that is not indented does.
      listing = false;
    }
  }
  return names;
}

// What the completion offers for the words typed so far (the last one being completed).
std::vector<std::string> completions(const fs::path& script, const std::vector<std::string>& words,
                                     const testing::Environment& env = tools) {
  // Words are put in single quotes, so none may contain one. {"lumo-cli", "cle"} becomes "
  // 'lumo-cli' 'cle'" and COMP_CWORD is 1, the index of the last word.
  std::string quoted;
  for (const auto& w : words) quoted += fmt::format(" '{}'", w);
  // Does by hand what bash does on Tab: fills COMP_WORDS and COMP_CWORD, calls the function and
  // reads COMPREPLY. The doubled braces are fmt's way to write single ones. With no offers printf
  // still prints one empty line.
  std::string program = fmt::format(
      "source '{}' && COMP_WORDS=({}) && COMP_CWORD={} && _lumo_cli && printf '%s\\n' \"${{COMPREPLY[@]}}\"",
      script.string(), quoted, words.size() - 1);
  Outcome ran = Subprocess::run({"/bin/bash", "-c", program}, env);
  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  return splitLines(ran.out);
}

// The script in the source tree, so the pack id test needs no installed copy.
const fs::path sourceCompletion = fs::path(QUELTA_SOURCE_DIR) / "apps/lumo-cli/lumo-cli.bash";

TEST(Install, PutsTheProgramsTheManualPageAndTheCompletionUnderThePrefix) {
  // The program lies one folder below the build folder: /b/bin/lumo-cli gives /b. The next check
  // fails if that layout changes.
  fs::path build = fs::path(programPath("lumo-cli")).parent_path().parent_path();
  ASSERT_TRUE(fs::exists(build / "cmake_install.cmake")) << build;
  testing::TempDir prefix;
  Outcome installed = Subprocess::run({"/usr/bin/cmake", "--install", build.string(), "--prefix", prefix.path()},
                                      tools, std::chrono::seconds(120));
  ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;

  fs::path root = prefix.path();
  for (const char* program : {"lumo-cli", "lumo-publish", "lumo-devserver"}) {
    fs::path path = root / "bin" / program;
    // Asks whether this user may execute the file, which also fails when it does not exist.
    EXPECT_EQ(::access(path.c_str(), X_OK), 0) << path;
  }
  // Starts the installed copy, since a program that runs in the build folder may still fail from
  // its new place.
  Outcome version = Subprocess::run({(root / "bin/lumo-cli").string(), "--version"}, tools);
  EXPECT_EQ(version.exitCode, 0) << version.err;

  fs::path manual = root / "share/man/man1/lumo-cli.1";
  fs::path completion = root / "share/bash-completion/completions/lumo-cli";
  ASSERT_TRUE(fs::exists(manual));
  ASSERT_TRUE(fs::exists(completion));

  std::string page = readText(manual);
  auto names = commands();
  // Guards the loop below, which would pass without checking anything if the help text could not
  // be read.
  ASSERT_THAT(names, Contains("update"));
  for (const auto& name : names) {
    // Accepts a name in bold either as a .B line of its own or inline after \fB.
    EXPECT_TRUE(page.find("\n.B " + name) != std::string::npos || page.find("\\fB" + name) != std::string::npos)
        << "the manual page does not describe " << name;
    // The empty last word stands for Tab pressed before anything of the command is typed.
    EXPECT_THAT(completions(completion, {"lumo-cli", ""}), Contains(name));
  }
  for (const char* section : {".SH ENVIRONMENT", ".SH FILES", ".SH EXIT STATUS", ".SH EXAMPLES"})
    EXPECT_THAT(page, HasSubstr(section));
  if (fs::exists("/usr/bin/groff")) {
    // -z drops the formatted page and -ww turns all warnings on. Warnings leave the exit code at
    // 0, hence the check of standard error too.
    Outcome formatted = Subprocess::run({"/usr/bin/groff", "-man", "-ww", "-z", manual.string()}, tools);
    EXPECT_EQ(formatted.exitCode, 0);
    EXPECT_EQ(formatted.err, "") << "the manual page does not format cleanly";
  }

  // Each program has its page, and lumo-cli's names the others.
  for (const char* program : {"lumo-launcher", "lumo-publish", "lumo-devserver"}) {
    fs::path other = root / "share/man/man1" / (std::string(program) + ".1");
    ASSERT_TRUE(fs::exists(other)) << other;
    EXPECT_THAT(page, HasSubstr(fmt::format(".BR {} (1)", program)));
    std::string text = readText(other);
    for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH EXIT STATUS", ".SH SEE ALSO"})
      EXPECT_THAT(text, HasSubstr(section)) << program;
    if (fs::exists("/usr/bin/groff")) {
      Outcome formatted = Subprocess::run({"/usr/bin/groff", "-man", "-ww", "-z", other.string()}, tools);
      EXPECT_EQ(formatted.err, "") << program << ": the manual page does not format cleanly";
    }
  }

  // Exact lists show that the typed prefix filters the offers.
  EXPECT_EQ(completions(completion, {"lumo-cli", "cle"}), std::vector<std::string>{"clean"});
  // The value after --game-dir must be skipped, or /tmp would be taken for the command and clean's
  // own options would not be offered.
  EXPECT_THAT(completions(completion, {"lumo-cli", "--game-dir", "/tmp", "clean", "--"}), Contains("--yes"));
  EXPECT_EQ(completions(completion, {"lumo-cli", "--environment", "st"}), std::vector<std::string>{"staging"});
  EXPECT_EQ(completions(completion, {"lumo-cli", "packs", "en"}), std::vector<std::string>{"enable"});
}

using Completion = ServedDemo;

// The pack ids come from the manifest copy of the last run: a completion asks no server.
TEST_F(Completion, OffersThePackIdsOfTheLastManifestWithoutARequest) {
  const std::string cli = programPath("lumo-cli");
  // Each(IsEmpty()) rather than an empty list, because of the one blank line printf prints for no
  // offers.
  EXPECT_THAT(completions(sourceCompletion, {cli, "packs", "enable", ""}, player->environment()),
              ::testing::Each(::testing::IsEmpty()))
      << "nothing known before a manifest was seen";
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  // Counted after the update, which fetches the manifest itself; the completions that follow must
  // not raise it.
  int manifests = server->requests(devserver::ManifestPath);
  EXPECT_THAT(completions(sourceCompletion, {cli, "packs", "enable", ""}, player->environment()),
              ::testing::ElementsAre(std::string(PackID)));
  // With --game-dir before the command and "re" typed, the pack is still found.
  EXPECT_THAT(completions(sourceCompletion, {cli, "--game-dir", player->gameDir(), "packs", "disable", "re"},
                          player->environment()),
              ::testing::ElementsAre(std::string(PackID)));
  // A word that starts with dashes asks for options, not pack ids.
  EXPECT_THAT(completions(sourceCompletion, {cli, "packs", "enable", "--"}, player->environment()),
              Contains("--json"));
  EXPECT_EQ(server->requests(devserver::ManifestPath), manifests);
}

}  // namespace
}  // namespace quelta::e2e
